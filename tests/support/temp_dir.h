#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTemporaryDir>

#include "qt_printers.h"

// A temporary folder for one test, removed afterwards.
class TempDir {
  public:
    TempDir();
    QString path() const { return FDir.path(); }
    QString filePath(const QString& name) const { return FDir.filePath(name); }
    // Writes the bytes to a file in the folder (subfolders are created) and returns its path.
    QString write(const QString& name, const QByteArray& bytes) const;

  private:
    QTemporaryDir FDir;
};

// Sets a file's last modification time.
void setModificationTime(const QString& path, const QDateTime& time);
