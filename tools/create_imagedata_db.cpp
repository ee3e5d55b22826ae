// Provides a fresh image information database made from the schema, for the build to place
// beside the executable. An existing database is never touched.
#include "sqlite_db.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SCHEMA.sql DATABASE\n", argv[0]);
        return 2;
    }
    const QString schemaPath = QFile::decodeName(argv[1]);
    const QString databasePath = QFile::decodeName(argv[2]);
    if (QFileInfo::exists(databasePath)) {
        return 0;
    }
    QFile schema(schemaPath);
    if (!schema.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    // Built under a temporary name so an interrupted build leaves no half-made database.
    const QString partialPath = databasePath + QStringLiteral(".partial");
    QFile::remove(partialPath);
    try {
        SqliteDatabase database(partialPath, SqliteDatabase::OpenMode::CreateIfMissing);
        database.exec(QString::fromUtf8(schema.readAll()));
    } catch (const ESqliteError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        QFile::remove(partialPath);
        return 1;
    }
    if (!QFile::rename(partialPath, databasePath)) {
        std::fprintf(stderr, "cannot create %s\n", argv[2]);
        QFile::remove(partialPath);
        return 1;
    }
    return 0;
}
