#include "embedded_metadata.h"

#include "jpeg_segments.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

namespace {

constexpr std::uint16_t kEnvelopeRecord = 1;
constexpr std::uint16_t kCodedCharacterSet = 90;
constexpr std::uint16_t kApplicationRecord = 2;
constexpr std::uint16_t kKeywords = 25;
constexpr std::uint16_t kCaption = 120;
constexpr long kJpegCompression = 6;
// A thumbnail smaller than this cannot hold a useful picture; the preview decodes the file.
constexpr qsizetype kMinThumbnailBytes = 128;

// The characters Windows-1252 puts at 0x80-0x9F; the rest of the range is Latin-1.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString fromWindows1252(const QByteArray& bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        text[i] = (byte >= 0x80 && byte < 0xA0) ? QChar(kWindows1252High[byte - 0x80])
                                                : QChar(static_cast<char16_t>(byte));
    }
    return text;
}

// The library reports every oddity of a file on stderr; a damaged picture is ordinary here.
void silenceLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

// Tags of IFD0 whose values the library's EXIF decoder hands on to its XMP and IPTC parsers. A
// thumbnail needs none of them, and the XMP parser registers every namespace it has not seen
// in a table of the process that is never freed.
constexpr std::array<std::uint16_t, 3> kEmbeddedPacketTags = {0x02bc, 0x83bb, 0x8649};
// What those tags become: a private tag no decoder knows, decoded as a plain entry.
constexpr std::uint16_t kInertTag = 0xfefe;

// Renames the entries of IFD0 that hold embedded packets. TIFF data that is not even
// well-formed enough for this is left for the library to refuse.
void hideEmbeddedPackets(QByteArray& tiff) {
    if (tiff.size() < 8) {
        return;
    }
    auto* bytes = reinterpret_cast<unsigned char*>(tiff.data());
    const bool little = bytes[0] == 'I' && bytes[1] == 'I';
    if (!little && !(bytes[0] == 'M' && bytes[1] == 'M')) {
        return;
    }
    const auto read16 = [&](qsizetype at) -> std::uint32_t {
        return little ? bytes[at] | (bytes[at + 1] << 8) : (bytes[at] << 8) | bytes[at + 1];
    };
    const qint64 ifd0 =
        (static_cast<qint64>(read16(little ? 6 : 4)) << 16) | read16(little ? 4 : 6);
    if (ifd0 > tiff.size() - 2) {
        return;
    }
    const std::uint32_t entries = read16(ifd0);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const qint64 at = ifd0 + 2 + 12 * static_cast<qint64>(i);
        if (at + 12 > tiff.size()) {
            return;
        }
        if (std::find(kEmbeddedPacketTags.begin(), kEmbeddedPacketTags.end(), read16(at)) !=
            kEmbeddedPacketTags.end()) {
            bytes[at] = static_cast<unsigned char>(little ? kInertTag & 0xff : kInertTag >> 8);
            bytes[at + 1] = static_cast<unsigned char>(little ? kInertTag >> 8 : kInertTag & 0xff);
        }
    }
}

// The EXIF data of the file's EXIF block, decoded by the library's EXIF parser alone: the
// segments are walked here, so the rest of the file's metadata (its XMP packets above all) is
// never parsed. Throws what the library throws on damaged data.
Exiv2::ExifData readExifData(const QString& fileName) {
    silenceLibraryLog();
    Exiv2::ExifData exif;
    if (!IsJpegFileName(fileName) || !QFileInfo(fileName).isFile()) {
        return exif;
    }
    QByteArray tiff = ReadExifTiff(fileName);
    if (tiff.isEmpty()) {
        return exif;
    }
    hideEmbeddedPackets(tiff);
    if (Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(tiff.constData()),
                                  static_cast<std::uint32_t>(tiff.size())) ==
        Exiv2::invalidByteOrder) {
        exif.clear();
    }
    return exif;
}

// The IPTC datasets of the file's image resources. The library's own JPEG reader decodes them
// only after it has walked every segment, so damage anywhere later in the file would lose a
// block that is whole; the segments are therefore walked here and only the block is handed
// to the library's parser.
Exiv2::IptcData readIptcData(const QString& fileName) {
    silenceLibraryLog();
    Exiv2::IptcData iptc;
    if (!IsJpegFileName(fileName) || !QFileInfo(fileName).isFile()) {
        return iptc;
    }
    const QByteArray resources = ReadPhotoshopResources(fileName);
    try {
        // Every IPTC resource, in order, joined: large blocks are split over several.
        QByteArray datasets;
        const auto* current = reinterpret_cast<const Exiv2::byte*>(resources.constData());
        const Exiv2::byte* const end = current + resources.size();
        const Exiv2::byte* record = nullptr;
        std::uint32_t headerSize = 0;
        std::uint32_t dataSize = 0;
        while (current < end && Exiv2::Photoshop::locateIptcIrb(current, end - current, &record,
                                                                &headerSize, &dataSize) == 0) {
            datasets.append(reinterpret_cast<const char*>(record + headerSize), dataSize);
            // Resources are padded to an even length.
            current = record + headerSize + dataSize + (dataSize & 1);
        }
        if (!datasets.isEmpty() &&
            Exiv2::IptcParser::decode(iptc, reinterpret_cast<const Exiv2::byte*>(datasets.data()),
                                      static_cast<std::uint32_t>(datasets.size())) != 0) {
            iptc.clear();  // a dataset runs past its block: the block is not used
        }
    } catch (const std::exception&) {
        // The library's own errors, and the standard ones damaged data can raise inside it.
        iptc.clear();
    }
    return iptc;
}

// Serialises every use of the library's XMP toolkit: its namespace table is shared by the
// process. Recursive, as the library takes it again when a packet brings a new namespace.
std::recursive_mutex& xmpToolkitLock() {
    static std::recursive_mutex lock;
    return lock;
}

void lockXmpToolkit(void* /*data*/, bool lock) {
    if (lock) {
        xmpToolkitLock().lock();
    } else {
        xmpToolkitLock().unlock();
    }
}

std::once_flag xmpParserSetUp;

// The XMP data of the file's XMP packet, which alone is handed to the library's XMP parser.
// Empty when there is none or it does not parse. Each namespace a packet brings that the
// library does not know stays in its table until FinishMetadataReader; that grows only with
// the number of distinct namespaces met.
Exiv2::XmpData readXmpData(const QString& fileName) {
    silenceLibraryLog();
    Exiv2::XmpData xmp;
    if (!IsJpegFileName(fileName) || !QFileInfo(fileName).isFile()) {
        return xmp;
    }
    const QByteArray packet = ReadXmpPacket(fileName);
    if (packet.isEmpty()) {
        return xmp;
    }
    // Set up by the program's start; a no-op then, but safe for code that forgot to.
    InitialiseMetadataReader();
    try {
        const std::lock_guard<std::recursive_mutex> lock(xmpToolkitLock());
        if (Exiv2::XmpParser::decode(xmp, packet.toStdString()) != 0) {
            xmp.clear();
        }
    } catch (const std::exception&) {
        // The library's own errors, and the standard ones damaged data can raise inside it.
        xmp.clear();
    }
    return xmp;
}

// The x-default entry of a language alternative, else the first entry the library lists; the
// text itself for a property written as plain text.
QString xmpDescription(const Exiv2::Xmpdatum& datum) {
    if (const auto* alternatives = dynamic_cast<const Exiv2::LangAltValue*>(&datum.value())) {
        if (alternatives->value_.empty()) {
            return {};
        }
        const auto standard = alternatives->value_.find("x-default");
        const auto chosen =
            standard != alternatives->value_.end() ? standard : alternatives->value_.begin();
        return QString::fromStdString(chosen->second);
    }
    return QString::fromStdString(datum.toString());
}

QByteArray datumBytes(const Exiv2::Iptcdatum& datum) {
    QByteArray bytes(datum.size(), Qt::Uninitialized);
    if (!bytes.isEmpty()) {
        datum.copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), Exiv2::bigEndian);
    }
    return bytes;
}

std::optional<long> thumbnailCompression(const Exiv2::ExifData& exif) {
    const auto it = exif.findKey(Exiv2::ExifKey("Exif.Thumbnail.Compression"));
    if (it == exif.end() || it->count() == 0) {
        return std::nullopt;
    }
    return it->toLong();
}

}  // namespace

bool IsJpegFileName(const QString& fileName) {
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    return suffix == u"jpg" || suffix == u"jpeg" || suffix == u"jpe";
}

QString DecodeIptcText(const QByteArray& bytes, bool declaredUtf8) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (declaredUtf8 || !utf8.hasError()) {
        return text;
    }
    return fromWindows1252(bytes);
}

TEmbeddedIptc ReadEmbeddedIptc(const QString& fileName) {
    TEmbeddedIptc result;
    const Exiv2::IptcData iptc = readIptcData(fileName);
    if (iptc.empty()) {
        return result;
    }
    result.Found = true;

    bool declaredUtf8 = false;
    for (const auto& datum : iptc) {
        if (datum.record() == kEnvelopeRecord && datum.tag() == kCodedCharacterSet) {
            declaredUtf8 = datumBytes(datum).startsWith("\x1b%G");
        }
    }

    bool haveCaption = false;
    QStringList keywords;
    for (const auto& datum : iptc) {
        if (datum.record() != kApplicationRecord) {
            continue;
        }
        if (datum.tag() == kCaption && !haveCaption) {
            result.Caption = DecodeIptcText(datumBytes(datum), declaredUtf8);
            haveCaption = true;
        } else if (datum.tag() == kKeywords) {
            keywords.append(DecodeIptcText(datumBytes(datum), declaredUtf8));
        }
    }
    result.Keywords = keywords.join(QLatin1Char(','));
    return result;
}

TEmbeddedXmp ReadEmbeddedXmp(const QString& fileName) {
    TEmbeddedXmp result;
    try {
        const Exiv2::XmpData xmp = readXmpData(fileName);
        if (xmp.empty()) {
            return result;
        }
        result.Found = true;
        const auto description = xmp.findKey(Exiv2::XmpKey("Xmp.dc.description"));
        if (description != xmp.end()) {
            result.Description = xmpDescription(*description);
        }
        const auto subject = xmp.findKey(Exiv2::XmpKey("Xmp.dc.subject"));
        if (subject != xmp.end()) {
            QStringList keywords;
            for (long i = 0; i < subject->count(); ++i) {
                keywords.append(QString::fromStdString(subject->toString(i)));
            }
            result.Keywords = keywords.join(QLatin1Char(','));
        }
    } catch (const std::exception&) {
        // A value of an unexpected shape: what was read so far is kept.
    }
    return result;
}

TStartingText ReadStartingText(const QString& fileName) {
    const TEmbeddedIptc iptc = ReadEmbeddedIptc(fileName);
    TStartingText text{iptc.Caption, CleanIptcKeywords(iptc.Keywords)};
    if (text.Description.isEmpty() || text.Keywords.isEmpty()) {
        const TEmbeddedXmp xmp = ReadEmbeddedXmp(fileName);
        if (text.Description.isEmpty()) {
            text.Description = xmp.Description;
        }
        if (text.Keywords.isEmpty()) {
            text.Keywords = CleanIptcKeywords(xmp.Keywords);
        }
    }
    return text;
}

QImage ReadExifThumbnail(const QString& fileName) {
    try {
        const Exiv2::ExifData exif = readExifData(fileName);
        if (exif.empty() || thumbnailCompression(exif) != kJpegCompression) {
            return {};
        }
        const Exiv2::DataBuf data = Exiv2::ExifThumbC(exif).copy();
        QByteArray bytes(reinterpret_cast<const char*>(data.pData_), data.size_);
        // The picture runs from the start-of-image marker, which some software places after
        // bytes of its own, to the last end-of-image marker.
        const qsizetype start = bytes.indexOf("\xff\xd8");
        const qsizetype end = bytes.lastIndexOf("\xff\xd9");
        if (start < 0 || end < start) {
            return {};
        }
        bytes = bytes.mid(start, end + 2 - start);
        if (bytes.size() < kMinThumbnailBytes) {
            return {};
        }
        return QImage::fromData(bytes, "JPEG");
    } catch (const std::exception&) {
        // The library's own errors, and the standard ones (std::bad_alloc,
        // std::out_of_range) damaged data can raise inside it: the thumbnail is simply not
        // shown.
        return {};
    }
}

QString CleanIptcKeywords(const QString& text) {
    static const QRegularExpression commaAndBlanks(QStringLiteral(", *"));
    QString result = text;
    result.remove(QChar(u'\0'));
    result.replace(commaAndBlanks, QStringLiteral(", "));
    return result;
}

void InitialiseMetadataReader() {
    std::call_once(xmpParserSetUp, [] { Exiv2::XmpParser::initialize(&lockXmpToolkit, nullptr); });
}

void FinishMetadataReader() {
    const std::lock_guard<std::recursive_mutex> lock(xmpToolkitLock());
    Exiv2::XmpParser::terminate();
}

QString MetadataLibraryVersion() {
    return QString::fromStdString(Exiv2::versionString());
}
