/*
 * Makes image databases for tests by running the program's schema file on a new SQLite file inside
 * a temporary folder.
 */
#include "store_fixture.h"

#include "sqlite_db.h"

#include <QFile>

#include <stdexcept>

QString createImageDatabase(const TempDir& dir, const QString& name) {
    QFile schema(QStringLiteral(PT_SCHEMA_FILE));
    if (!schema.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read the schema " PT_SCHEMA_FILE);
    }
    const QString path = dir.filePath(name);
    SqliteDatabase(path, SqliteDatabase::OpenMode::CreateIfMissing)
        .exec(QString::fromUtf8(schema.readAll()));
    return path;
}

std::unique_ptr<TImageInfoStore> openFreshStore(const TempDir& dir) {
    // Uses the default file name, imagedata.db, inside dir.
    return std::make_unique<TImageInfoStore>(createImageDatabase(dir));
}
