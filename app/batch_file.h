#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The batch file "images.txt": one full path per line, in the system's 8-bit encoding.

// Lines end at CR, LF or CR LF; a last line without an end counts; nothing is trimmed and blank
// lines stay.
QStringList SplitBatchLines(const QByteArray& bytes);

// The lines of the file, or nothing when it exists but cannot be read whole: then it must not be
// replaced by what the program makes of it. Only a plain file is opened, so that a pipe or a
// device in its place cannot keep the program waiting.
std::optional<QStringList> ReadBatchFile(const QString& fileName);

// Every path followed by CR LF (the last one too); no paths give an empty file.
QByteArray JoinBatchLines(const QStringList& paths);

// Replaces the file as a whole: a new file renamed over the old one, so that a failed write
// leaves the previous batch in place. False when the file could not be written.
bool WriteBatchFile(const QString& fileName, const QStringList& paths);
