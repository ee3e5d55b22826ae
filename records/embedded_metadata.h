#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// The IPTC caption and keywords and the EXIF thumbnail embedded in a JPEG file. This is
// the only code that talks to the metadata library; nothing here throws.

struct TEmbeddedIptc {
    bool Found = false;  // the file has an IPTC block
    QString Caption;     // first caption dataset
    QString Keywords;    // every keyword dataset, in file order, joined by ","
};

// ".jpg", ".jpeg" and ".jpe" in any letter case.
bool IsJpegFileName(const QString& fileName);

// Reads the IPTC caption and keywords; whatever was read before a damaged part of the file
// is kept. A file that is not a JPEG by its name gives nothing.
TEmbeddedIptc ReadEmbeddedIptc(const QString& fileName);

// The decoded EXIF thumbnail when the file stores one as JPEG; a null image otherwise,
// also on any error. Only the file's EXIF block is parsed.
QImage ReadExifThumbnail(const QString& fileName);

// Removes NULs and makes each comma, with the blanks right after it, ", ". Not trimmed.
QString CleanIptcKeywords(const QString& text);

// IPTC text bytes: UTF-8 when the envelope declares it or the bytes are valid UTF-8,
// otherwise Windows-1252, the encoding of older image software.
QString DecodeIptcText(const QByteArray& bytes, bool declaredUtf8);

// The metadata library's version, for error reports.
QString MetadataLibraryVersion();
