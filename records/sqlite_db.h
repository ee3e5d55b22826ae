#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

// A failed SQLite call; carries the text of the statement it belongs to (empty for
// opening or closing) and SQLite's result code.
class ESqliteError : public std::runtime_error {
  public:
    ESqliteError(const QString& message, const QString& statement, int code = 0);
    const QString& Statement() const { return FStatement; }
    // The extended result code (SQLITE_BUSY, SQLITE_NOTADB, ...); 0 when SQLite gave none.
    int Code() const { return FCode; }
    // The file is not an SQLite database or is damaged, as opposed to busy, locked,
    // read-only or missing.
    bool NotADatabaseOrCorrupt() const;

  private:
    QString FStatement;
    int FCode = 0;
};

// One prepared statement. Values are only ever passed as bound parameters.
class SqliteStatement {
  public:
    enum class ColumnType { Integer, Real, Text, Blob, Null };

    SqliteStatement(sqlite3* database, const QString& sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Parameters are numbered from 1. A call that fails throws ESqliteError.
    void bind(int index, const QString& value);
    void bind(int index, double value);
    void bind(int index, std::int64_t value);
    void bind(int index, int value) { bind(index, static_cast<std::int64_t>(value)); }

    // Runs one step: true while a row is available.
    bool step();
    // Ready to run again; the bound values are cleared.
    void reset();

    ColumnType columnType(int column) const;
    QString columnText(int column) const;
    // The text's UTF-8 bytes as SQLite holds them, without a copy; valid until the next step
    // or reset.
    std::string_view columnUtf8(int column) const;
    double columnDouble(int column) const;
    std::int64_t columnInt64(int column) const;

    const QString& sql() const { return FSql; }

  private:
    [[noreturn]] void fail(const char* what) const;

    sqlite3* FDatabase;
    sqlite3_stmt* FStatement = nullptr;
    QString FSql;
};

// One connection to an SQLite database file.
class SqliteDatabase {
  public:
    // ReadOnly: an existing file, never written through this connection.
    // ReadOnlyOneThread: read only, and used by one thread at a time, so that SQLite spares
    // the connection's locking on every call.
    enum class OpenMode { ExistingOnly, CreateIfMissing, ReadOnly, ReadOnlyOneThread };

    // Throws ESqliteError when the file cannot be opened (or, for ExistingOnly, is missing).
    SqliteDatabase(const QString& fileName, OpenMode mode);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Runs statements that take no parameters (a schema, a transaction boundary).
    void exec(const QString& sql);
    // How long a statement waits for another connection's lock before it fails with
    // SQLITE_BUSY; without it, it fails at once.
    void setBusyTimeout(int milliseconds);

    sqlite3* handle() const { return FHandle; }

  private:
    sqlite3* FHandle = nullptr;
};

// An explicit transaction on a connection: begun on construction, rolled back on destruction
// unless committed. Many writes in one transaction cost one sync of the file instead of one each.
class SqliteTransaction {
  public:
    explicit SqliteTransaction(SqliteDatabase& database);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    // False once SQLite has ended the transaction on its own, as it does after some errors
    // (a full disk, an I/O error): writes made then would no longer belong to it.
    bool Open() const;
    // Throws ESqliteError when the commit fails; the transaction is then still to be rolled back.
    void Commit();
    // Undoes every write since the start. Throws ESqliteError when that fails.
    void Rollback();

  private:
    SqliteDatabase& FDatabase;
    bool FEnded = false;
};

// The SQLite library's version, for error reports.
QString SqliteLibraryVersion();
