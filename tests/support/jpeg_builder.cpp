/*
 * Assembles JPEG files for metadata tests from hand-built byte sequences wrapped around a picture
 * that Qt encodes. The setters only store payloads: IIM datasets accumulate call by call, while
 * each EXIF setter replaces the previous EXIF block. build then writes, in order, the
 * start-of-image marker, the EXIF APP1, the XMP APP1, the IPTC APP13 and the extra segments, each
 * only when set, followed by the picture without its own start-of-image. EXIF payloads are
 * little-endian TIFF structures whose offsets count from the TIFF header, so the thumbnail
 * position is computed from the fixed IFD sizes. The static helpers are public for tests that
 * frame segments themselves.
 */
#include "jpeg_builder.h"

#include <QBuffer>
#include <QImage>

#include <cstdint>
#include <random>
#include <stdexcept>

namespace {

constexpr unsigned char kApp1 = 0xE1;
constexpr unsigned char kApp13 = 0xED;
constexpr quint16 kShort = 3;
constexpr quint16 kLong = 4;

// High byte first, so 0x1234 appends 0x12 then 0x34; segment lengths and the APP13 fields are
// written this way.
void appendBigEndian16(QByteArray& out, quint16 value) {
    out.append(static_cast<char>(value >> 8));
    out.append(static_cast<char>(value & 0xff));
}

void appendBigEndian32(QByteArray& out, quint32 value) {
    appendBigEndian16(out, static_cast<quint16>(value >> 16));
    appendBigEndian16(out, static_cast<quint16>(value & 0xffff));
}

// Low byte first, matching the "II" TIFF header: 0x1234 appends 0x34 then 0x12.
void appendLittleEndian16(QByteArray& out, quint16 value) {
    out.append(static_cast<char>(value & 0xff));
    out.append(static_cast<char>(value >> 8));
}

void appendLittleEndian32(QByteArray& out, quint32 value) {
    appendLittleEndian16(out, static_cast<quint16>(value & 0xffff));
    appendLittleEndian16(out, static_cast<quint16>(value >> 16));
}

struct IfdEntry {
    quint16 tag;
    quint16 type;
    quint32 value;  // SHORT values sit in the low bytes of the value field
};

// Writes the entry count, then 12 bytes per entry (tag, type, a count of 1, value), then the next
// IFD's offset, with 0 meaning none; a SHORT fills the first two value bytes and the other two are
// zero.
void appendIfd(QByteArray& tiff, const QList<IfdEntry>& entries, quint32 nextIfd) {
    appendLittleEndian16(tiff, static_cast<quint16>(entries.size()));
    for (const IfdEntry& entry : entries) {
        appendLittleEndian16(tiff, entry.tag);
        appendLittleEndian16(tiff, entry.type);
        appendLittleEndian32(tiff, 1);
        if (entry.type == kShort) {
            appendLittleEndian16(tiff, static_cast<quint16>(entry.value));
            appendLittleEndian16(tiff, 0);
        } else {
            appendLittleEndian32(tiff, entry.value);
        }
    }
    appendLittleEndian32(tiff, nextIfd);
}

// Two bytes of count, twelve per entry and four for the next-IFD offset: one entry takes 18 bytes,
// three take 42, nine take 114.
qsizetype ifdSize(qsizetype entries) {
    return 2 + 12 * entries + 4;
}

// "Exif\0\0", a little-endian TIFF header, IFD0 with the orientation, and IFD1 describing
// the thumbnail whose bytes follow it.
QByteArray exifPayload(const QList<IfdEntry>& thumbnailEntries, const QByteArray& thumbnail) {
    const QList<IfdEntry> ifd0 = {{0x0112, kShort, 1}};  // orientation: normal
    // The TIFF header is 8 bytes ("II*\0" plus this offset), so IFD0 follows it directly and IFD1
    // starts at 8 + 18 = 26.
    const quint32 ifd0Offset = 8;
    const auto ifd1Offset = static_cast<quint32>(ifd0Offset + ifdSize(ifd0.size()));

    // The length argument keeps the NUL bytes, where the plain char pointer constructor would
    // stop; the same holds for the other literals with \0 in this file.
    QByteArray tiff("II*\0", 4);
    appendLittleEndian32(tiff, ifd0Offset);
    // With no thumbnail entries, the next-IFD pointer is 0 and no IFD1 is written.
    appendIfd(tiff, ifd0, thumbnailEntries.isEmpty() ? 0 : ifd1Offset);
    if (!thumbnailEntries.isEmpty()) {
        appendIfd(tiff, thumbnailEntries, 0);
    }
    tiff.append(thumbnail);
    // Every TIFF offset counts from the start of tiff, so putting the six-byte Exif marker in
    // front does not shift them.
    return QByteArray("Exif\0\0", 6) + tiff;
}

// Where the thumbnail bytes start: after the header, IFD0 and an IFD1 of this many entries.
quint32 thumbnailOffset(qsizetype ifd1Entries) {
    // This assumes IFD0 has exactly one entry, as exifPayload builds it, and would have to change
    // with it. Three IFD1 entries give 8 + 18 + 42 = 68; nine give 8 + 18 + 114 = 140.
    return static_cast<quint32>(8 + ifdSize(1) + ifdSize(ifd1Entries));
}

}  // namespace

JpegBuilder& JpegBuilder::iptc(int record, int dataset, const QByteArray& value) {
    // A length of 0x8000 or more would need the extended dataset form, which is not written, so
    // such a value throws.
    if (value.size() >= 0x8000) {
        throw std::invalid_argument("extended IIM datasets are not built");
    }
    // Each dataset is 0x1C, the record, the dataset, a two-byte big-endian length and the value:
    // record 2, dataset 5 and "ab" give the seven bytes 1C 02 05 00 02 'a' 'b'.
    FIim.append('\x1c');
    FIim.append(static_cast<char>(record));
    FIim.append(static_cast<char>(dataset));
    appendBigEndian16(FIim, static_cast<quint16>(value.size()));
    FIim.append(value);
    return *this;
}

JpegBuilder& JpegBuilder::exifJpegThumbnail(const QByteArray& thumbnailJpeg) {
    // This count must match the list below, because thumbnailOffset uses it to place the thumbnail
    // right after IFD1, at 68; the second LONG entry holds the thumbnail's size.
    const qsizetype entries = 3;
    FExif = exifPayload({{0x0103, kShort, 6},
                         {0x0201, kLong, thumbnailOffset(entries)},
                         {0x0202, kLong, static_cast<quint32>(thumbnailJpeg.size())}},
                        thumbnailJpeg);
    return *this;
}

JpegBuilder& JpegBuilder::exifUncompressedThumbnail(int width, int height) {
    // Nine entries, so the strip starts at offset 140; the count must follow the list if entries
    // are added or removed.
    const qsizetype entries = 9;
    // Three bytes per pixel: a 4 x 2 thumbnail takes 24 bytes, all set to 0x80 below.
    const auto stripBytes = static_cast<quint32>(width * height * 3);
    FExif = exifPayload({{0x0100, kShort, static_cast<quint32>(width)},
                         {0x0101, kShort, static_cast<quint32>(height)},
                         {0x0102, kShort, 8},
                         {0x0103, kShort, 1},
                         {0x0106, kShort, 2},
                         {0x0111, kLong, thumbnailOffset(entries)},
                         {0x0115, kShort, 3},
                         {0x0116, kShort, static_cast<quint32>(height)},
                         {0x0117, kLong, stripBytes}},
                        QByteArray(stripBytes, '\x80'));
    return *this;
}

JpegBuilder& JpegBuilder::exifWithoutThumbnail() {
    // Only IFD0 with its orientation entry is written, with no thumbnail bytes.
    FExif = exifPayload({}, {});
    return *this;
}

JpegBuilder& JpegBuilder::xmp(const QByteArray& packet) {
    FXmp = packet;
    return *this;
}

JpegBuilder& JpegBuilder::segment(unsigned char marker, const QByteArray& payload) {
    // The segment is framed right away and kept in call order, after the EXIF, XMP and IPTC
    // blocks.
    FSegments.append(segmentBytes(marker, payload));
    return *this;
}

JpegBuilder& JpegBuilder::picture(const QByteArray& jpeg) {
    FPicture = jpeg;
    return *this;
}

QByteArray JpegBuilder::build() const {
    // When no picture was set, a 16 x 16 plain JPEG from Qt is used.
    const QByteArray picture = FPicture.isEmpty() ? smallJpeg(16, 16, Qt::darkCyan) : FPicture;
    // The start-of-image marker; the picture's own one is dropped at the end, so the file holds
    // exactly one.
    QByteArray out("\xff\xd8", 2);
    if (!FExif.isEmpty()) {
        out.append(segmentBytes(kApp1, FExif));
    }
    if (!FXmp.isEmpty()) {
        out.append(segmentBytes(kApp1, xmpPayload(FXmp)));
    }
    if (!FIim.isEmpty()) {
        out.append(segmentBytes(kApp13, photoshopIptcPayload(FIim)));
    }
    for (const QByteArray& segment : FSegments) {
        out.append(segment);
    }
    out.append(picture.mid(2));  // the picture's own segments, after its start-of-image
    return out;
}

QByteArray JpegBuilder::smallJpeg(int width, int height, QColor color, int quality) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // save returns false when Qt has no JPEG image plugin, so a missing plugin throws instead of
    // yielding empty bytes.
    if (!image.save(&buffer, "JPEG", quality)) {
        throw std::runtime_error("Qt's JPEG encoder is not available");
    }
    return bytes;
}

QByteArray JpegBuilder::segmentBytes(unsigned char marker, const QByteArray& payload) {
    QByteArray out;
    out.append('\xff');
    out.append(static_cast<char>(marker));
    // The length counts its own two bytes but not the marker: a 10-byte payload is written as FF,
    // the marker, 00 0C, then the payload.
    appendBigEndian16(out, static_cast<quint16>(payload.size() + 2));
    out.append(payload);
    return out;
}

QByteArray JpegBuilder::xmpPacket(const QList<std::pair<QString, QString>>& descriptions,
                                  const QStringList& subjects) {
    QString properties;
    // Each property is opened only when it has entries; with both lists empty, the Description
    // element is empty.
    if (!descriptions.isEmpty()) {
        properties += QStringLiteral("<dc:description><rdf:Alt>");
        for (const auto& [language, text] : descriptions) {
            // Text and subjects are HTML-escaped, so markup characters stay text; the language
            // code is inserted as given.
            properties += QStringLiteral("<rdf:li xml:lang='%1'>%2</rdf:li>")
                              .arg(language, text.toHtmlEscaped());
        }
        properties += QStringLiteral("</rdf:Alt></dc:description>");
    }
    if (!subjects.isEmpty()) {
        properties += QStringLiteral("<dc:subject><rdf:Bag>");
        for (const QString& subject : subjects) {
            properties += QStringLiteral("<rdf:li>%1</rdf:li>").arg(subject.toHtmlEscaped());
        }
        properties += QStringLiteral("</rdf:Bag></dc:subject>");
    }
    return QStringLiteral(
               "<?xpacket begin='\uFEFF' id='W5M0MpCehiHzreSzNTczkc9d'?>"
               "<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
               "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
               "<rdf:Description rdf:about='' "
               "xmlns:dc='http://purl.org/dc/elements/1.1/'>%1</rdf:Description>"
               "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>")
        .arg(properties)
        .toUtf8();
}

QByteArray JpegBuilder::xmpPayload(const QByteArray& packet) {
    // The 28-character namespace plus its terminating NUL make the 29 bytes that come before the
    // packet.
    return QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + packet;
}

QByteArray JpegBuilder::photoshopIptcPayload(const QByteArray& iimDatasets) {
    // Fourteen bytes: the 13-character signature and its NUL.
    QByteArray out("Photoshop 3.0\0", 14);
    out.append("8BIM");
    appendBigEndian16(out, 0x0404);  // IPTC-NAA record
    out.append("\0\0", 2);           // empty resource name, padded to an even length
    appendBigEndian32(out, static_cast<quint32>(iimDatasets.size()));
    out.append(iimDatasets);
    // An odd size gets one zero byte of padding, which the size field does not count: 7 bytes of
    // datasets are followed by a single zero.
    if (iimDatasets.size() % 2 != 0) {
        out.append('\0');
    }
    return out;
}

QByteArray JpegBuilder::noiseJpeg(int width, int height, unsigned seed, int quality) {
    QImage image(width, height, QImage::Format_RGB32);
    // A fixed seed gives the same pixels, and so the same file, on every run with the same
    // encoder.
    std::mt19937 generator(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Alpha is forced to 0xff, as Format_RGB32 expects; the low 24 bits of each draw
            // become red, green and blue.
            line[x] = 0xff000000u | (generator() & 0x00ffffffu);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", quality)) {
        throw std::runtime_error("Qt's JPEG encoder is not available");
    }
    return bytes;
}
