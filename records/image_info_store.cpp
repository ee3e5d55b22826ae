/*
 * Reads and writes per-picture values in an SQLite images table keyed by content hash, through
 * four prepared statements made once when the database is opened and reset after every use.
 * saveRow looks up the row id by hash and updates that row or inserts a new one, telling
 * OnKeywordsSaved the keywords before and after when it is set. A batch puts saves in one
 * transaction. Saves made through SaveImageRow while a batch is open run in that same transaction,
 * so they are remembered and written again after a rollback. StoredForm gives the form each value
 * is written in.
 */
#include "image_info_store.h"

#include "record_text.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

namespace {

// How long a statement waits for a lock held by another connection before it fails, in
// milliseconds.
constexpr int kBusyTimeoutMs = 5000;

const QString kFindByHashSql = QStringLiteral(
    "SELECT description, keywords, price, release_option, allow_resized, upload_date, "
    "upload_result FROM images WHERE content_hash = ?1");
const QString kFindIdByHashSql = QStringLiteral("SELECT id FROM images WHERE content_hash = ?1");
const QString kUpdateImageRowSql = QStringLiteral(
    "UPDATE images SET filename = ?1, description = ?2, keywords = ?3, price = ?4, "
    "release_option = ?5, allow_resized = ?6, upload_date = ?7, upload_result = ?8 "
    "WHERE id = ?9");
const QString kInsertImageRowSql = QStringLiteral(
    "INSERT INTO images (content_hash, filename, description, keywords, price, "
    "release_option, allow_resized, upload_date, upload_result) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");

// Leaves a statement ready for its next use, also when running it threw.
struct ResetOnExit {
    SqliteStatement& statement;
    ~ResetOnExit() { statement.reset(); }
};

// Numbers are REAL values, but databases written by older versions hold them as text in
// the writer's number format, with "." or "," as the decimal separator.
double readNumber(const SqliteStatement& statement, int column) {
    // Example: the text "3,50" becomes "3.50" and reads as 3.5; a NULL, a blob, unparsable text or
    // a non-finite value all read as 0.
    switch (statement.columnType(column)) {
        case SqliteStatement::ColumnType::Integer:
        case SqliteStatement::ColumnType::Real: {
            const double value = statement.columnDouble(column);
            return std::isfinite(value) ? value : 0.0;
        }
        case SqliteStatement::ColumnType::Text: {
            QString text = statement.columnText(column).trimmed();
            text.replace(QLatin1Char(','), QLatin1Char('.'));
            bool ok = false;
            const double value = text.toDouble(&ok);
            return ok && std::isfinite(value) ? value : 0.0;
        }
        default:
            return 0.0;
    }
}

std::int64_t readInteger(const SqliteStatement& statement, int column) {
    const double value = readNumber(statement, column);
    // Rounds to the nearest integer, halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    return std::isfinite(value) ? std::llround(value) : 0;
}

// Binds the eight value columns at first to first+7, in the order both the UPDATE (from ?1) and
// the INSERT (from ?2) list them.
void bindValues(SqliteStatement& statement, int first, const TImageValues& values) {
    statement.bind(first, values.FileName);
    statement.bind(first + 1, StoredForm::Text(values.Description));
    statement.bind(first + 2, StoredForm::Text(values.Keywords));
    statement.bind(first + 3, StoredForm::Price(values.Price));
    statement.bind(first + 4, StoredForm::ReleaseOption(values.ReleaseOption));
    statement.bind(first + 5, StoredForm::AllowResized(values.AllowResized));
    statement.bind(first + 6, values.UploadDate);
    statement.bind(first + 7, StoredForm::Text(values.UploadResult));
}

}  // namespace

namespace StoredForm {

QString Text(const QString& text) {
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    // Trims the text, then turns each line break into one space, counting CR LF as a single break:
    // "a\r\nb" becomes "a b".
    return TrimText(text).replace(lineBreak, QStringLiteral(" "));
}

double Price(double price) {
    // Rounds to two decimals by formatting: 3.456 gives "3.46", which is stored as 3.46.
    return QString::asprintf("%.2f", price).toDouble();
}

std::int64_t AllowResized(std::uint8_t allowResized) {
    // Stored form 0 becomes -1, 1 stays 1 and anything else becomes 0. AllowResizedFromStored maps
    // these back, so 0, 1 and 2 each survive a round trip.
    switch (allowResized) {
        case 0:
            return -1;
        case 1:
            return 1;
        default:
            return 0;
    }
}

std::uint8_t AllowResizedFromStored(std::int64_t stored) {
    switch (stored) {
        case 1:
            return 1;
        case 0:
            return 2;
        default:
            return 0;
    }
}

std::int64_t ReleaseOption(std::int32_t releaseOption) {
    // Zero and every negative option are stored as 0.
    return releaseOption < 1 ? 0 : releaseOption;
}

}  // namespace StoredForm

TImageInfoStore::TImageInfoStore(const QString& fileName) {
    // A missing file is refused with an error naming it before any connection is made.
    if (!QFileInfo::exists(fileName)) {
        throw EImageStoreError(QStringLiteral("Database %1 does not exist").arg(fileName));
    }
    FDatabase = std::make_unique<SqliteDatabase>(fileName, SqliteDatabase::OpenMode::ExistingOnly);
    // Another program (a second copy of this one, a database browser) may hold a lock for a
    // moment: a save waits for it rather than failing at once.
    FDatabase->setBusyTimeout(kBusyTimeoutMs);
    const auto handle = FDatabase->handle();
    FFindByHash = std::make_unique<SqliteStatement>(handle, kFindByHashSql);
    FFindIdByHash = std::make_unique<SqliteStatement>(handle, kFindIdByHashSql);
    FUpdateImageRow = std::make_unique<SqliteStatement>(handle, kUpdateImageRowSql);
    FInsertImageRow = std::make_unique<SqliteStatement>(handle, kInsertImageRowSql);
}

// The statements go before the connection they belong to.
TImageInfoStore::~TImageInfoStore() {
    // FBatch ends its transaction while the connection still exists.
    FBatch.reset();
    FFindByHash.reset();
    FFindIdByHash.reset();
    FUpdateImageRow.reset();
    FInsertImageRow.reset();
}

std::optional<TImageValues> TImageInfoStore::FindByHash(const QString& hash) {
    SqliteStatement& statement = *FFindByHash;
    // The statement is reset even when bind or step throws, so the next call starts clean.
    const ResetOnExit resetOnExit{statement};
    statement.bind(1, hash);
    // No row for this hash gives nothing. When several rows match, only the first one stepped to
    // is read.
    if (!statement.step()) {
        return std::nullopt;
    }
    TImageValues values;
    values.Description = statement.columnText(0);
    values.Keywords = statement.columnText(1);
    values.Price = readNumber(statement, 2);
    values.ReleaseOption = static_cast<std::int32_t>(readInteger(statement, 3));
    values.AllowResized = StoredForm::AllowResizedFromStored(readInteger(statement, 4));
    values.UploadDate = readNumber(statement, 5);
    values.UploadResult = statement.columnText(6);
    return values;
}

std::optional<std::int64_t> TImageInfoStore::FindIdByHash(const QString& hash) {
    SqliteStatement& statement = *FFindIdByHash;
    const ResetOnExit resetOnExit{statement};
    statement.bind(1, hash);
    if (!statement.step()) {
        return std::nullopt;
    }
    return statement.columnInt64(0);
}

void TImageInfoStore::UpdateImageRow(std::int64_t id, const TImageValues& values) {
    SqliteStatement& statement = *FUpdateImageRow;
    const ResetOnExit resetOnExit{statement};
    bindValues(statement, 1, values);
    statement.bind(9, id);
    statement.step();
}

void TImageInfoStore::InsertImageRow(const QString& hash, const TImageValues& values) {
    SqliteStatement& statement = *FInsertImageRow;
    const ResetOnExit resetOnExit{statement};
    statement.bind(1, hash);
    bindValues(statement, 2, values);
    statement.step();
}

void TImageInfoStore::saveRow(const QString& hash, const TImageValues& values) {
    QString before;
    if (OnKeywordsSaved) {
        // The earlier keywords cost an extra query, so they are read only when someone listens.
        if (const auto stored = FindByHash(hash)) {
            before = stored->Keywords;
        }
    }
    // Whether a row with this hash exists decides between updating it and inserting a new one.
    if (const auto id = FindIdByHash(hash)) {
        UpdateImageRow(*id, values);
    } else {
        InsertImageRow(hash, values);
    }
    if (OnKeywordsSaved) {
        // The listener gets the new keywords in their stored form, the same form as those read
        // back for the earlier keywords.
        OnKeywordsSaved(before, StoredForm::Text(values.Keywords));
    }
}

void TImageInfoStore::SaveImageRow(const QString& hash, const TImageValues& values) {
    saveRow(hash, values);
    if (FBatch) {
        // This save is inside the batch's transaction, so RollbackBatch would undo it; it is kept
        // to be written again.
        FSavesBesideBatch.emplace_back(hash, values);
    }
}

void TImageInfoStore::BeginBatch() {
    if (FBatch) {
        // Only one batch may be open at a time.
        throw std::logic_error("a batch of saves is open already");
    }
    FSavesBesideBatch.clear();
    FBatch = std::make_unique<SqliteTransaction>(*FDatabase);
}

void TImageInfoStore::SaveInBatch(const QString& hash, const TImageValues& values) {
    // A batch whose transaction has already ended refuses further saves, so nothing is written
    // outside it.
    if (!FBatch || !FBatch->Open()) {
        throw ESqliteError(QStringLiteral("The transaction of the batch has ended"),
                           kUpdateImageRowSql);
    }
    saveRow(hash, values);
}

void TImageInfoStore::CommitBatch() {
    if (!FBatch) {
        return;
    }
    FBatch->Commit();
    // After the commit the remembered saves are on disk, so the list of saves is dropped.
    FBatch.reset();
    FSavesBesideBatch.clear();
}

void TImageInfoStore::RollbackBatch() {
    // Both members are taken first, so the store has no batch and no remembered saves even if
    // Rollback throws.
    const std::unique_ptr<SqliteTransaction> batch = std::move(FBatch);
    const auto others = std::exchange(FSavesBesideBatch, {});
    if (!batch) {
        return;
    }
    batch->Rollback();
    if (others.empty()) {
        return;
    }
    // The remembered saves are written again in a transaction of their own; OnKeywordsSaved is
    // called again for each of them.
    SqliteTransaction again(*FDatabase);
    for (const auto& [hash, values] : others) {
        saveRow(hash, values);
    }
    again.Commit();
}
