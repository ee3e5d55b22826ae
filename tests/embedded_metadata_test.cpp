#include "embedded_metadata.h"
#include "jpeg_builder.h"
#include "temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>

namespace {

constexpr int kEnvelope = 1;
constexpr int kApplication = 2;
constexpr int kCharacterSet = 90;
constexpr int kKeywords = 25;
constexpr int kCaption = 120;
constexpr unsigned char kComment = 0xFE;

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
    const TempDir dir;
    for (const Case& c : cases) {
        const QString path = dir.write(QStringLiteral("picture.jpg"), c.jpeg);
        const TEmbeddedIptc iptc = ReadEmbeddedIptc(path);
        EXPECT_EQ(iptc.Found, c.found) << c.what;
        EXPECT_EQ(iptc.Caption, c.caption) << c.what;
        EXPECT_EQ(iptc.Keywords, c.keywords) << c.what;
    }
}

TEST(EmbeddedIptc, OnlyJpegFileNamesAreRead) {
    struct Case {
        const char* name;
        bool read;
    };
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
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    FILE* capture = std::tmpfile();
    ::dup2(::fileno(capture), STDERR_FILENO);
    call();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::rewind(capture);
    QByteArray written;
    char buffer[256];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, capture)) {
        written.append(buffer, static_cast<qsizetype>(n));
    }
    std::fclose(capture);
    return written;
}

TEST(EmbeddedIptc, DamagedFilesNeitherThrowNorTalk) {
    const QByteArray good = harbourJpeg();
    const qsizetype iptcAt = good.indexOf("Photoshop 3.0");
    ASSERT_GT(iptcAt, 0);
    const qsizetype pictureAt = good.indexOf("\xff\xda");  // start of scan
    ASSERT_GT(pictureAt, iptcAt);

    QByteArray hugeIptcLength = good;
    hugeIptcLength[iptcAt - 2] = '\xff';  // the segment claims more bytes than the file has
    hugeIptcLength[iptcAt - 1] = '\xf0';
    QByteArray overlongDataset = good;  // the caption claims far more bytes than it has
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
    const qsizetype commentAt = commented.indexOf("\xff\xfe");
    ASSERT_GT(commentAt, commented.indexOf("Photoshop 3.0"));
    QByteArray overlongComment = commented;  // the comment claims more bytes than the file has
    overlongComment[commentAt + 2] = '\x7f';
    QByteArray brokenThumbnailDirectory =
        JpegBuilder().exifJpegThumbnail(JpegBuilder::smallJpeg(8, 8, Qt::red)).build();
    brokenThumbnailDirectory.replace(QByteArray("\x03\x01\x03\x00", 4),
                                     QByteArray("\x03\x01\x63\x00", 4));

    struct Case {
        const char* what;
        QByteArray bytes;
        bool keepsIptc;
        bool keepsThumbnail = false;
    };
    const Case cases[] = {
        {"cut inside the compressed picture", good.left(pictureAt + 20), true},
        {"cut inside a segment after the IPTC block", commented.left(commentAt + 20), true},
        {"cut right after the IPTC block", commented.left(commentAt), true},
        {"a segment after the IPTC block longer than the file", overlongComment, true},
        {"cut inside the IPTC block", good.left(iptcAt + 30), false},
        {"IPTC segment longer than the file", hugeIptcLength, false},
        {"a dataset longer than its block", overlongDataset, false},
        {"a thumbnail entry of an unknown type", brokenThumbnailDirectory, false, true},
        {"only a start-of-image marker", QByteArray("\xff\xd8", 2), false},
        {"not a JPEG at all", QByteArray("GIF89a and more bytes"), false},
        {"empty file", QByteArray(), false},
    };
    const TempDir dir;
    for (const Case& c : cases) {
        const QString path = dir.write(QStringLiteral("damaged.jpg"), c.bytes);
        TEmbeddedIptc iptc;
        QImage thumbnail;
        const QByteArray talk = standardErrorOf([&] {
            EXPECT_NO_THROW(iptc = ReadEmbeddedIptc(path)) << c.what;
            EXPECT_NO_THROW(thumbnail = ReadExifThumbnail(path)) << c.what;
        });
        EXPECT_TRUE(talk.isEmpty()) << c.what << " printed: " << talk.toStdString();
        if (c.keepsIptc) {
            EXPECT_TRUE(iptc.Found) << c.what;
            EXPECT_EQ(iptc.Caption, QStringLiteral("Harbour at dusk")) << c.what;
            EXPECT_EQ(iptc.Keywords, QStringLiteral("harbour,boats,dusk")) << c.what;
        }
        EXPECT_EQ(thumbnail.isNull(), !c.keepsThumbnail) << c.what;
    }
}

TEST(EmbeddedIptc, MissingFilesAndFoldersGiveNothing) {
    const TempDir dir;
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
        EXPECT_GT(qRed(decoded.pixel(16, 12)), 200) << what;
    }

    QByteArray garbage = thumbnail;
    garbage.replace(4, garbage.size() - 8, QByteArray(garbage.size() - 8, '\x55'));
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

}  // namespace
