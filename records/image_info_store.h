#pragma once

#include "message_error.h"
#include "sqlite_db.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

// A failure of the image information store that reaches the user: the database is missing,
// or a save failed and the user asked for a bug report.
class EImageStoreError : public EMessageError {
  public:
    using EMessageError::EMessageError;
};

// The information of one picture in the record's own terms; the store converts to and
// from the stored forms.
struct TImageValues {
    QString FileName;  // written, never read back
    QString Description;
    QString Keywords;
    double Price = 0;
    std::uint8_t AllowResized = 0;  // 0 not specified, 1 yes, 2 no
    std::int32_t ReleaseOption = 0;
    double UploadDate = 0;  // days since 30 December 1899, local time; 0 = none
    QString UploadResult;

    bool operator==(const TImageValues&) const = default;
};

// The image information database: table `images`, rows found by content hash. One
// connection for the life of the program, used on the main thread only.
class TImageInfoStore {
  public:
    // Opens an existing database; never creates one. Throws EImageStoreError
    // ("Database <path> does not exist") when the file is missing, ESqliteError when it
    // is not a usable image information database.
    explicit TImageInfoStore(const QString& fileName);
    ~TImageInfoStore();

    // The first row with this hash, or none.
    std::optional<TImageValues> FindByHash(const QString& hash);
    // The id of the first row with this hash, or none.
    std::optional<std::int64_t> FindIdByHash(const QString& hash);
    void UpdateImageRow(std::int64_t id, const TImageValues& values);
    void InsertImageRow(const QString& hash, const TImageValues& values);
    // Saves the information of the picture with this hash: into its first row, or a new one.
    void SaveImageRow(const QString& hash, const TImageValues& values);

    // Many saves in one transaction, and so one sync of the file instead of one each. Saves
    // made meanwhile through SaveImageRow (from events run between two saves of the batch) go
    // into it too, and are written again when it is rolled back: a failed batch takes back its
    // own saves only. One batch at a time.
    void BeginBatch();
    // A save of the batch; fails rather than be written outside it once SQLite has ended the
    // transaction on its own.
    void SaveInBatch(const QString& hash, const TImageValues& values);
    // When it throws, the batch is still open, to be rolled back.
    void CommitBatch();
    // Undoes the batch's saves. Throws ESqliteError when that fails, or writing the others'
    // saves again does.
    void RollbackBatch();
    bool InBatch() const { return FBatch != nullptr; }

    // Told after each save of a row: the keywords the picture's row held before (empty for a
    // new row) and those it holds now, both as stored.
    std::function<void(const QString& before, const QString& after)> OnKeywordsSaved;

    // The connection, for tools that fill or inspect the database directly.
    SqliteDatabase& Database() { return *FDatabase; }

  private:
    void saveRow(const QString& hash, const TImageValues& values);

    std::unique_ptr<SqliteDatabase> FDatabase;
    std::unique_ptr<SqliteStatement> FFindByHash;
    std::unique_ptr<SqliteStatement> FFindIdByHash;
    std::unique_ptr<SqliteStatement> FUpdateImageRow;
    std::unique_ptr<SqliteStatement> FInsertImageRow;
    std::unique_ptr<SqliteTransaction> FBatch;
    // The saves made beside the open batch, in their order.
    std::vector<std::pair<QString, TImageValues>> FSavesBesideBatch;
};

// The forms values take in the database; exposed for the code that checks them.
namespace StoredForm {
// Trimmed, each line break (CR LF, CR or LF) one blank; apostrophes stay.
QString Text(const QString& text);
// Rounded to two decimals as "%.2f" rounds it.
double Price(double price);
// 1 yes, 0 no, -1 not specified.
std::int64_t AllowResized(std::uint8_t allowResized);
// Back into the record: 1 yes, 0 no (2), anything else not specified (0).
std::uint8_t AllowResizedFromStored(std::int64_t stored);
// 0 below 1, else the value.
std::int64_t ReleaseOption(std::int32_t releaseOption);
}  // namespace StoredForm
