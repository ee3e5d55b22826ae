/*
 * Wraps the SQLite C API in classes that own a connection, a prepared statement and a transaction,
 * turning each failed call into an ESqliteError with the statement text and the extended result
 * code. A SqliteStatement is prepared on its connection's handle, bound, stepped until step
 * returns false, and reset to run again. It must be destroyed before its SqliteDatabase, because
 * sqlite3_close leaves a connection open while it still has statements. SqliteTransaction sends
 * BEGIN when constructed; FEnded and SQLite's autocommit flag tell whether COMMIT or ROLLBACK is
 * still owed.
 */
#include "sqlite_db.h"

#include <QFile>

#include <sqlite3.h>

ESqliteError::ESqliteError(const QString& message, const QString& statement, int code)
    : std::runtime_error(message.toStdString()), FStatement(statement), FCode(code) {}

bool ESqliteError::NotADatabaseOrCorrupt() const {
    // The low 8 bits of an extended code are its primary code, so every extended variant of these
    // two codes matches as well.
    const int primary = FCode & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

SqliteStatement::SqliteStatement(sqlite3* database, const QString& sql)
    : FDatabase(database), FSql(sql) {
    const QByteArray text = sql.toUtf8();
    // The byte length is passed, so the text needs no terminating zero; a failed prepare throws
    // from the constructor, and the destructor never runs for it.
    if (sqlite3_prepare_v2(database, text.constData(), static_cast<int>(text.size()), &FStatement,
                           nullptr) != SQLITE_OK) {
        fail("prepare");
    }
}

SqliteStatement::~SqliteStatement() {
    // sqlite3_finalize does nothing for a null statement.
    sqlite3_finalize(FStatement);
}

void SqliteStatement::fail(const char* what) const {
    // Reads the connection's latest error, so this has to run right after the failed call, before
    // another call on the connection replaces it.
    throw ESqliteError(
        QStringLiteral("SQLite %1 failed: %2").arg(QLatin1String(what), sqlite3_errmsg(FDatabase)),
        FSql, sqlite3_extended_errcode(FDatabase));
}

void SqliteStatement::bind(int index, const QString& value) {
    const QByteArray text = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because text is freed when
    // this method returns.
    if (sqlite3_bind_text64(FStatement, index, text.constData(),
                            static_cast<sqlite3_uint64>(text.size()), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK) {
        fail("bind");
    }
}

void SqliteStatement::bind(int index, double value) {
    if (sqlite3_bind_double(FStatement, index, value) != SQLITE_OK) {
        fail("bind");
    }
}

void SqliteStatement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(FStatement, index, value) != SQLITE_OK) {
        fail("bind");
    }
}

bool SqliteStatement::step() {
    switch (sqlite3_step(FStatement)) {
        case SQLITE_ROW:
            return true;
        case SQLITE_DONE:
            return false;
        default:
            // fail never returns, so no path leaves the switch without a value.
            fail("step");
    }
}

void SqliteStatement::reset() {
    sqlite3_reset(FStatement);
    // Clearing sets every parameter to NULL, so each run must bind all of them again.
    sqlite3_clear_bindings(FStatement);
}

SqliteStatement::ColumnType SqliteStatement::columnType(int column) const {
    switch (sqlite3_column_type(FStatement, column)) {
        case SQLITE_INTEGER:
            return ColumnType::Integer;
        case SQLITE_FLOAT:
            return ColumnType::Real;
        case SQLITE_TEXT:
            return ColumnType::Text;
        case SQLITE_BLOB:
            return ColumnType::Blob;
        default:
            // SQLITE_NULL and any other code map to Null.
            return ColumnType::Null;
    }
}

QString SqliteStatement::columnText(int column) const {
    const auto text = reinterpret_cast<const char*>(sqlite3_column_text(FStatement, column));
    // Text is fetched before its byte count, so the count is that of the UTF-8 form; a NULL column
    // gives an empty string.
    return QString::fromUtf8(text, sqlite3_column_bytes(FStatement, column));
}

double SqliteStatement::columnDouble(int column) const {
    return sqlite3_column_double(FStatement, column);
}

std::string_view SqliteStatement::columnUtf8(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FStatement, column));
    if (text == nullptr) {
        return {};
    }
    return {text, static_cast<std::size_t>(sqlite3_column_bytes(FStatement, column))};
}

std::int64_t SqliteStatement::columnInt64(int column) const {
    return sqlite3_column_int64(FStatement, column);
}

SqliteDatabase::SqliteDatabase(const QString& fileName, OpenMode mode) {
    // ExistingOnly and CreateIfMissing both open read-write; only CreateIfMissing may create the
    // file.
    int flags = mode == OpenMode::ReadOnly            ? SQLITE_OPEN_READONLY
                : mode == OpenMode::ReadOnlyOneThread ? SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX
                                                      : SQLITE_OPEN_READWRITE;
    if (mode == OpenMode::CreateIfMissing) {
        flags |= SQLITE_OPEN_CREATE;
    }
    const QByteArray path = QFile::encodeName(fileName);
    if (const int code = sqlite3_open_v2(path.constData(), &FHandle, flags, nullptr);
        code != SQLITE_OK) {
        // A failed open usually still returns a handle that carries the error; a null handle means
        // none could be allocated.
        const QString message =
            FHandle ? QString::fromUtf8(sqlite3_errmsg(FHandle)) : QStringLiteral("out of memory");
        const int extended = FHandle ? sqlite3_extended_errcode(FHandle) : code;
        // A handle returned by a failed open must still be closed; sqlite3_close accepts null.
        sqlite3_close(FHandle);
        FHandle = nullptr;
        throw ESqliteError(QStringLiteral("Cannot open %1: %2").arg(fileName, message), {},
                           extended);
    }
    // From here on, calls such as sqlite3_exec return extended codes, which exec passes to
    // ESqliteError.
    sqlite3_extended_result_codes(FHandle, 1);
}

SqliteDatabase::~SqliteDatabase() {
    sqlite3_close(FHandle);
}

void SqliteDatabase::exec(const QString& sql) {
    char* error = nullptr;
    if (const int code = sqlite3_exec(FHandle, sql.toUtf8().constData(), nullptr, nullptr, &error);
        code != SQLITE_OK) {
        // SQLite allocates the message; it is copied into a QString before sqlite3_free releases
        // it.
        const QString message = QString::fromUtf8(error ? error : sqlite3_errmsg(FHandle));
        sqlite3_free(error);
        throw ESqliteError(QStringLiteral("SQLite failed: %1").arg(message), sql, code);
    }
}

void SqliteDatabase::setBusyTimeout(int milliseconds) {
    sqlite3_busy_timeout(FHandle, milliseconds);
}

SqliteTransaction::SqliteTransaction(SqliteDatabase& database) : FDatabase(database) {
    FDatabase.exec(QStringLiteral("BEGIN"));
}

SqliteTransaction::~SqliteTransaction() {
    if (FEnded) {
        return;
    }
    try {
        Rollback();
    } catch (const ESqliteError&) {
        // Nothing more can be done from a destructor; the connection ends the transaction when
        // it closes.
    }
}

bool SqliteTransaction::Open() const {
    // Autocommit is zero only while a transaction is active, so this also notices that SQLite
    // rolled back on its own.
    return !FEnded && sqlite3_get_autocommit(FDatabase.handle()) == 0;
}

void SqliteTransaction::Commit() {
    if (!Open()) {
        // FEnded stays false, so the destructor still ends the transaction; since autocommit is
        // already on, it sends no ROLLBACK.
        throw ESqliteError(QStringLiteral("SQLite ended the transaction before its commit"),
                           QStringLiteral("COMMIT"), sqlite3_extended_errcode(FDatabase.handle()));
    }
    FDatabase.exec(QStringLiteral("COMMIT"));
    // Set only after COMMIT succeeds: when COMMIT throws, the destructor rolls back.
    FEnded = true;
}

void SqliteTransaction::Rollback() {
    if (FEnded) {
        return;
    }
    // Marked ended before ROLLBACK runs, so the destructor does not retry a ROLLBACK that failed.
    FEnded = true;
    // After some errors SQLite has rolled back already, and a second ROLLBACK would fail.
    if (sqlite3_get_autocommit(FDatabase.handle()) == 0) {
        FDatabase.exec(QStringLiteral("ROLLBACK"));
    }
}

QString SqliteLibraryVersion() {
    return QString::fromLatin1(sqlite3_libversion());
}
