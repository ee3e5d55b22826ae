/*
 * Gives a test a temporary folder that throws if it cannot be created. It writes whole files into
 * that folder, creating parent folders first, and sets file modification times. Every failure
 * throws std::runtime_error, so the test stops inside the helper.
 */
#include "temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

TempDir::TempDir() {
    if (!FDir.isValid()) {
        throw std::runtime_error("cannot create a temporary folder");
    }
}

QString TempDir::write(const QString& name, const QByteArray& bytes) const {
    const QString path = FDir.filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A short write fails here as well, not only a failed open.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
    return path;
}

void setModificationTime(const QString& path, const QDateTime& time) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) ||
        !file.setFileTime(time, QFileDevice::FileModificationTime)) {
        throw std::runtime_error("cannot set the time of " + path.toStdString());
    }
}
