/*
 * Writes small JPEG files into a temporary folder and checks what the embedded-metadata readers
 * make of them: the IPTC caption and keywords, the starting text that falls back to XMP for
 * whatever IPTC lacks, the EXIF thumbnail, and the file-name check that decides whether a file is
 * read at all. Most tests are tables of cases run through one loop, and each case writes the same
 * file name again, so a read sees only that case's bytes. The Tiff helper and the two EXIF
 * builders make blocks the JpegBuilder cannot, and standardErrorOf captures anything the library
 * prints. Two tests look into the library's namespace table, which lasts for the whole process, so
 * each of their cases needs a namespace URI that nothing else has used.
 */
#include "embedded_metadata.h"
#include "jpeg_builder.h"
#include "temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

// Only to look into the library's process-wide state and to check a fixture.
#include <exiv2/exif.hpp>
#include <exiv2/properties.hpp>

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <stdexcept>

namespace {

// Record and dataset numbers of IPTC IIM: record 1 is the envelope and record 2 the application
// record; dataset 1:90 declares the character set, 2:25 holds one keyword and 2:120 the caption.
constexpr int kEnvelope = 1;
constexpr int kApplication = 2;
constexpr int kCharacterSet = 90;
constexpr int kKeywords = 25;
constexpr int kCaption = 120;
// Marker byte of a JPEG comment segment, used to place a segment after the IPTC block.
constexpr unsigned char kComment = 0xFE;

// TIFF data written field by field in one byte order, for EXIF blocks the builder does not make.
class Tiff {
  public:
    // The header is the byte-order mark, the number 42 and the offset of IFD0, which is 8 bytes
    // long; offsets passed to entry() later count from the start of FBytes, so size() is always
    // the offset of whatever is appended next.
    explicit Tiff(bool littleEndian) : FLittle(littleEndian) {
        FBytes = littleEndian ? QByteArray("II", 2) : QByteArray("MM", 2);
        u16(42);
        u32(8);  // IFD0 follows the header
    }
    // Writes only the low 16 bits, in the chosen order; for example 42 becomes 2A 00 little-endian
    // and 00 2A big-endian.
    Tiff& u16(quint32 value) {
        const char low = static_cast<char>(value & 0xff);
        const char high = static_cast<char>((value >> 8) & 0xff);
        FBytes.append(FLittle ? low : high).append(FLittle ? high : low);
        return *this;
    }
    // Splits the value into two halves and writes the low half first only in little-endian data,
    // so 8 becomes 08 00 00 00 or 00 00 00 08.
    Tiff& u32(quint32 value) {
        return FLittle ? u16(value & 0xffff).u16(value >> 16)
                       : u16(value >> 16).u16(value & 0xffff);
    }
    // One 12-byte IFD entry: tag and type as 16 bits, then count and value or offset as 32 bits;
    // every caller here passes an offset in the last field.
    Tiff& entry(quint32 tag, quint32 type, quint32 count, quint32 valueOrOffset) {
        return u16(tag).u16(type).u32(count).u32(valueOrOffset);
    }
    Tiff& bytes(const QByteArray& bytes) {
        FBytes.append(bytes);
        return *this;
    }
    qsizetype size() const { return FBytes.size(); }
    // The payload of an APP1 segment holding this TIFF data.
    QByteArray exifPayload() const { return QByteArray("Exif\0\0", 6) + FBytes; }

  private:
    // Chosen once in the constructor; every later write follows it.
    bool FLittle;
    QByteArray FBytes;
};

// APP1 marker byte, the segment type that carries EXIF and XMP in these files.
constexpr unsigned char kApp1 = 0xE1;
// TIFF field type codes as an entry's type field holds them: BYTE, ASCII, SHORT, LONG and
// UNDEFINED.
constexpr quint32 kByte = 1;
constexpr quint32 kAscii = 2;
constexpr quint32 kShort = 3;
constexpr quint32 kLong = 4;
constexpr quint32 kUndefined = 7;

// An XMP packet with one property in a namespace of its own.
QByteArray xmpPacket(const std::string& namespaceUri, const char* prefix) {
    // The prefix and namespace URI are filled in by arg(); a fresh URI from each caller lets a
    // test see, through the library's namespace table, whether this packet was ever parsed.
    return QStringLiteral(
               "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
               "<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
               "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
               "<rdf:Description rdf:about='' xmlns:%1='%2'><%1:Mood>calm</%1:Mood>"
               "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>")
        .arg(QLatin1String(prefix), QString::fromStdString(namespaceUri))
        .toUtf8();
}

// EXIF data whose IFD0 holds nothing but an XMP packet (tag 0x02bc), as TIFF files carry it.
QByteArray exifWithXmpPacket(bool littleEndian, const QByteArray& packet) {
    Tiff tiff(littleEndian);
    // IFD0 starts at 8 and holds a 2-byte count, one 12-byte entry and a 4-byte next-IFD offset,
    // so the packet begins at 8 + 18 = 26.
    const auto packetAt = static_cast<quint32>(tiff.size() + 2 + 12 + 4);
    // One entry, then a zero next-IFD offset that ends the chain; since the type is BYTE, the
    // count is the packet's length in bytes.
    tiff.u16(1).entry(0x02bc, kByte, static_cast<quint32>(packet.size()), packetAt).u32(0);
    // The packet is appended exactly where packetAt points.
    return tiff.bytes(packet).exifPayload();
}

// EXIF data with a Canon maker note whose AF information (tag 0x0026) claims 65535 AF points:
// the count of values it needs wraps around in the library's check, which then reads past
// its vector and throws std::out_of_range.
QByteArray exifWithOverflowingCanonAfInfo() {
    constexpr quint32 values = 12292;  // enough to pass the wrapped check
    Tiff tiff(true);
    // IFD0 holds two entries: 2 + 24 + 4 = 30 bytes, starting at offset 8.
    const quint32 ifd0Size = 2 + 2 * 12 + 4;
    // The pieces lie back to back: the make string at 38, six bytes long, the EXIF IFD at 44,
    // whose one-entry IFD of 18 bytes ends at 62 where the maker note starts, and the maker note's
    // own one-entry IFD ending at 80, where the AF values begin.
    const quint32 makeAt = 8 + ifd0Size;
    const quint32 exifAt = makeAt + 6;
    const quint32 makerNoteAt = exifAt + 2 + 12 + 4;
    // The maker note covers its IFD and all the AF values: 18 + 12292 * 2 = 24602 bytes.
    const quint32 makerNoteSize = 2 + 12 + 4 + values * 2;
    const quint32 afInfoAt = makerNoteAt + 2 + 12 + 4;
    // IFD0 holds the make string and the pointer to the EXIF IFD, written in the order the offsets
    // above assume.
    tiff.u16(2).entry(0x010f, kAscii, 6, makeAt).entry(0x8769, kLong, 1, exifAt).u32(0);
    tiff.bytes(QByteArray("Canon\0", 6));
    // The EXIF IFD's only entry is the maker note, sized to cover its IFD and every AF value.
    tiff.u16(1).entry(0x927c, kUndefined, makerNoteSize, makerNoteAt).u32(0);
    // The maker note is an IFD whose only entry, tag 0x0026, points at the values right after it.
    tiff.u16(1).entry(0x0026, kShort, values, afInfoAt).u32(0);
    tiff.u16(values * 2).u16(0).u16(65535);  // its size in bytes, a mode, the AF points
    // Zeros for the remaining values, so the file holds every byte the entry's count claims.
    for (quint32 i = 3; i < values; ++i) {
        tiff.u16(0);
    }
    return tiff.exifPayload();
}

// The common fixture: one caption and three keywords in IPTC and no other metadata.
QByteArray harbourJpeg() {
    return JpegBuilder()
        .iptc(kApplication, kCaption, "Harbour at dusk")
        .iptc(kApplication, kKeywords, "harbour")
        .iptc(kApplication, kKeywords, "boats")
        .iptc(kApplication, kKeywords, "dusk")
        .build();
}

TEST(EmbeddedIptc, CaptionAndKeywordsAreReadAsTheFileHoldsThem) {
    struct Case {
        const char* what;
        QByteArray jpeg;
        bool found;
        QString caption;
        QString keywords;
    };
    // The caption comes from the first caption dataset; keywords are every keyword dataset joined
    // by a bare comma, kept raw with trailing NULs. Text is decoded as UTF-8 when declared or
    // valid, otherwise as Windows-1252, and bytes that break a declared UTF-8 become U+FFFD.
    const Case cases[] = {
        {"caption and three keywords", harbourJpeg(), true, QStringLiteral("Harbour at dusk"),
         QStringLiteral("harbour,boats,dusk")},
        {"two captions: the first wins",
         JpegBuilder()
             .iptc(kApplication, kCaption, "first")
             .iptc(kApplication, kKeywords, "k1")
             .iptc(kApplication, kCaption, "second")
             .iptc(kApplication, kKeywords, "k2")
             .build(),
         true, QStringLiteral("first"), QStringLiteral("k1,k2")},
        {"keywords ending in NULs",
         JpegBuilder()
             .iptc(kApplication, kKeywords, QByteArray("sea\0\0", 5))
             .iptc(kApplication, kKeywords, QByteArray("sky\0", 4))
             .build(),
         true, QString(), QStringLiteral("sea%1%1,sky%1").arg(QChar(u'\0'))},
        {"IPTC without caption or keywords",
         JpegBuilder().iptc(kApplication, 5, "object name only").build(), true, QString(),
         QString()},
        {"no IPTC block", JpegBuilder().exifWithoutThumbnail().build(), false, QString(),
         QString()},
        {"UTF-8 declared by the envelope",
         JpegBuilder()
             .iptc(kEnvelope, kCharacterSet, "\x1b%G")
             .iptc(kApplication, kCaption, "Caf\xc3\xa9")
             .build(),
         true, QStringLiteral("Caf\u00e9"), QString()},
        {"undeclared but valid UTF-8",
         JpegBuilder().iptc(kApplication, kCaption, "\xe6\x97\xa5\xe6\x9c\xac").build(), true,
         QStringLiteral("\u65e5\u672c"), QString()},
        {"older software's Windows-1252",
         JpegBuilder()
             .iptc(kApplication, kCaption,
                   "Caf\xe9 \x80"
                   "5 \x93quoted\x94")
             .iptc(kApplication, kKeywords, "na\xefve")
             .build(),
         true, QStringLiteral("Caf\u00e9 \u20ac5 \u201cquoted\u201d"),
         QStringLiteral("na\u00efve")},
        {"UTF-8 declared, bytes are not",
         JpegBuilder()
             .iptc(kEnvelope, kCharacterSet, "\x1b%G")
             .iptc(kApplication, kCaption, "Caf\xe9")
             .build(),
         true, QStringLiteral("Caf\ufffd"), QString()},
    };
    // One folder for all cases; each case overwrites picture.jpg before it is read.
    const TempDir dir;
    for (const Case& c : cases) {
        const QString path = dir.write(QStringLiteral("picture.jpg"), c.jpeg);
        const TEmbeddedIptc iptc = ReadEmbeddedIptc(path);
        // Found tells an IPTC block holding neither field apart from a file with no block at all.
        EXPECT_EQ(iptc.Found, c.found) << c.what;
        EXPECT_EQ(iptc.Caption, c.caption) << c.what;
        EXPECT_EQ(iptc.Keywords, c.keywords) << c.what;
    }
}

// Builds a JPEG whose only metadata is one XMP packet with the given language-tagged descriptions
// and subjects.
QByteArray xmpOnly(const QList<std::pair<QString, QString>>& descriptions,
                   const QStringList& subjects) {
    return JpegBuilder().xmp(JpegBuilder::xmpPacket(descriptions, subjects)).build();
}

TEST(StartingText, IptcFirstThenXmpForWhatItLacks) {
    const QString xDefault = QStringLiteral("x-default");
    const QByteArray harbourXmp =
        JpegBuilder::xmpPacket({{xDefault, QStringLiteral("Harbour at dawn")}},
                               {QStringLiteral("quay"), QStringLiteral("gulls")});
    // Keeps the packet only up to 20 bytes past where "<dc:subject>" starts, 12 for the tag and 8
    // more, so the XML is left unclosed.
    const QByteArray cutXmp = harbourXmp.left(harbourXmp.indexOf("<dc:subject>") + 20);
    // The 35 bytes are the 34-character Extended XMP signature and its NUL, followed by a 32-byte
    // identifier and 8 bytes of length and offset fields; the packet therefore sits only in
    // Extended XMP, with no standard XMP segment in the file.
    QByteArray extendedOnly =
        JpegBuilder()
            .segment(kApp1, QByteArray("http://ns.adobe.com/xmp/extension/"
                                       "\0",
                                       35) +
                                QByteArray(32, 'A') + QByteArray("\0\0\0\x10\0\0\0\0", 8) +
                                harbourXmp)
            .build();
    struct Case {
        const char* what;
        QByteArray jpeg;
        QString description;
        QString keywords;
    };
    // Description and keywords are each taken from IPTC when IPTC has them non-empty and from XMP
    // otherwise; here keywords are joined with ", ", unlike ReadEmbeddedIptc. A damaged or non-XML
    // packet gives nothing but leaves IPTC values standing, and x-default is preferred among
    // description languages.
    const Case cases[] = {
        {"IPTC only", harbourJpeg(), QStringLiteral("Harbour at dusk"),
         QStringLiteral("harbour, boats, dusk")},
        {"XMP only", JpegBuilder().xmp(harbourXmp).build(), QStringLiteral("Harbour at dawn"),
         QStringLiteral("quay, gulls")},
        {"both: IPTC wins",
         JpegBuilder()
             .xmp(harbourXmp)
             .iptc(kApplication, kCaption, "Harbour at dusk")
             .iptc(kApplication, kKeywords, "harbour")
             .build(),
         QStringLiteral("Harbour at dusk"), QStringLiteral("harbour")},
        {"IPTC caption, XMP keywords",
         JpegBuilder().xmp(harbourXmp).iptc(kApplication, kCaption, "Harbour at dusk").build(),
         QStringLiteral("Harbour at dusk"), QStringLiteral("quay, gulls")},
        {"IPTC keywords, XMP description",
         JpegBuilder().xmp(harbourXmp).iptc(kApplication, kKeywords, "harbour").build(),
         QStringLiteral("Harbour at dawn"), QStringLiteral("harbour")},
        {"an empty IPTC caption counts as none",
         JpegBuilder()
             .xmp(harbourXmp)
             .iptc(kApplication, kCaption, "")
             .iptc(kApplication, kKeywords, "harbour")
             .build(),
         QStringLiteral("Harbour at dawn"), QStringLiteral("harbour")},
        {"XMP with text beyond ASCII",
         xmpOnly({{xDefault, QStringLiteral("Z\u00fcrich bei Nacht, \u6771\u4eac & more")}},
                 {QStringLiteral("Z\u00fcrich"), QStringLiteral("\u6771\u4eac")}),
         QStringLiteral("Z\u00fcrich bei Nacht, \u6771\u4eac & more"),
         QStringLiteral("Z\u00fcrich, \u6771\u4eac")},
        {"XMP with only subjects", xmpOnly({}, {QStringLiteral("quay")}), QString(),
         QStringLiteral("quay")},
        {"XMP with only a description", xmpOnly({{xDefault, QStringLiteral("Quay")}}, {}),
         QStringLiteral("Quay"), QString()},
        {"the x-default description wins over other languages",
         xmpOnly({{QStringLiteral("de-CH-1901"), QStringLiteral("Hafen")},
                  {xDefault, QStringLiteral("Harbour")},
                  {QStringLiteral("fr"), QStringLiteral("Port")}},
                 {}),
         QStringLiteral("Harbour"), QString()},
        {"without x-default, another language",
         xmpOnly({{QStringLiteral("de"), QStringLiteral("Hafen")}}, {}), QStringLiteral("Hafen"),
         QString()},
        {"XMP keywords cleaned as IPTC keywords are",
         xmpOnly({},
                 {QStringLiteral("sky"), QStringLiteral("sea,  sun"), QStringLiteral(" cloud")}),
         QString(), QStringLiteral("sky, sea, sun, cloud")},
        {"a damaged XMP packet", JpegBuilder().xmp(cutXmp).build(), QString(), QString()},
        {"a damaged XMP packet beside IPTC",
         JpegBuilder().xmp(cutXmp).iptc(kApplication, kCaption, "Harbour at dusk").build(),
         QStringLiteral("Harbour at dusk"), QString()},
        {"XMP that is not XML",
         JpegBuilder()
             .xmp("\x01\x02 not a packet <<<")
             .iptc(kApplication, kKeywords, "harbour")
             .build(),
         QString(), QStringLiteral("harbour")},
        {"only Extended XMP, which is not read", extendedOnly, QString(), QString()},
        {"neither", JpegBuilder().exifWithoutThumbnail().build(), QString(), QString()},
    };
    const TempDir dir;
    for (const Case& c : cases) {
        const QString path = dir.write(QStringLiteral("picture.jpg"), c.jpeg);
        const TStartingText text = ReadStartingText(path);
        EXPECT_EQ(text.Description, c.description) << c.what;
        EXPECT_EQ(text.Keywords, c.keywords) << c.what;
    }
}

TEST(StartingText, XmpInAFileNotNamedAsAJpegIsNotRead) {
    const TempDir dir;
    const QString path = dir.write(
        QStringLiteral("picture.png"),
        xmpOnly({{QStringLiteral("x-default"), QStringLiteral("Quay")}}, {QStringLiteral("quay")}));
    // The bytes are a valid JPEG with XMP, yet the .png name alone stops both readers.
    EXPECT_FALSE(ReadEmbeddedXmp(path).Found);
    EXPECT_TRUE(ReadStartingText(path).Description.isEmpty());
    EXPECT_TRUE(ReadStartingText(path).Keywords.isEmpty());
}

// Every namespace the library's XMP parser meets stays in a table of the process: a file whose
// IPTC gives both values has its packet left alone.
TEST(StartingText, TheXmpPacketIsParsedOnlyForWhatIptcLacks) {
    struct Case {
        const char* what;
        std::string namespaceUri;
        bool withKeywords;
        bool parsed;
    };
    // Each case has its own URI because a namespace, once parsed, stays registered for the rest of
    // the process; a shared URI would make the second case's check meaningless.
    const Case cases[] = {
        {"IPTC caption and keywords", "http://example.invalid/ns/iptc-complete/", true, false},
        {"IPTC caption only", "http://example.invalid/ns/iptc-caption/", false, true},
    };
    const TempDir dir;
    for (const Case& c : cases) {
        // The URI must still be unknown, so a non-empty prefix afterwards can only come from this
        // read.
        ASSERT_EQ(Exiv2::XmpProperties::prefix(c.namespaceUri), "") << c.what;
        JpegBuilder builder;
        builder.xmp(xmpPacket(c.namespaceUri, "ptstart"))
            .iptc(kApplication, kCaption, "Harbour at dusk");
        // Without IPTC keywords, the reader has to parse the packet to look for them.
        if (c.withKeywords) {
            builder.iptc(kApplication, kKeywords, "harbour");
        }
        const TStartingText text =
            ReadStartingText(dir.write(QStringLiteral("picture.jpg"), builder.build()));
        EXPECT_EQ(text.Description, QStringLiteral("Harbour at dusk")) << c.what;
        // An empty prefix after the read means the packet was never parsed.
        EXPECT_EQ(Exiv2::XmpProperties::prefix(c.namespaceUri).empty(), !c.parsed) << c.what;
    }
}

TEST(EmbeddedIptc, OnlyJpegFileNamesAreRead) {
    struct Case {
        const char* name;
        bool read;
    };
    // The extensions .jpg, .jpeg and .jpe are accepted in any letter case; only the last suffix
    // counts, so photo.jpg.txt is refused. Every file holds the same valid JPEG, so only the name
    // decides.
    const Case cases[] = {
        {"photo.jpg", true},   {"PHOTO.JPG", true},  {"photo.jpeg", true}, {"photo.JpE", true},
        {"photo.jfif", false}, {"photo.png", false}, {"photo", false},     {"photo.jpg.txt", false},
    };
    const TempDir dir;
    const QByteArray jpeg = harbourJpeg();
    for (const auto& [name, read] : cases) {
        const QString path = dir.write(QString::fromLatin1(name), jpeg);
        EXPECT_EQ(IsJpegFileName(path), read) << name;
        EXPECT_EQ(ReadEmbeddedIptc(path).Found, read) << name;
        EXPECT_EQ(ReadEmbeddedIptc(path).Caption.isEmpty(), !read) << name;
    }
}

// Runs the call with standard error sent to a file and returns what was written there.
template <typename Call>
QByteArray standardErrorOf(Call call) {
    // Flushes first so that output buffered before the call is not caught in the capture.
    std::fflush(stderr);
    // Keeps a copy of the real standard error descriptor so it can be put back afterwards.
    const int saved = ::dup(STDERR_FILENO);
    FILE* capture = std::tmpfile();
    ::dup2(::fileno(capture), STDERR_FILENO);
    // The call runs while descriptor 2 points at the temporary file, so writes through stdio and
    // writes straight to the descriptor both land there.
    call();
    // Flushes what the call left buffered before restoring; otherwise it would reach the real
    // stream later.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // Reads the capture from its start; the temporary file goes away at fclose.
    std::rewind(capture);
    QByteArray written;
    char buffer[256];
    // Reads in 256-byte chunks until fread returns 0.
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, capture)) {
        written.append(buffer, static_cast<qsizetype>(n));
    }
    std::fclose(capture);
    return written;
}

TEST(EmbeddedIptc, DamagedFilesNeitherThrowNorTalk) {
    const QByteArray good = harbourJpeg();
    // Identifier of the IPTC block's segment; the two bytes before it are the segment's length
    // field.
    const qsizetype iptcAt = good.indexOf("Photoshop 3.0");
    ASSERT_GT(iptcAt, 0);
    const qsizetype pictureAt = good.indexOf("\xff\xda");  // start of scan
    // The scan must come after the IPTC block, so a cut inside the picture leaves IPTC whole.
    ASSERT_GT(pictureAt, iptcAt);

    QByteArray hugeIptcLength = good;
    // Length 0xFFF0, that is 65520 bytes.
    hugeIptcLength[iptcAt - 2] = '\xff';  // the segment claims more bytes than the file has
    hugeIptcLength[iptcAt - 1] = '\xf0';
    QByteArray overlongDataset = good;  // the caption claims far more bytes than it has
    // Matches the caption dataset's header: marker 0x1C, record 2, dataset 0x78 (120), and length
    // 15, the length of "Harbour at dusk"; the new length is 0x7000, that is 28672 bytes.
    overlongDataset.replace(QByteArray("\x1c\x02\x78\x00\x0f", 5),
                            QByteArray("\x1c\x02\x78\x70\x00", 5));
    // A whole IPTC block with a comment segment after it, which the damage then cuts.
    const QByteArray commented =
        JpegBuilder()
            .iptc(kApplication, kCaption, "Harbour at dusk")
            .iptc(kApplication, kKeywords, "harbour")
            .iptc(kApplication, kKeywords, "boats")
            .iptc(kApplication, kKeywords, "dusk")
            .segment(kComment, "Written by a camera that then ran out of battery")
            .build();
    // The comment marker; the assertion puts it after the IPTC block, so cuts there leave IPTC
    // complete.
    const qsizetype commentAt = commented.indexOf("\xff\xfe");
    ASSERT_GT(commentAt, commented.indexOf("Photoshop 3.0"));
    QByteArray overlongComment = commented;  // the comment claims more bytes than the file has
    // Sets the high byte of the comment's length field, so the segment claims at least 0x7F00,
    // that is 32512 bytes.
    overlongComment[commentAt + 2] = '\x7f';
    // The EXIF block the library throws on, as the last test in this file checks.
    const QByteArray throwingMakerNote =
        JpegBuilder().segment(kApp1, exifWithOverflowingCanonAfInfo()).build();
    QByteArray brokenThumbnailDirectory =
        JpegBuilder().exifJpegThumbnail(JpegBuilder::smallJpeg(8, 8, Qt::red)).build();
    // Rewrites one byte of a thumbnail directory entry so that, as its case names it, the entry's
    // type is unknown; the thumbnail must still decode.
    brokenThumbnailDirectory.replace(QByteArray("\x03\x01\x03\x00", 4),
                                     QByteArray("\x03\x01\x63\x00", 4));
    // IPTC without keywords, so that the packet is parsed for them.
    const QByteArray whole =
        JpegBuilder::xmpPacket({{QStringLiteral("x-default"), "Quay"}}, {QStringLiteral("quay")});
    // Half the packet's bytes, so the XML ends mid-way and cannot be parsed.
    const QByteArray damagedXmp = JpegBuilder()
                                      .xmp(whole.left(whole.size() / 2))
                                      .iptc(kApplication, kCaption, "Harbour at dusk")
                                      .build();

    struct Case {
        const char* what;
        QByteArray bytes;
        bool keepsIptc;
        bool keepsThumbnail = false;
    };
    // Damage after the IPTC block must leave caption and keywords exactly as harbourJpeg gives
    // them; damage inside or before the block may lose them. Only the directory case still has a
    // thumbnail.
    const Case cases[] = {
        {"cut inside the compressed picture", good.left(pictureAt + 20), true},
        {"cut inside a segment after the IPTC block", commented.left(commentAt + 20), true},
        {"cut right after the IPTC block", commented.left(commentAt), true},
        {"a segment after the IPTC block longer than the file", overlongComment, true},
        {"cut inside the IPTC block", good.left(iptcAt + 30), false},
        {"IPTC segment longer than the file", hugeIptcLength, false},
        {"a dataset longer than its block", overlongDataset, false},
        {"a thumbnail entry of an unknown type", brokenThumbnailDirectory, false, true},
        {"a maker note the library throws std::out_of_range on", throwingMakerNote, false},
        {"an XMP packet cut in half", damagedXmp, false},
        {"only a start-of-image marker", QByteArray("\xff\xd8", 2), false},
        {"not a JPEG at all", QByteArray("GIF89a and more bytes"), false},
        {"empty file", QByteArray(), false},
    };
    const TempDir dir;
    for (const Case& c : cases) {
        const QString path = dir.write(QStringLiteral("damaged.jpg"), c.bytes);
        TEmbeddedIptc iptc;
        TStartingText starting;
        QImage thumbnail;
        // All three readers run inside one capture, so a message from any of them fails the case.
        const QByteArray talk = standardErrorOf([&] {
            EXPECT_NO_THROW(iptc = ReadEmbeddedIptc(path)) << c.what;
            EXPECT_NO_THROW(starting = ReadStartingText(path)) << c.what;
            EXPECT_NO_THROW(thumbnail = ReadExifThumbnail(path)) << c.what;
        });
        EXPECT_TRUE(talk.isEmpty()) << c.what << " printed: " << talk.toStdString();
        // Cases that do not keep IPTC only have to stay silent and not throw; their values are not
        // checked.
        if (c.keepsIptc) {
            EXPECT_TRUE(iptc.Found) << c.what;
            EXPECT_EQ(iptc.Caption, QStringLiteral("Harbour at dusk")) << c.what;
            EXPECT_EQ(iptc.Keywords, QStringLiteral("harbour,boats,dusk")) << c.what;
            EXPECT_EQ(starting.Description, QStringLiteral("Harbour at dusk")) << c.what;
            EXPECT_EQ(starting.Keywords, QStringLiteral("harbour, boats, dusk")) << c.what;
        }
        // Every case but the directory one must yield a null thumbnail.
        EXPECT_EQ(thumbnail.isNull(), !c.keepsThumbnail) << c.what;
    }
}

TEST(EmbeddedIptc, MissingFilesAndFoldersGiveNothing) {
    const TempDir dir;
    // A folder named like a JPEG passes the name check, so the readers must cope with it as a file
    // they cannot read.
    QDir(dir.path()).mkdir(QStringLiteral("folder.jpg"));
    for (const QString& path : {dir.filePath(QStringLiteral("missing.jpg")),
                                dir.filePath(QStringLiteral("folder.jpg"))}) {
        EXPECT_FALSE(ReadEmbeddedIptc(path).Found) << path.toStdString();
        EXPECT_TRUE(ReadExifThumbnail(path).isNull()) << path.toStdString();
    }
}

TEST(IptcKeywordCleaning, NulsGoAndCommasGetOneBlank) {
    const QChar nul(u'\0');
    struct Case {
        QString raw;
        QString cleaned;
    };
    // NULs are dropped and each comma is followed by exactly one blank, with blanks after it
    // removed; blanks before a comma, tabs, leading blanks and empty keywords stay, and nothing is
    // trimmed.
    const Case cases[] = {
        {QStringLiteral("sky,sea,  sun"), QStringLiteral("sky, sea, sun")},
        {QStringLiteral("sea%1%1,sky%1").arg(nul), QStringLiteral("sea, sky")},
        {QStringLiteral("a ,b"), QStringLiteral("a , b")},
        {QStringLiteral("a,\tb"), QStringLiteral("a, \tb")},  // only blanks are folded
        {QStringLiteral(" a,"), QStringLiteral(" a, ")},      // not trimmed
        {QStringLiteral("a,,b"), QStringLiteral("a, , b")},
        {QString(), QString()},
    };
    for (const auto& [raw, cleaned] : cases) {
        EXPECT_EQ(CleanIptcKeywords(raw), cleaned);
    }
}

TEST(ExifThumbnail, OnlyAJpegThumbnailIsDecoded) {
    const TempDir dir;
    const QByteArray thumbnail = JpegBuilder::smallJpeg(32, 24, Qt::red);

    struct Case {
        const char* what;
        QByteArray jpeg;
    };
    const Case present[] = {
        {"thumbnail as encoded", JpegBuilder().exifJpegThumbnail(thumbnail).build()},
        {"bytes before its start-of-image marker",
         JpegBuilder().exifJpegThumbnail(QByteArray("\0\0pad", 5) + thumbnail).build()},
    };
    for (const auto& [what, jpeg] : present) {
        const QImage decoded = ReadExifThumbnail(dir.write(QStringLiteral("with.jpg"), jpeg));
        ASSERT_FALSE(decoded.isNull()) << what;
        EXPECT_EQ(decoded.size(), QSize(32, 24)) << what;
        // The thumbnail is red, so its centre pixel's red exceeds 200 despite JPEG loss.
        EXPECT_GT(qRed(decoded.pixel(16, 12)), 200) << what;
    }

    QByteArray garbage = thumbnail;
    // Keeps the first and last four bytes and overwrites everything between with 0x55, so the data
    // still opens with the start-of-image marker but no longer decodes.
    garbage.replace(4, garbage.size() - 8, QByteArray(garbage.size() - 8, '\x55'));
    // Only a JPEG thumbnail that decodes counts; an uncompressed one, a bare start and end marker
    // pair, or bytes that fail to decode all give a null image.
    const Case absent[] = {
        {"uncompressed thumbnail", JpegBuilder().exifUncompressedThumbnail(8, 6).build()},
        {"EXIF without thumbnail", JpegBuilder().exifWithoutThumbnail().build()},
        {"no EXIF", harbourJpeg()},
        {"thumbnail too small to be a picture",
         JpegBuilder().exifJpegThumbnail(QByteArray("\xff\xd8\xff\xd9", 4)).build()},
        {"thumbnail bytes that do not decode", JpegBuilder().exifJpegThumbnail(garbage).build()},
    };
    for (const auto& [what, jpeg] : absent) {
        EXPECT_TRUE(ReadExifThumbnail(dir.write(QStringLiteral("without.jpg"), jpeg)).isNull())
            << what;
    }
}

// The fixture above still makes this library throw a standard exception, not one of its own.
TEST(ExifThumbnail, TheThrowingMakerNoteThrowsAStandardException) {
    // Drops the six-byte "Exif\0\0" header, because ExifParser::decode takes the TIFF data from
    // its byte-order mark on.
    const QByteArray tiff = exifWithOverflowingCanonAfInfo().mid(6);
    Exiv2::ExifData exif;
    EXPECT_THROW(Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(tiff.data()),
                                           static_cast<std::uint32_t>(tiff.size())),
                 std::out_of_range);
}

// The library's XMP parser registers every namespace it has not seen in a table of the process
// that is never freed: reading a thumbnail must not run it, wherever the packet sits.
TEST(ExifThumbnail, XmpPacketsAreNotParsed) {
    const QByteArray thumbnail = JpegBuilder::smallJpeg(32, 24, Qt::red);
    struct Case {
        const char* what;
        std::string namespaceUri;
        QByteArray (*jpeg)(const QByteArray& thumbnail, const QByteArray& packet);
        bool thumbnail;
    };
    // The packet is placed as its own segment after or before the EXIF block, or inside IFD0 of an
    // EXIF block without a thumbnail, in both byte orders; only the segment cases have a thumbnail
    // to find.
    const Case cases[] = {
        {"an XMP segment after the EXIF block", "http://example.invalid/ns/segment/",
         [](const QByteArray& thumbnail, const QByteArray& packet) {
             return JpegBuilder()
                 .exifJpegThumbnail(thumbnail)
                 .segment(kApp1, JpegBuilder::xmpPayload(packet))
                 .build();
         },
         true},
        {"an XMP segment before the EXIF block", "http://example.invalid/ns/first/",
         [](const QByteArray& thumbnail, const QByteArray& packet) {
             QByteArray jpeg = JpegBuilder().exifJpegThumbnail(thumbnail).build();
             // Inserted at offset 2, right after the start-of-image marker, so the XMP segment
             // comes before the EXIF segment.
             return jpeg.insert(2,
                                JpegBuilder::segmentBytes(kApp1, JpegBuilder::xmpPayload(packet)));
         },
         true},
        {"a packet in the EXIF block, little-endian", "http://example.invalid/ns/ifd0-ii/",
         [](const QByteArray&, const QByteArray& packet) {
             return JpegBuilder().segment(kApp1, exifWithXmpPacket(true, packet)).build();
         },
         false},
        {"a packet in the EXIF block, big-endian", "http://example.invalid/ns/ifd0-mm/",
         [](const QByteArray&, const QByteArray& packet) {
             return JpegBuilder().segment(kApp1, exifWithXmpPacket(false, packet)).build();
         },
         false},
    };
    const TempDir dir;
    for (const Case& c : cases) {
        // Each URI must be unknown beforehand, so the check after the read can tell whether this
        // file's packet was parsed.
        ASSERT_EQ(Exiv2::XmpProperties::prefix(c.namespaceUri), "") << c.what;
        const QByteArray jpeg = c.jpeg(thumbnail, xmpPacket(c.namespaceUri, "pttest"));
        // Confirms the namespace really lies in the file; otherwise an unregistered URI would
        // prove nothing.
        ASSERT_TRUE(jpeg.contains(c.namespaceUri.c_str())) << c.what;
        const QImage decoded = ReadExifThumbnail(dir.write(QStringLiteral("xmp.jpg"), jpeg));
        EXPECT_EQ(decoded.isNull(), !c.thumbnail) << c.what;
        // Still unregistered: the thumbnail reader parsed none of the packets.
        EXPECT_EQ(Exiv2::XmpProperties::prefix(c.namespaceUri), "") << c.what;
    }
}

}  // namespace
