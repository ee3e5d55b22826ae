#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// The IPTC caption and keywords, the XMP description and subjects and the EXIF thumbnail
// embedded in a JPEG file. This is the only code that talks to the metadata library; nothing
// here throws.

struct TEmbeddedIptc {
    bool Found = false;  // the file has an IPTC block
    QString Caption;     // first caption dataset
    QString Keywords;    // every keyword dataset, in file order, joined by ","
};

struct TEmbeddedXmp {
    bool Found = false;   // the file has an XMP packet the library could parse
    QString Description;  // dc:description: its x-default entry, else the first one listed
    QString Keywords;     // every dc:subject entry, in packet order, joined by ","
};

// What a picture offers as its starting description and keywords.
struct TStartingText {
    QString Description;
    QString Keywords;  // cleaned by CleanIptcKeywords
};

// Sets up the metadata library's XMP parser. Call once at program start, before any picture
// is read: the library cannot set the parser up from two threads at once.
void InitialiseMetadataReader();
// Shuts the XMP parser down when no picture is read any more, at the end of the program.
void FinishMetadataReader();

// ".jpg", ".jpeg" and ".jpe" in any letter case.
bool IsJpegFileName(const QString& fileName);

// Reads the IPTC caption and keywords; whatever was read before a damaged part of the file
// is kept. A file that is not a JPEG by its name gives nothing.
TEmbeddedIptc ReadEmbeddedIptc(const QString& fileName);

// Reads the description and subjects of the file's XMP packet. A damaged packet gives nothing.
// A file that is not a JPEG by its name gives nothing.
TEmbeddedXmp ReadEmbeddedXmp(const QString& fileName);

// The IPTC caption and keywords, each replaced by its XMP counterpart when it is empty. The XMP
// packet is parsed only when one of them is.
TStartingText ReadStartingText(const QString& fileName);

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
