#pragma once

#include "message_error.h"
#include "sqlite_db.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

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

    // The connection, for tools that fill or inspect the database directly.
    SqliteDatabase& Database() { return *FDatabase; }

  private:
    std::unique_ptr<SqliteDatabase> FDatabase;
    std::unique_ptr<SqliteStatement> FFindByHash;
    std::unique_ptr<SqliteStatement> FFindIdByHash;
    std::unique_ptr<SqliteStatement> FUpdateImageRow;
    std::unique_ptr<SqliteStatement> FInsertImageRow;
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
