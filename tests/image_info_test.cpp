/*
 * Tests TPTImageInfo records against a FakeRecordHost, which owns a SQLite store in a temporary
 * folder, fake list rows, a clock and scripted answers to questions, using JPEG files built with
 * IPTC, XMP and comment segments. Loading a file merges its embedded texts with the values stored
 * under the MD5 hash of its contents, so copies of one picture share a stored row, and saving
 * writes back under that hash. Other tests cover text normalising, completeness, the cells and
 * icon a row shows for each upload state, OLE date and price formatting by locale, and store
 * failures that ask whether to send a bug report. TRecordSaveBatch saves several records in one
 * transaction and puts every record back when a save or the commit fails.
 */
#include "image_info_un.h"
#include "jpeg_builder.h"
#include "md5.h"
#include "ole_date.h"
#include "record_host_fake.h"
#include "record_text.h"
#include "settled_files.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// IPTC record 2 holds the application datasets: 25 is a keyword, 120 the caption.
constexpr int kApplication = 2;
constexpr int kKeywords = 25;
constexpr int kCaption = 120;
// Index of the upload-result cell among the seven cells a row shows.
constexpr int kUploadResultCell = 6;
// The question asked each time the store cannot be accessed; tests compare host.Questions with it.
const QString kStoreQuestion = QStringLiteral(
    "Error accessing file information database.\n\nDo you want to send a bug report about this "
    "issue?");

// The caption goes in once and each keyword as its own dataset; loading joins the keywords with ",
// ".
QByteArray jpegWithIptc(const QByteArray& caption, const QList<QByteArray>& keywords) {
    JpegBuilder builder;
    builder.iptc(kApplication, kCaption, caption);
    for (const QByteArray& keyword : keywords) {
        builder.iptc(kApplication, kKeywords, keyword);
    }
    return builder.build();
}

// Short date, a space, then short time in the default locale, the form the upload-result cell
// uses.
QString formatted(const QDateTime& dateTime) {
    const QLocale locale;
    return locale.toString(dateTime.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(dateTime.time(), QLocale::ShortFormat);
}

class ImageRecordTest : public testing::Test {
  protected:
    // Some tests switch the default locale to German; putting it back keeps later tests on the C
    // locale.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // Every call writes the same bytes, so two files made by it share one content hash and
    // therefore one stored row.
    QString harbour(const QString& name = QStringLiteral("harbour.jpg")) {
        return dir.write(name, jpegWithIptc("Harbour at dusk", {"harbour", "boats", "dusk"}));
    }

    // Stores information for the file's contents, as an earlier save would have.
    void storeFor(const QString& path, const TImageValues& values) {
        // A record with no row, used only to write a row into the store.
        TPTImageInfo record(host, nullptr);
        record.FileName = path;
        record.Description = values.Description;
        record.Keywords = values.Keywords;
        record.Price = values.Price;
        record.AllowResized = values.AllowResized;
        record.ReleaseOption = values.ReleaseOption;
        record.UploadDate = values.UploadDate;
        record.UploadResult = values.UploadResult;
        record.SaveInformation();
    }

    int rowCount() {
        SqliteStatement count(host.Store().Database().handle(),
                              QStringLiteral("SELECT count(*) FROM images"));
        count.step();
        return static_cast<int>(count.columnInt64(0));
    }

    // With the table gone, every later query on it fails, which drives the failed-save paths.
    void breakStore() { host.Store().Database().exec(QStringLiteral("DROP TABLE images")); }

    TempDir dir;
    // The host keeps its store inside dir, so dir must be constructed first.
    FakeRecordHost host{dir};
};

TEST_F(ImageRecordTest, LoadingTakesStoredValuesOverIptcOnlyWhenNotEmpty) {
    struct Case {
        const char* what;
        std::optional<TImageValues> stored;
        QString description;
        QString keywords;
        double price;
        std::uint8_t allowResized;
        std::int32_t releaseOption;
    };
    // Three stored rows: full values, the same with empty texts and AllowResized 2, and the same
    // with only keywords empty and AllowResized 0.
    TImageValues full;
    full.Description = QStringLiteral("Old harbour");
    full.Keywords = QStringLiteral("old, harbour");
    full.Price = 25;
    full.AllowResized = 1;
    full.ReleaseOption = 3;
    TImageValues emptyTexts = full;
    emptyTexts.Description.clear();
    emptyTexts.Keywords.clear();
    emptyTexts.AllowResized = 2;
    TImageValues onlyDescription = full;
    onlyDescription.Keywords.clear();
    onlyDescription.AllowResized = 0;

    // Price, resize and release always come from the stored row when there is one; a text comes
    // from it only when it is not empty. Without a row, all three numbers are 0.
    const Case cases[] = {
        {"no stored row", std::nullopt, QStringLiteral("Harbour at dusk"),
         QStringLiteral("harbour, boats, dusk"), 0, 0, 0},
        {"stored texts win", full, QStringLiteral("Old harbour"), QStringLiteral("old, harbour"),
         25, 1, 3},
        {"empty stored texts keep IPTC", emptyTexts, QStringLiteral("Harbour at dusk"),
         QStringLiteral("harbour, boats, dusk"), 25, 2, 3},
        {"stored description, empty keywords", onlyDescription, QStringLiteral("Old harbour"),
         QStringLiteral("harbour, boats, dusk"), 25, 0, 3},
    };
    int fileNumber = 0;
    for (const Case& c : cases) {
        // Each case its own contents, so each has its own stored row.
        ++fileNumber;
        const QString path = dir.write(QStringLiteral("case%1.jpg").arg(fileNumber),
                                       JpegBuilder()
                                           .iptc(kApplication, kCaption, "Harbour at dusk")
                                           .iptc(kApplication, kKeywords, "harbour")
                                           .iptc(kApplication, kKeywords, "boats")
                                           .iptc(kApplication, kKeywords, "dusk")
                                           .iptc(kApplication, 5, QByteArray::number(fileNumber))
                                           .build());
        if (c.stored) {
            storeFor(path, *c.stored);
        }
        const TPTImageInfo& record = host.add(path);
        EXPECT_EQ(record.Description, c.description) << c.what;
        EXPECT_EQ(record.Keywords, c.keywords) << c.what;
        EXPECT_EQ(record.Price, c.price) << c.what;
        EXPECT_EQ(record.AllowResized, c.allowResized) << c.what;
        EXPECT_EQ(record.ReleaseOption, c.releaseOption) << c.what;
    }
}

TEST_F(ImageRecordTest, XmpStartsWhatIptcLeavesEmptyAndStoredTextsStillWin) {
    // The second keyword entry holds a comma, so it splits in two and its double space is dropped,
    // giving "Zürich, night, lights".
    const QByteArray packet = JpegBuilder::xmpPacket(
        {{QStringLiteral("x-default"), QStringLiteral("Z\u00fcrich at night")}},
        {QStringLiteral("Z\u00fcrich"), QStringLiteral("night,  lights")});
    TImageValues storedTexts;
    storedTexts.Description = QStringLiteral("Old town");
    storedTexts.Keywords = QStringLiteral("old, town");
    // Only the price is stored; the empty texts let the XMP values through.
    TImageValues storedEmptyTexts;
    storedEmptyTexts.Price = 25;

    struct Case {
        const char* what;
        bool iptcCaption;
        std::optional<TImageValues> stored;
        QString description;
        QString keywords;
    };
    const Case cases[] = {
        {"XMP only", false, std::nullopt, QStringLiteral("Z\u00fcrich at night"),
         QStringLiteral("Z\u00fcrich, night, lights")},
        {"an IPTC caption wins over the XMP description", true, std::nullopt,
         QStringLiteral("Harbour at dusk"), QStringLiteral("Z\u00fcrich, night, lights")},
        {"stored texts win over XMP", false, storedTexts, QStringLiteral("Old town"),
         QStringLiteral("old, town")},
        {"empty stored texts keep XMP", false, storedEmptyTexts,
         QStringLiteral("Z\u00fcrich at night"), QStringLiteral("Z\u00fcrich, night, lights")},
    };
    int fileNumber = 0;
    for (const Case& c : cases) {
        // Each case its own contents, so each has its own stored row.
        ++fileNumber;
        JpegBuilder builder;
        // A comment segment (marker 0xFE) carrying the case number keeps the hashes apart.
        builder.xmp(packet).segment(0xFE, QByteArray::number(fileNumber));
        if (c.iptcCaption) {
            builder.iptc(kApplication, kCaption, "Harbour at dusk");
        }
        const QString path =
            dir.write(QStringLiteral("xmp%1.jpg").arg(fileNumber), builder.build());
        if (c.stored) {
            storeFor(path, *c.stored);
        }
        const TPTImageInfo& record = host.add(path);
        EXPECT_EQ(record.Description, c.description) << c.what;
        EXPECT_EQ(record.Keywords, c.keywords) << c.what;
    }
}

TEST_F(ImageRecordTest, AStoredNotSpecifiedResizeComesBackAsNotSpecified) {
    const QString path = harbour();
    storeFor(path, {});
    // Forces a stored value that no valid resize choice uses; loading it gives 0.
    host.Store().Database().exec(QStringLiteral("UPDATE images SET allow_resized = -1"));
    EXPECT_EQ(host.add(path).AllowResized, 0);
}

TEST_F(ImageRecordTest, LoadingAMissingFileChangesNothing) {
    TPTImageInfo record(host, nullptr);
    record.Description = QStringLiteral("kept");
    record.Price = 3;
    // The file does not exist, so nothing is loaded and the fields set above stay.
    record.SetFileName(dir.filePath(QStringLiteral("missing.jpg")));
    EXPECT_EQ(record.Description, QStringLiteral("kept"));
    EXPECT_EQ(record.Price, 3);
}

TEST_F(ImageRecordTest, SettingTheSameNameDoesNotReloadButAnotherCaseDoes) {
    const QString lower = harbour(QStringLiteral("photo.jpg"));
    const QString upper = harbour(QStringLiteral("PHOTO.jpg"));
    TPTImageInfo& record = host.add(lower);
    record.Description = QStringLiteral("edited, not saved");

    // The same name leaves the unsaved edit alone; a name differing only in case reloads from the
    // file, so names are compared case-sensitively.
    record.SetFileName(lower);
    EXPECT_EQ(record.Description, QStringLiteral("edited, not saved"));
    record.SetFileName(upper);
    EXPECT_EQ(record.Description, QStringLiteral("Harbour at dusk"));
}

TEST_F(ImageRecordTest, CopiesOfOnePictureShareTheirRow) {
    // Both files have the same bytes, so they hash alike and share one stored row.
    const QString original = harbour(QStringLiteral("a/harbour.jpg"));
    const QString copy = harbour(QStringLiteral("b/renamed.jpg"));
    TPTImageInfo& first = host.add(original);
    first.SetDescription(QStringLiteral("children's harbour"));
    first.SetPrice(12.5);
    first.SaveInformation();
    first.SaveInformation();
    EXPECT_EQ(rowCount(), 1) << "saving twice inserts once, then updates";

    TPTImageInfo& second = host.add(copy);
    // The copy picks up what was saved for the original.
    EXPECT_EQ(second.Description, QStringLiteral("children's harbour"));
    EXPECT_EQ(second.Price, 12.5);
    second.SaveInformation();
    EXPECT_EQ(rowCount(), 1);

    SqliteStatement filename(host.Store().Database().handle(),
                             QStringLiteral("SELECT filename FROM images"));
    ASSERT_TRUE(filename.step());
    // Saving the copy rewrote the row's filename to the copy's path.
    EXPECT_EQ(filename.columnText(0), copy);
}

TEST_F(ImageRecordTest, SavingReadsThePictureAgainOnlyWhenItChanged) {
    // With this in scope the hash taken when the file was added is reused at save; the next test
    // runs without it and reads the file again.
    const FreshFilesSettled settled;
    const QString path = harbour();
    TPTImageInfo& record = host.add(path);
    const std::uint64_t readsAfterAdding = FilesDigested();
    record.SetPrice(5);
    record.SaveInformation();
    EXPECT_EQ(FilesDigested(), readsAfterAdding) << "the hash taken when it was added holds";

    // Edited in place with its modification time put back (exiftool -P): read again, and the
    // information saved under the new contents.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    ::usleep(20'000);
    const QByteArray edited = jpegWithIptc("Harbour at DUSK", {"harbour", "boats", "dusk"});
    dir.write(QStringLiteral("harbour.jpg"), edited);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    record.SetPrice(7);
    record.SaveInformation();
    EXPECT_EQ(FilesDigested(), readsAfterAdding + 1);
    // The store is keyed by the upper-case hex MD5 of the file's bytes, here the edited bytes.
    const auto stored = host.Store().FindByHash(
        DigestToHex(MD5Buffer(edited.constData(), static_cast<std::size_t>(edited.size())))
            .toUpper());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->Price, 7);
}

TEST_F(ImageRecordTest, SavingReadsAPictureChangedJustNowAgain) {
    // Another write within the file system's time resolution might leave no trace in its
    // identity: only a settled file is trusted to be as it was read.
    const QString path = harbour();
    TPTImageInfo& record = host.add(path);
    const std::uint64_t readsAfterAdding = FilesDigested();
    record.SetPrice(5);
    record.SaveInformation();
    EXPECT_EQ(FilesDigested(), readsAfterAdding + 1);
}

TEST_F(ImageRecordTest, WithoutAFileOrARowNothingHappens) {
    // A record with neither a row nor a file: saving, redrawing and saving against a missing file
    // store nothing, process no events, give a FileDate of 0 and no thumbnail.
    TPTImageInfo record(host, nullptr);
    record.SetDescription(QStringLiteral("x"));
    record.SaveInformation();
    record.RefreshRow();
    record.FileName = dir.filePath(QStringLiteral("gone.jpg"));
    record.SaveInformation();
    EXPECT_EQ(rowCount(), 0);
    EXPECT_EQ(host.EventsProcessed, 0);
    EXPECT_EQ(record.FileDate(), 0);
    EXPECT_TRUE(record.GetExifThumbnail().isNull());
}

TEST_F(ImageRecordTest, EditedTextsAreTrimmedAndKeywordsNormalised) {
    struct Case {
        QString typed;
        QString description;
        QString keywords;
    };
    // Descriptions are only trimmed at the ends. Keywords also collapse the whitespace after
    // commas to one space and drop empty pieces between commas, so "a,,,\t\r\n b,c" gives "a, b,
    // c", while the outer commas of ",a," stay and a space before a comma is kept. Control
    // characters such as \x01 are trimmed too.
    const Case cases[] = {
        {QStringLiteral("  x  "), QStringLiteral("x"), QStringLiteral("x")},
        {QStringLiteral("a,,b"), QStringLiteral("a,,b"), QStringLiteral("a, b")},
        {QStringLiteral(",a,"), QStringLiteral(",a,"), QStringLiteral(", a,")},
        {QStringLiteral("sky,sea ,  sun"), QStringLiteral("sky,sea ,  sun"),
         QStringLiteral("sky, sea , sun")},
        {QStringLiteral("a,\nb"), QStringLiteral("a,\nb"), QStringLiteral("a, b")},
        {QStringLiteral("a,,,\t\r\n b,c"), QStringLiteral("a,,,\t\r\n b,c"),
         QStringLiteral("a, b, c")},
        {QStringLiteral("\t\x01 y \r\n"), QStringLiteral("y"), QStringLiteral("y")},
    };
    TPTImageInfo record(host, nullptr);
    for (const auto& [typed, description, keywords] : cases) {
        record.SetDescription(typed);
        record.SetKeywords(typed);
        EXPECT_EQ(record.Description, description);
        EXPECT_EQ(record.Keywords, keywords);
    }
}

TEST_F(ImageRecordTest, CompletenessNeedsTextPriceResizeAndRelease) {
    struct Case {
        QString description, keywords;
        double price;
        std::uint8_t allowResized;
        std::int32_t releaseOption;
        bool complete;
    };
    const QString x = QStringLiteral("x");
    // Complete needs a description or keywords, a price other than 0 (-5 passes), a resize choice
    // other than 0 and a release option above 0 (0 and -1 fail).
    const Case cases[] = {
        {x, {}, 1, 1, 1, true},  {{}, x, 1, 2, 3, true},   {{}, {}, 1, 1, 1, false},
        {x, {}, 0, 1, 1, false}, {x, {}, -5, 1, 1, true},  {x, {}, 1, 0, 1, false},
        {x, {}, 1, 1, 0, false}, {x, {}, 1, 1, -1, false},
    };
    TPTImageInfo record(host, nullptr);
    for (const Case& c : cases) {
        record.Description = c.description;
        record.Keywords = c.keywords;
        record.Price = c.price;
        record.AllowResized = c.allowResized;
        record.ReleaseOption = c.releaseOption;
        EXPECT_EQ(record.IsComplete(), c.complete)
            << c.description.toStdString() << "|" << c.keywords.toStdString() << " " << c.price
            << " " << int(c.allowResized) << " " << c.releaseOption;
    }
}

TEST_F(ImageRecordTest, RowShowsTheRecordsFields) {
    struct Case {
        double price;
        std::uint8_t allowResized;
        std::int32_t releaseOption;
        QString priceCell, resizeCell, releaseCell;
    };
    // The price shows two decimals only when above 0, rounded as 3.14159 to 3.14; resize 1 shows
    // Yes, any other nonzero value No, and 0 nothing. Release 1 and 3 map to texts, while 0, 2 and
    // -1 show nothing.
    const Case cases[] = {
        {12.5, 1, 1, QStringLiteral("12.50"), QStringLiteral("Yes"),
         QStringLiteral("Required and is available")},
        {3.14159, 2, 3, QStringLiteral("3.14"), QStringLiteral("No"),
         QStringLiteral("Not required")},
        {0, 0, 0, {}, {}, {}},
        {-5, 7, 2, {}, QStringLiteral("No"), {}},
        {1234.5, 1, -1, QStringLiteral("1234.50"), QStringLiteral("Yes"), {}},
    };
    TPTImageInfo& record = host.add(harbour());
    FakeRow* row = host.rowOf(record);
    for (const Case& c : cases) {
        record.Description = QStringLiteral("desc");
        record.Keywords = QStringLiteral("k1, k2");
        record.Price = c.price;
        record.AllowResized = c.allowResized;
        record.ReleaseOption = c.releaseOption;
        record.RefreshRow();
        EXPECT_EQ(row->Cells, QStringList({QStringLiteral("harbour.jpg"), QStringLiteral("desc"),
                                           QStringLiteral("k1, k2"), c.priceCell, c.resizeCell,
                                           c.releaseCell, QStringLiteral("Not uploaded yet")}));
    }
    // Each redraw runs the pending events once.
    const int eventsBefore = host.EventsProcessed;
    record.RefreshRow();
    EXPECT_EQ(host.EventsProcessed, eventsBefore + 1)
        << "pending events run after a row is written";
}

TEST_F(ImageRecordTest, PriceCellUsesTheUsersDecimalSeparator) {
    // German uses a comma as decimal point and, here, no group separator: 1234.5 shows as 1234,50.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TPTImageInfo& record = host.add(harbour());
    record.Price = 1234.5;
    record.RefreshRow();
    EXPECT_EQ(host.rowOf(record)->Cells.value(3), QStringLiteral("1234,50"));
}

TEST_F(ImageRecordTest, UploadResultCellAndUploadedTest) {
    const QDateTime modified(QDate(2026, 5, 1), QTime(10, 0, 0));
    // OLE dates count days, so ±1 puts the upload a day before or after the file's modification.
    const double modifiedOle = ToOleDate(modified);
    const double before = modifiedOle - 1;
    const double after = modifiedOle + 1;
    struct Case {
        const char* what;
        bool uploading;
        QString result;
        double uploadDate;
        QString cell;
        bool uploaded;
        int icon;  // -2: not touched by the redraw
    };
    const QString on = formatted(FromOleDate(after));
    const QString onBefore = formatted(FromOleDate(before));
    // Icon -2 is put back before each redraw, so any other value shows the redraw set it; only
    // "modified since" sets -1. An upload at exactly the modification time shows the normal text
    // yet does not count as uploaded, and a result without a date is shown bare.
    const Case cases[] = {
        {"nothing yet", false, {}, 0, QStringLiteral("Not uploaded yet"), false, -2},
        {"outcome cleared, date kept",
         false,
         {},
         after,
         QStringLiteral("Not uploaded yet"),
         false,
         -2},
        {"uploaded", false, QStringLiteral("OK"), after, QStringLiteral("OK, uploaded on ") + on,
         true, -2},
        {"uploaded, lower case", false, QStringLiteral("ok"), after,
         QStringLiteral("ok, uploaded on ") + on, true, -2},
        {"failed", false, QStringLiteral("Error: refused"), after,
         QStringLiteral("Error: refused, uploaded on ") + on, false, -2},
        {"result without a date", false, QStringLiteral("OK"), 0, QStringLiteral("OK"), false, -2},
        {"modified since", false, QStringLiteral("OK"), before,
         QStringLiteral("Modified since last upload on ") + onBefore, false, -1},
        {"modified exactly at the upload", false, QStringLiteral("OK"), modifiedOle,
         QStringLiteral("OK, uploaded on ") + formatted(modified), false, -2},
        {"uploading", true, QStringLiteral("OK"), before, QStringLiteral("Uploading..."), false,
         -2},
    };
    const QString path = harbour();
    setModificationTime(path, modified);
    TPTImageInfo& record = host.add(path);
    FakeRow* row = host.rowOf(record);
    for (const Case& c : cases) {
        record.Uploading = c.uploading;
        record.UploadResult = c.result;
        record.UploadDate = c.uploadDate;
        row->Icon = -2;
        record.RefreshRow();
        EXPECT_EQ(row->Cells.value(kUploadResultCell), c.cell) << c.what;
        EXPECT_EQ(record.IsUploaded(), c.uploaded) << c.what;
        EXPECT_EQ(row->Icon, c.icon) << c.what;
    }
}

TEST_F(ImageRecordTest, AMissingFileWithOkCountsAsUploaded) {
    TPTImageInfo record(host, nullptr);
    // The file is missing, so there is no modification time to compare and an OK with a date
    // counts.
    record.FileName = dir.filePath(QStringLiteral("moved.jpg"));
    record.UploadResult = QStringLiteral("OK");
    record.UploadDate = 1;
    EXPECT_TRUE(record.IsUploaded());
}

TEST_F(ImageRecordTest, FileDateHasTwoSecondResolution) {
    const QString path = harbour();
    // 10:00:05.700 comes back as 10:00:04: the time is rounded down to an even second.
    setModificationTime(path, QDateTime(QDate(2026, 5, 1), QTime(10, 0, 5, 700)));
    TPTImageInfo record(host, nullptr);
    record.FileName = path;
    EXPECT_EQ(record.FileDate(), ToOleDate(QDateTime(QDate(2026, 5, 1), QTime(10, 0, 4))));
}

TEST(OleDate, ConvertsBothWays) {
    struct Case {
        QDateTime local;
        double ole;
    };
    // Day 0 is 1899-12-30 midnight; noon of the next day is 1.5, and 13:00 is 13/24 = 0.5416… of a
    // day.
    const Case cases[] = {
        {QDateTime(QDate(1899, 12, 30), QTime(0, 0)), 0},
        {QDateTime(QDate(1899, 12, 31), QTime(12, 0)), 1.5},
        {QDateTime(QDate(2006, 3, 14), QTime(13, 0)), 38790.541666666664},
        {QDateTime(QDate(2026, 12, 15), QTime(23, 59, 58)), 46371.99997685185},
    };
    for (const auto& [local, ole] : cases) {
        EXPECT_NEAR(ToOleDate(local), ole, 1e-9) << local.toString().toStdString();
        EXPECT_EQ(FromOleDate(ole), local) << ole;
    }
    // NaN, infinity and values far outside any date give an invalid date and an empty text.
    for (const double noDate : {std::nan(""), HUGE_VAL, 1e308, -1e308}) {
        EXPECT_FALSE(FromOleDate(noDate).isValid()) << noDate;
        EXPECT_EQ(FormatOleDate(noDate), QString()) << noDate;
    }
}

// Rows format their dates and prices with what the last call found out; a change of locale,
// of day, or of the sign of a zero price shows at once.
TEST(OleDate, DatesAndPricesFollowTheLocale) {
    struct Case {
        const char* locale;
        QDateTime local;
        double price;
    };
    // Consecutive cases change only the locale, the time of day, the day, or the sign of zero, so
    // a value held over from the previous call would show.
    const Case cases[] = {
        {"en_US", QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)), 3},
        {"en_US", QDateTime(QDate(2026, 3, 4), QTime(17, 8, 0)), 3},
        {"en_US", QDateTime(QDate(2026, 3, 5), QTime(17, 8, 0)), 0.0},
        {"de_DE", QDateTime(QDate(2026, 3, 5), QTime(17, 8, 0)), 0.0},
        {"de_DE", QDateTime(QDate(2026, 3, 5), QTime(17, 8, 0)), -0.0},
        {"fr_FR", QDateTime(QDate(1999, 12, 31), QTime(23, 59, 58)), 1234.5},
        {"en_US", QDateTime(QDate(1999, 12, 31), QTime(23, 59, 58)), 1234.5},
    };
    for (const auto& [name, local, price] : cases) {
        const QLocale locale{QLatin1String(name)};
        QLocale::setDefault(locale);
        const QString date = FormatOleDate(ToOleDate(local));
        const QString priceText = FormatPrice(price);
        // The locale goes back to C before comparing, so the expected texts use the case's locale
        // object and not the default.
        QLocale::setDefault(QLocale::c());
        EXPECT_EQ(date, locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                            locale.toString(local.time(), QLocale::ShortFormat))
            << name << " " << local.toString().toStdString();
        // asprintf keeps the sign of -0.0, so that case expects "-0,00".
        EXPECT_EQ(priceText,
                  QString::asprintf("%.2f", price).replace(QLatin1Char('.'), locale.decimalPoint()))
            << name << " " << price;
    }
}

TEST_F(ImageRecordTest, UploadStatesDriveTheStateIcon) {
    TPTImageInfo& record = host.add(harbour());
    FakeRow* row = host.rowOf(record);
    EXPECT_EQ(row->Icon, siNone);
    EXPECT_EQ(row->Record, &record);

    // Resetting queues the record; setting and clearing Uploading switches the icon to uploading
    // and back to none.
    record.ResetUploadState();
    EXPECT_EQ(row->Icon, siQueued);
    record.SetUploading(true);
    EXPECT_EQ(row->Icon, siUploading);
    EXPECT_EQ(row->Cells.value(kUploadResultCell), QStringLiteral("Uploading..."));
    record.SetUploading(false);
    EXPECT_EQ(row->Icon, siNone);

    // MarkFailed prefixes "Error: " to the message, clears Uploading and dates the result from the
    // host's clock.
    record.MarkFailed(QStringLiteral("Connection refused\r\nby peer"));
    EXPECT_EQ(row->Icon, siFailed);
    EXPECT_TRUE(record.Failed);
    EXPECT_FALSE(record.Uploading);
    EXPECT_EQ(record.UploadResult, QStringLiteral("Error: Connection refused\r\nby peer"));
    EXPECT_EQ(record.UploadDate, ToOleDate(host.Now.addSecs(2)));

    record.ResetUploadState();
    EXPECT_FALSE(record.Failed);
    EXPECT_EQ(row->Icon, siQueued);

    const auto stored = host.Store().FindByHash(ContentHash(record.FileName));
    ASSERT_TRUE(stored.has_value());
    // The stored result has its CR LF turned into a space, while the record keeps the text as
    // given.
    EXPECT_EQ(stored->UploadResult, QStringLiteral("Error: Connection refused by peer"));
    EXPECT_EQ(stored->UploadDate, record.UploadDate);
}

TEST_F(ImageRecordTest, MarkUploadedSavesOkAndRemovesRecordAndRow) {
    struct Case {
        const char* what;
        bool storeFails;
        std::optional<bool> answer;  // to the question about the failed save
        std::string questionFailure;
    };
    const Case cases[] = {
        {"saved", false, {}, {}},
        {"save failed, bug report wanted", true, true, {}},
        {"save failed, no bug report", true, false, {}},
        // The removal still happens, and the error goes on to the caller after it.
        {"save failed, and the question too", true, {}, "no box can be shown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own folder and host, so dropping the table does not touch the
        // fixture's store.
        TempDir otherDir;
        FakeRecordHost otherHost(otherDir);
        const QString path = otherDir.write(QStringLiteral("p.jpg"), jpegWithIptc("p", {}));
        TPTImageInfo* record = &otherHost.add(path);
        if (c.storeFails) {
            otherHost.Store().Database().exec(QStringLiteral("DROP TABLE images"));
        }
        if (c.answer) {
            otherHost.Answers.push_back(*c.answer);
        }
        otherHost.QuestionFailure = c.questionFailure;
        if (c.questionFailure.empty()) {
            EXPECT_NO_THROW(record->MarkUploaded());
        } else {
            try {
                record->MarkUploaded();
                ADD_FAILURE() << "the question's failure was lost";
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(error.what(), c.questionFailure);
            }
        }

        // In every case the record and its row are gone; the pointer is only compared, never
        // followed.
        EXPECT_FALSE(otherHost.holds(record));
        EXPECT_EQ(otherHost.Rows.size(), 0u);
        if (c.storeFails) {
            EXPECT_EQ(otherHost.Questions, QStringList{kStoreQuestion});
        } else {
            const auto stored = otherHost.Store().FindByHash(ContentHash(path));
            ASSERT_TRUE(stored.has_value());
            EXPECT_EQ(stored->UploadResult, QStringLiteral("OK"));
            EXPECT_EQ(stored->UploadDate, ToOleDate(otherHost.Now.addSecs(2)));
        }
    }
}

TEST_F(ImageRecordTest, AFailedSaveAsksAndFailsOnlyWhenABugReportIsWanted) {
    TPTImageInfo& record = host.add(harbour());
    breakStore();

    // Answering no keeps the save quiet; answering yes throws EImageStoreError naming the failed
    // query. The question is asked both times.
    host.Answers = {false};
    EXPECT_NO_THROW(record.SaveInformation());

    host.Answers = {true};
    try {
        record.SaveInformation();
        ADD_FAILURE() << "the save did not fail";
    } catch (const EImageStoreError& error) {
        EXPECT_TRUE(error.Message().startsWith(
            QStringLiteral("Error accessing image information database. Query: SELECT id FROM "
                           "images")))
            << error.Message().toStdString();
    }
    EXPECT_EQ(host.Questions, QStringList({kStoreQuestion, kStoreQuestion}));
}

TEST_F(ImageRecordTest, RecordingAFailureKeepsTheRecordWhenTheSaveFails) {
    TPTImageInfo& record = host.add(harbour());
    breakStore();
    host.Answers = {true};
    // The failed save returns false, yet the record stays and its row shows the new result; the
    // first 8 characters cover "Error: x".
    EXPECT_FALSE(record.SetUploadResult(QStringLiteral("Error: x")));
    EXPECT_TRUE(host.holds(&record));
    EXPECT_EQ(host.rowOf(record)->Cells.value(kUploadResultCell).left(8),
              QStringLiteral("Error: x"));
}

TEST_F(ImageRecordTest, AStoreFailureWhileLoadingReachesTheCaller) {
    const QString path = harbour();
    breakStore();
    // The row is attached before loading, so a cell written before the failure would show.
    FakeRow* row = host.Rows.append();
    TPTImageInfo record(host, row);
    EXPECT_THROW(record.SetFileName(path), ESqliteError);
    EXPECT_EQ(row->CellWrites, 0);
}

TEST_F(ImageRecordTest, WhileClosingRowsAreLeftAloneButOutcomesSaved) {
    TPTImageInfo& record = host.add(harbour());
    FakeRow* row = host.rowOf(record);
    const int cellWrites = row->CellWrites;
    const int iconWrites = row->IconWrites;
    // While the host is closing, rows are neither redrawn nor replaced, but outcomes are still
    // saved.
    host.Closing = true;

    record.MarkFailed(QStringLiteral("late"));
    record.RefreshRow();
    record.SetUploading(true);
    record.AttachRow(host.Rows.append());  // ignored while closing

    EXPECT_EQ(row->CellWrites, cellWrites);
    EXPECT_EQ(row->IconWrites, iconWrites);
    EXPECT_EQ(record.ListItem, row);
    EXPECT_EQ(host.Store().FindByHash(ContentHash(record.FileName))->UploadResult,
              QStringLiteral("Error: late"));

    // Detaching while closing forgets the row without deleting it.
    record.AttachRow(nullptr);
    EXPECT_EQ(record.ListItem, nullptr);
    EXPECT_TRUE(host.Rows.contains(row)) << "the row is only forgotten, the list clears itself";
}

TEST_F(ImageRecordTest, AttachingARowReplacesTheOldOne) {
    TPTImageInfo& record = host.add(harbour());
    FakeRow* first = host.rowOf(record);
    FakeRow* second = host.Rows.append();
    // Attaching a new row deletes the old one and draws the record into the new one.
    record.AttachRow(second);
    EXPECT_FALSE(host.Rows.contains(first));
    EXPECT_EQ(second->Record, &record);
    EXPECT_EQ(second->Icon, siNone);
    EXPECT_EQ(second->Cells.value(0), QStringLiteral("harbour.jpg"));

    record.AttachRow(second);  // the same row again stays
    EXPECT_TRUE(host.Rows.contains(second));

    second->FailOnDelete = true;
    FakeRow* third = host.Rows.append();
    // When the old row cannot be deleted, the record still moves to the new one.
    record.AttachRow(third);  // a row that cannot be deleted is let go
    EXPECT_EQ(record.ListItem, third);
}

TEST_F(ImageRecordTest, DestroyingTheRecordDeletesItsRowEvenWhileClosing) {
    // Remove deletes the record and its row whether or not the host is closing.
    for (const bool closing : {false, true}) {
        host.Closing = false;
        TPTImageInfo* record = &host.add(harbour());
        host.Closing = closing;
        record->Remove();
        EXPECT_FALSE(host.holds(record));
        EXPECT_EQ(host.Rows.size(), 0u);
    }
    host.Closing = false;
    TPTImageInfo& stubborn = host.add(harbour());
    host.rowOf(stubborn)->FailOnDelete = true;
    // A row that fails to delete does not make Remove throw.
    EXPECT_NO_THROW(stubborn.Remove());
}

TEST_F(ImageRecordTest, ReleaseOptionsMapOntoListIndexes) {
    const TPTImageInfo record(host, nullptr);
    EXPECT_EQ(record.ReleaseOptions, QStringList({QStringLiteral("Not specified"),
                                                  QStringLiteral("Required and is available"),
                                                  QStringLiteral("Not required")}));
    // Release values 0, 1 and 3 sit at list indexes 0, 1 and 2.
    const std::pair<std::int32_t, int> pairs[] = {{0, 0}, {1, 1}, {3, 2}};
    for (const auto& [option, index] : pairs) {
        EXPECT_EQ(ReleaseOptionToIndex(option), index);
        EXPECT_EQ(IndexToReleaseOption(index), option);
    }
}

// Saves of many records as one transaction.
class RecordBatchTest : public ImageRecordTest {
  protected:
    // Pictures of their own contents, each stored once with a price of 3.
    void SetUp() override {
        // Distinct captions give each picture its own hash and stored row.
        for (int i = 0; i < 3; ++i) {
            const QByteArray caption = "Picture " + QByteArray::number(i);
            TPTImageInfo& record =
                host.add(dir.write(QStringLiteral("p%1.jpg").arg(i), jpegWithIptc(caption, {"k"})));
            record.SetPrice(3);
            record.SaveInformation();
            records.push_back(&record);
        }
    }

    // The change of one Apply, saved in the batch.
    bool applyTo(TRecordSaveBatch& batch, TPTImageInfo& record) {
        // Remember is called before the edits; when the batch fails it puts back what was
        // remembered, as AFailureAsksOnceAndPutsEveryRecordBack checks.
        batch.Remember(record);
        record.SetDescription(QStringLiteral("Changed"));
        record.SetPrice(7.5);
        return batch.Save(record);
    }

    TImageValues storedFor(const TPTImageInfo& record) {
        return host.Store().FindByHash(ContentHash(record.FileName)).value_or(TImageValues{});
    }

    // Another connection's view: what the user's other programs would see.
    std::int64_t pricedElsewhere(double price) {
        // A second connection to the same database file sees only committed data.
        SqliteDatabase other(dir.filePath(QStringLiteral("imagedata.db")),
                             SqliteDatabase::OpenMode::ExistingOnly);
        SqliteStatement count(other.handle(),
                              QStringLiteral("SELECT count(*) FROM images WHERE price = ?1"));
        count.bind(1, price);
        count.step();
        return count.columnInt64(0);
    }

    std::vector<TPTImageInfo*> records;
};

TEST_F(RecordBatchTest, TheSavesAreWrittenTogetherAtTheCommit) {
    TRecordSaveBatch batch;
    for (TPTImageInfo* record : records) {
        ASSERT_TRUE(applyTo(batch, *record));
    }
    // Nothing from the batch shows on another connection before the commit.
    EXPECT_EQ(pricedElsewhere(7.5), 0) << "seen before the commit";
    EXPECT_TRUE(batch.Commit());
    EXPECT_EQ(pricedElsewhere(7.5), 3);
    EXPECT_EQ(pricedElsewhere(3), 0);
    EXPECT_TRUE(host.Questions.isEmpty());
}

// How a batch looks at its records' files: at each save, or ahead on a thread of its own,
// given the files in the order of the saves (with one never saved first) or in another order.
enum class TExamined { AtEachSave, AheadInOrder, AheadOutOfOrder };

class RecordBatchFilesTest : public RecordBatchTest,
                             public ::testing::WithParamInterface<TExamined> {};

INSTANTIATE_TEST_SUITE_P(Examined, RecordBatchFilesTest,
                         ::testing::Values(TExamined::AtEachSave, TExamined::AheadInOrder,
                                           TExamined::AheadOutOfOrder));

// Each save looks at its file as it is now: a file gone, or a folder in its place, is not
// saved, and a file written anew is saved under its new contents.
TEST_P(RecordBatchFilesTest, EachSaveTakesTheFileAsItIsNow) {
    // The files are new: their identities vouch for their contents at once, so that a hash
    // kept from before is what a careless save would use.
    struct TSettledAtOnce {
        // SettleNs is set to 0 for this test and put back when the guard is destroyed.
        std::int64_t Before = TFileIdentity::SettleNs.exchange(0);
        ~TSettledAtOnce() { TFileIdentity::SettleNs = Before; }
    } settledAtOnce;
    for (TPTImageInfo* record : records) {
        // These saves use the files as they are before the changes below.
        record->SaveInformation();
    }
    const QString gone = records[0]->FileName;
    const QString folder = records[1]->FileName;
    const QString rewritten = records[2]->FileName;
    // One file is deleted, one is replaced by a folder of the same name, and one is rewritten with
    // a longer caption, which changes its hash.
    ASSERT_TRUE(QFile::remove(gone));
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString oldHash = ContentHash(rewritten);
    dir.write(QStringLiteral("p2.jpg"), jpegWithIptc("Rewritten with a longer caption", {"k"}));
    ASSERT_NE(ContentHash(rewritten), oldHash);

    TRecordSaveBatch batch;
    switch (GetParam()) {
        case TExamined::AtEachSave:
            break;
        case TExamined::AheadInOrder:
            // Lists a file no record saves ahead of the three in save order.
            batch.ExamineAhead(
                {dir.filePath(QStringLiteral("never.jpg")), gone, folder, rewritten});
            break;
        case TExamined::AheadOutOfOrder:
            batch.ExamineAhead({rewritten, gone, folder});
            break;
    }
    for (TPTImageInfo* record : records) {
        // Every save reports success, even for the missing file and the folder.
        ASSERT_TRUE(applyTo(batch, *record));
    }
    EXPECT_TRUE(batch.Commit());
    // Only the rewritten picture was stored at 7.5, under its new hash; the row under its old hash
    // keeps the price 3.
    EXPECT_EQ(pricedElsewhere(7.5), 1);
    EXPECT_EQ(storedFor(*records[2]).Price, 7.5);
    EXPECT_EQ(host.Store().FindByHash(oldHash).value_or(TImageValues{}).Price, 3);
    EXPECT_TRUE(host.Questions.isEmpty());
}

// The undo history takes the hash a record was saved under during the change it records;
// a save before or after that change, or none, gives it nothing.
TEST_F(RecordBatchTest, ASaveNotesItsHashForTheChangeItIsPartOf) {
    TPTImageInfo& record = *records[0];
    // Each change gets its own number; HashSavedIn answers only for a save made inside the change
    // with that number.
    const std::uint64_t first = TPTImageInfo::BeginRecordedChange();
    TRecordSaveBatch batch;
    ASSERT_TRUE(applyTo(batch, record));
    ASSERT_TRUE(batch.Commit());
    TPTImageInfo::EndRecordedChange();
    EXPECT_EQ(record.HashSavedIn(first), ContentHash(record.FileName));
    EXPECT_EQ(records[1]->HashSavedIn(first), std::nullopt);

    const std::uint64_t second = TPTImageInfo::BeginRecordedChange();
    TPTImageInfo::EndRecordedChange();
    EXPECT_NE(second, first);
    EXPECT_EQ(record.HashSavedIn(second), std::nullopt);

    // Saved outside any recorded change.
    record.SaveInformation();
    // A save outside any change drops the note the record held for the first change, and 0 never
    // matches.
    EXPECT_EQ(record.HashSavedIn(first), std::nullopt);
    EXPECT_EQ(record.HashSavedIn(0), std::nullopt);
}

TEST_F(RecordBatchTest, AFailureAsksOnceAndPutsEveryRecordBack) {
    struct Case {
        const char* what;
        bool failAtCommit;  // else the last record's save fails
        bool bugReport;
        QString query;
    };
    // The expected query is the start of the statement that failed, as it appears in the reported
    // message.
    const Case cases[] = {
        {"a save fails, no report", false, false, {}},
        {"a save fails, report", false, true, QStringLiteral("UPDATE images SET")},
        {"the commit fails, no report", true, false, {}},
        {"the commit fails, report", true, true, QStringLiteral("COMMIT")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.Questions.clear();
        host.Answers = {c.bugReport};
        // A reader in the middle of a read keeps the commit from getting its lock.
        std::optional<SqliteDatabase> reader;
        std::optional<SqliteStatement> reading;
        if (c.failAtCommit) {
            // With no busy wait, the reader's open read transaction, held by a stepped statement,
            // makes the commit fail at once.
            host.Store().Database().setBusyTimeout(0);
            reader.emplace(dir.filePath(QStringLiteral("imagedata.db")),
                           SqliteDatabase::OpenMode::ExistingOnly);
            reader->exec(QStringLiteral("BEGIN"));
            reading.emplace(reader->handle(), QStringLiteral("SELECT price FROM images"));
            ASSERT_TRUE(reading->step());
        } else {
            // The trigger refuses the update of p2.jpg, so the last record's save fails.
            host.Store().Database().exec(
                QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON images "
                               "WHEN NEW.filename LIKE '%p2.jpg' "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        }

        std::optional<QString> reported;
        try {
            TRecordSaveBatch batch;
            bool saved = true;
            for (TPTImageInfo* record : records) {
                saved = applyTo(batch, *record);
                if (!saved) {
                    break;
                }
            }
            // When the trigger refuses, the last save returns false; in the commit case every save
            // succeeded.
            EXPECT_EQ(saved, c.failAtCommit);
            EXPECT_FALSE(batch.Commit());
        } catch (const EImageStoreError& error) {
            reported = error.Message();
        }

        // One question for the whole batch, whichever step failed.
        EXPECT_EQ(host.Questions, QStringList{kStoreQuestion});
        ASSERT_EQ(reported.has_value(), c.bugReport);
        if (reported) {
            EXPECT_TRUE(reported->startsWith(
                QStringLiteral("Error accessing image information database. Query: ") + c.query))
                << reported->toStdString();
        }
        // Every record is back to its caption and price of 3, in memory, in the store and in its
        // row's cells.
        for (std::size_t i = 0; i < records.size(); ++i) {
            const TPTImageInfo& record = *records[i];
            const QString caption = QStringLiteral("Picture %1").arg(i);
            EXPECT_EQ(record.Price, 3);
            EXPECT_EQ(record.Description, caption);
            EXPECT_EQ(storedFor(record).Price, 3);
            EXPECT_EQ(host.rowOf(record)->Cells.value(1), caption);
            EXPECT_EQ(host.rowOf(record)->Cells.value(3), FormatPrice(3));
        }
        if (!c.failAtCommit) {
            // The trigger is dropped so that the next case can save p2.jpg.
            host.Store().Database().exec(QStringLiteral("DROP TRIGGER refuse"));
        }
    }
}

TEST_F(RecordBatchTest, ASaveMadeBesideAFailedBatchIsKept) {
    // Only the batch's price change for p2.jpg is refused; other updates of that row go through.
    host.Store().Database().exec(
        QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON images "
                       "WHEN NEW.filename LIKE '%p2.jpg' AND NEW.price = 7.5 "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // One answer for the one question the failed batch asks.
    host.Answers = {false};
    TRecordSaveBatch batch;
    ASSERT_TRUE(applyTo(batch, *records[0]));
    // An upload outcome saved from the events that run between two records of the batch.
    EXPECT_FALSE(records[1]->SetUploadResult(QStringLiteral("Error: timed out")));
    ASSERT_FALSE(applyTo(batch, *records[2]));

    EXPECT_EQ(host.Questions, QStringList{kStoreQuestion});
    // The batch's earlier save is undone, in the store and in the record.
    EXPECT_EQ(storedFor(*records[0]).Price, 3);
    EXPECT_EQ(records[0]->Price, 3);
    // The upload result saved between the batch's saves stays, both stored and in the record.
    EXPECT_EQ(storedFor(*records[1]).UploadResult, QStringLiteral("Error: timed out"));
    EXPECT_EQ(records[1]->UploadResult, QStringLiteral("Error: timed out"));
    EXPECT_EQ(storedFor(*records[2]).Price, 3);
    EXPECT_EQ(records[2]->Price, 3);
}

}  // namespace
