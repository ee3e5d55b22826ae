#include "misc_fn_un.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

const QString kDatabaseName = QStringLiteral("imagedata.db");

QString& appFolder() {
    static QString folder;
    return folder;
}

QString withSeparator(const QString& folder) {
    QString path = QDir::cleanPath(folder);
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    return path;
}

// A copy installed with the system's packages keeps the user's files out of /usr, even for a
// user (root) who could write there.
bool isOwnFolder(const QString& folder) {
    return !folder.startsWith(QStringLiteral("/usr/")) &&
           ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

}  // namespace

QString ResolveAppFolder(const QString& executableFolder, const QString& userDataFolder) {
    const QString exeFolder = withSeparator(executableFolder);
    if (isOwnFolder(exeFolder)) {
        return exeFolder;
    }
    const QString dataFolder = withSeparator(userDataFolder);
    QDir().mkpath(dataFolder);
    const QString database = dataFolder + kDatabaseName;
    if (!QFileInfo::exists(database) && QFileInfo::exists(exeFolder + kDatabaseName)) {
        // The shipped copy is read-only; the user's own copy must be writable.
        if (QFile::copy(exeFolder + kDatabaseName, database)) {
            QFile::setPermissions(database, QFile::ReadOwner | QFile::WriteOwner);
        }
    }
    return dataFolder;
}

void SetAppFolder(const QString& folder) {
    appFolder() = withSeparator(folder);
}

QString AppFolderFileName(const QString& name) {
    return appFolder() + name;
}
