/*
 * Reads and writes the batch file as lines of text in the local 8-bit encoding. ReadBatchFile
 * opens only a plain file, reads it whole and passes the bytes to SplitBatchLines. WriteBatchFile
 * joins the paths with JoinBatchLines and commits them through QSaveFile.
 */
#include "batch_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QStringList SplitBatchLines(const QByteArray& bytes) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = bytes.at(i);
        if (c != '\r' && c != '\n') {
            continue;
        }
        lines.append(QString::fromLocal8Bit(bytes.mid(start, i - start)));
        // A CR followed directly by LF is one line end, so the LF is skipped and makes no empty
        // line: "a\r\nb" gives "a","b", while "a\r\rb" gives "a","","b".
        if (c == '\r' && i + 1 < size && bytes.at(i + 1) == '\n') {
            ++i;
        }
        start = i + 1;
    }
    if (start < size) {
        lines.append(QString::fromLocal8Bit(bytes.mid(start)));
    }
    return lines;
}

std::optional<QStringList> ReadBatchFile(const QString& fileName) {
    if (!QFileInfo(fileName).isFile()) {
        return std::nullopt;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return SplitBatchLines(bytes);
}

QByteArray JoinBatchLines(const QStringList& paths) {
    QByteArray bytes;
    for (const QString& path : paths) {
        bytes += path.toLocal8Bit();
        bytes += "\r\n";
    }
    return bytes;
}

bool WriteBatchFile(const QString& fileName, const QStringList& paths) {
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(JoinBatchLines(paths));
    return file.commit();
}
