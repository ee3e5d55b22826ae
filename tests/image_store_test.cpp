/*
 * Tests the image store against a real SQLite file. Each fixture opens a fresh store in a
 * temporary directory and drives it through InsertImageRow, UpdateImageRow, FindByHash and
 * FindIdByHash. It then reads the images table directly with SqliteStatement, so tests can check
 * both the stored form and what comes back. The cases cover text cleanup, rounding and coding of
 * numbers and choices, independence from the locale, numbers held as text, exact hash lookup,
 * waiting on another connection's lock, and refusing to open missing or foreign files.
 * Table-driven tests reuse one hash and empty the table after each case.
 */
#include "image_info_store.h"
#include "sqlite_db.h"
#include "store_fixture.h"

#include <QFileInfo>
#include <QLocale>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <thread>

namespace {

// Every table-driven case stores its row under this one key, which is why each loop ends by
// emptying the table.
const QString kHash = QStringLiteral("900150983CD24FB0D6963F7D28E17F72");

class ImageStoreTest : public testing::Test {
  protected:
    // The locale test sets the default locale to German; restoring C here keeps its decimal comma
    // from reaching later tests.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // Values as the database holds them, with their SQLite type.
    struct RawRow {
        QString filename, description, keywords, uploadResult;
        // These hold typeof() results, so tests can see whether a number was stored as real or as
        // text.
        QString priceType, uploadDateType;
        double price = 0, uploadDate = 0;
        std::int64_t releaseOption = 0, allowResized = 0;
    };

    // Reads a row straight from the table, bypassing the store's conversions. If no row matches,
    // it records a test failure and returns a default RawRow, so the calling test goes on with
    // failing expectations instead of crashing.
    RawRow rawRow(const QString& hash) {
        SqliteStatement select(
            store->Database().handle(),
            QStringLiteral("SELECT filename, description, keywords, upload_result, "
                           "typeof(price), price, typeof(upload_date), "
                           "upload_date, release_option, allow_resized "
                           "FROM images WHERE content_hash = ?1"));
        select.bind(1, hash);
        if (!select.step()) {
            ADD_FAILURE() << "no row for " << hash.toStdString();
            return {};
        }
        RawRow row;
        row.filename = select.columnText(0);
        row.description = select.columnText(1);
        row.keywords = select.columnText(2);
        row.uploadResult = select.columnText(3);
        row.priceType = select.columnText(4);
        row.price = select.columnDouble(5);
        row.uploadDateType = select.columnText(6);
        row.uploadDate = select.columnDouble(7);
        row.releaseOption = select.columnInt64(8);
        row.allowResized = select.columnInt64(9);
        return row;
    }

    // Counts every row whatever its hash, used to show that an update replaces a row rather than
    // adding one.
    int rowCount() {
        SqliteStatement count(store->Database().handle(),
                              QStringLiteral("SELECT count(*) FROM images"));
        count.step();
        return static_cast<int>(count.columnInt64(0));
    }

    // Runs SQL on the store's own connection, for setup and clearing the store's API cannot
    // express, such as two rows sharing a hash.
    void insertRaw(const QString& sql) { store->Database().exec(sql); }

    // Declared before store, so the directory exists when the store opens on it and is destroyed
    // only after the store.
    TempDir dir;
    std::unique_ptr<TImageInfoStore> store = openFreshStore(dir);
};

TEST_F(ImageStoreTest, TextsAreKeptAsTypedWithLineBreaksAsBlanks) {
    struct Case {
        QString typed;
        QString stored;
    };
    // Leading and trailing blanks are trimmed, and each CR, LF or CRLF becomes one blank, so an
    // empty line leaves two blanks: "one\n\ntwo" is stored as "one  two".
    const Case cases[] = {
        {QStringLiteral("children's"), QStringLiteral("children's")},
        {QStringLiteral("say \"cheese\""), QStringLiteral("say \"cheese\"")},
        {QStringLiteral("  padded\t "), QStringLiteral("padded")},
        {QStringLiteral("one\r\ntwo"), QStringLiteral("one two")},
        {QStringLiteral("one\rtwo\nthree"), QStringLiteral("one two three")},
        {QStringLiteral("one\n\ntwo"), QStringLiteral("one  two")},
        {QStringLiteral("caf\u00e9 \u65e5\u672c"), QStringLiteral("caf\u00e9 \u65e5\u672c")},
    };
    for (const auto& [typed, stored] : cases) {
        TImageValues values;
        // The file name with apostrophes must be stored verbatim, unlike the three text fields.
        values.FileName = QStringLiteral("/photos/o'brien's pier.jpg");
        values.Description = typed;
        values.Keywords = typed;
        values.UploadResult = typed;
        store->InsertImageRow(kHash, values);

        const RawRow raw = rawRow(kHash);
        EXPECT_EQ(raw.filename, values.FileName);
        EXPECT_EQ(raw.description, stored);
        EXPECT_EQ(raw.keywords, stored);
        EXPECT_EQ(raw.uploadResult, stored);

        const auto loaded = store->FindByHash(kHash);
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(loaded->Description, stored);
        EXPECT_EQ(loaded->Keywords, stored);
        // Clears the row so the next case's insert under the same hash is the only row rawRow can
        // read.
        insertRaw(QStringLiteral("DELETE FROM images"));
    }
}

TEST_F(ImageStoreTest, NumbersAndChoicesTakeTheirStoredFormsAndComeBack) {
    struct Case {
        double price;
        std::uint8_t allowResized;
        std::int32_t releaseOption;
        double uploadDate;
        double storedPrice;
        std::int64_t storedAllowResized;
        std::int64_t storedReleaseOption;
        double loadedPrice;
        std::uint8_t loadedAllowResized;
        std::int32_t loadedReleaseOption;
    };
    // 14 March 2006, 13:00
    const double march2006 = 38790.541666666664;
    // Price is rounded to two places, so 3.14159 is stored as 3.14 and 1234.999 as 1235.
    // AllowResized is written 1 as 1, 0 as -1 and any other value as 0, then read back 1 as 1, -1
    // as 0 and 0 as 2, so 7 returns as 2. A negative release option is stored and read as 0, and
    // the upload date is kept exactly.
    const Case cases[] = {
        {12.5, 1, 1, march2006, 12.5, 1, 1, 12.5, 1, 1},
        {0, 0, 0, 0, 0, -1, 0, 0, 0, 0},
        {3.14159, 2, 3, 1.5, 3.14, 0, 3, 3.14, 2, 3},
        {2.675, 2, -4, 0, 2.67, 0, 0, 2.67, 2, 0},  // 2.675 is 2.67499... in binary
        {-5, 7, 2, 0, -5, 0, 2, -5, 2, 2},
        {1234.999, 1, 1, 0, 1235, 1, 1, 1235, 1, 1},
    };
    for (const Case& c : cases) {
        TImageValues values;
        values.Price = c.price;
        values.AllowResized = c.allowResized;
        values.ReleaseOption = c.releaseOption;
        values.UploadDate = c.uploadDate;
        store->InsertImageRow(kHash, values);

        const RawRow raw = rawRow(kHash);
        // Both numbers must be written as SQLite reals, not as text.
        EXPECT_EQ(raw.priceType, QStringLiteral("real"));
        EXPECT_EQ(raw.uploadDateType, QStringLiteral("real"));
        EXPECT_DOUBLE_EQ(raw.price, c.storedPrice) << "price " << c.price;
        EXPECT_EQ(raw.allowResized, c.storedAllowResized) << "allow " << int(c.allowResized);
        EXPECT_EQ(raw.releaseOption, c.storedReleaseOption);
        EXPECT_EQ(raw.uploadDate, c.uploadDate);

        const auto loaded = store->FindByHash(kHash);
        ASSERT_TRUE(loaded.has_value());
        EXPECT_DOUBLE_EQ(loaded->Price, c.loadedPrice);
        EXPECT_EQ(loaded->AllowResized, c.loadedAllowResized);
        EXPECT_EQ(loaded->ReleaseOption, c.loadedReleaseOption);
        EXPECT_EQ(loaded->UploadDate, c.uploadDate) << "dates come back exactly";
        insertRaw(QStringLiteral("DELETE FROM images"));
    }
}

TEST_F(ImageStoreTest, ADecimalCommaLocaleDoesNotChangeWhatIsStored) {
    // Under German defaults a locale-aware conversion would write 12,5; the checks show 12.5 is
    // stored and read back unchanged.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TImageValues values;
    values.Price = 12.5;
    values.UploadDate = 38790.5;
    store->InsertImageRow(kHash, values);

    EXPECT_DOUBLE_EQ(rawRow(kHash).price, 12.5);
    EXPECT_EQ(store->FindByHash(kHash)->Price, 12.5);
    EXPECT_EQ(store->FindByHash(kHash)->UploadDate, 38790.5);
}

// Older databases hold numbers as text in the writer's own number format.
TEST_F(ImageStoreTest, NumbersWrittenAsTextWithEitherSeparatorAreRead) {
    struct Case {
        const char* price;
        const char* uploadDate;
        const char* allowResized;
        double expectedPrice;
        double expectedDate;
        std::uint8_t expectedAllowResized;
    };
    // Either "." or "," is accepted as the decimal separator, and surrounding blanks are ignored.
    // Text allow_resized "1" reads as 1, "-1" as 0, and "0" or anything unreadable as 2.
    // Unreadable prices and dates read as 0.
    const Case cases[] = {
        {"12.50", "38790.5416666667", "1", 12.5, 38790.5416666667, 1},
        {"12,50", "38790,5416666667", "0", 12.5, 38790.5416666667, 2},
        {" 7 ", "0", "-1", 7, 0, 0},
        {"", "", "", 0, 0, 2},  // like any unreadable number, 0: "no"
        {"abc", "n/a", "x", 0, 0, 2},
        {"inf", "nan", "1", 0, 0, 1},  // no number a price or a date could be
    };
    for (const Case& c : cases) {
        // Bypasses the store and writes each value as text, the form the comment above describes.
        SqliteStatement insert(
            store->Database().handle(),
            QStringLiteral("INSERT INTO images (content_hash, price, upload_date, "
                           "allow_resized) VALUES (?1, CAST(?2 AS TEXT), "
                           "CAST(?3 AS TEXT), CAST(?4 AS TEXT))"));
        insert.bind(1, kHash);
        insert.bind(2, QString::fromLatin1(c.price));
        insert.bind(3, QString::fromLatin1(c.uploadDate));
        insert.bind(4, QString::fromLatin1(c.allowResized));
        insert.step();

        const auto loaded = store->FindByHash(kHash);
        ASSERT_TRUE(loaded.has_value());
        EXPECT_DOUBLE_EQ(loaded->Price, c.expectedPrice) << c.price;
        EXPECT_DOUBLE_EQ(loaded->UploadDate, c.expectedDate) << c.uploadDate;
        EXPECT_EQ(loaded->AllowResized, c.expectedAllowResized) << c.allowResized;
        insertRaw(QStringLiteral("DELETE FROM images"));
    }
}

TEST_F(ImageStoreTest, RowsAreFoundByExactHashAndUpdatedInPlace) {
    // Lookups on an empty table return empty optionals rather than throwing.
    EXPECT_FALSE(store->FindByHash(kHash).has_value());
    EXPECT_FALSE(store->FindIdByHash(kHash).has_value());

    TImageValues first;
    first.FileName = QStringLiteral("/a/first.jpg");
    first.Description = QStringLiteral("first");
    store->InsertImageRow(kHash, first);
    const auto id = store->FindIdByHash(kHash);
    ASSERT_TRUE(id.has_value());
    EXPECT_FALSE(store->FindIdByHash(kHash.toLower()).has_value()) << "the key is compared exactly";

    TImageValues second;
    second.FileName = QStringLiteral("/b/second.jpg");
    second.Description = QStringLiteral("second");
    // The update addresses the row by id, so hash and id stay the same while the file name and
    // description change.
    store->UpdateImageRow(*id, second);

    EXPECT_EQ(rowCount(), 1);
    EXPECT_EQ(store->FindIdByHash(kHash), id);
    EXPECT_EQ(rawRow(kHash).filename, QStringLiteral("/b/second.jpg"));
    EXPECT_EQ(store->FindByHash(kHash)->Description, QStringLiteral("second"));
}

TEST_F(ImageStoreTest, TheFirstOfSeveralRowsWithOneHashIsUsed) {
    // The store's API is bypassed to create two rows sharing one hash.
    insertRaw(QStringLiteral("INSERT INTO images (content_hash, description) VALUES ('%1', 'one'),"
                             " ('%1', 'two')")
                  .arg(kHash));
    EXPECT_EQ(store->FindByHash(kHash)->Description, QStringLiteral("one"));
    // Expects id 1, the first row inserted into the fresh table.
    EXPECT_EQ(store->FindIdByHash(kHash), 1);
}

// Another program (a second copy of this one, a database browser) holds the database's lock
// for a moment: the store waits for it instead of failing.
TEST_F(ImageStoreTest, WaitsForALockHeldBrieflyElsewhere) {
    store->InsertImageRow(kHash, TImageValues{});
    const std::int64_t id = store->FindIdByHash(kHash).value();
    struct Case {
        const char* what;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"insert", [&] { store->InsertImageRow(QStringLiteral("OTHER"), TImageValues{}); }},
        {"update", [&] { store->UpdateImageRow(id, TImageValues{}); }},
        {"find", [&] { store->FindByHash(kHash); }},
    };
    for (const Case& c : cases) {
        std::promise<void> locked;
        // A second connection holds an exclusive lock for 200 ms and fulfils the promise only once
        // the lock is taken.
        std::thread holder([&] {
            SqliteDatabase other(dir.filePath(QStringLiteral("imagedata.db")),
                                 SqliteDatabase::OpenMode::ExistingOnly);
            other.exec(QStringLiteral("BEGIN EXCLUSIVE"));
            locked.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            other.exec(QStringLiteral("COMMIT"));
        });
        // Waiting here makes the store's call start while the lock is held, so the call must wait
        // for the lock rather than fail.
        locked.get_future().wait();
        EXPECT_NO_THROW(c.run()) << c.what;
        holder.join();
    }
    // The row inserted at the start plus the one inserted under OTHER.
    EXPECT_EQ(rowCount(), 2);
}

TEST(ImageStoreOpening, AMissingDatabaseIsNeverCreated) {
    const TempDir dir;
    const QString path = dir.filePath(QStringLiteral("imagedata.db"));
    try {
        // Opening must throw without creating the file; the exists check below confirms nothing
        // was written.
        TImageInfoStore store(path);
        FAIL() << "opening a missing database succeeded";
    } catch (const EImageStoreError& error) {
        EXPECT_EQ(error.Message(),
                  QStringLiteral("Database ") + path + QStringLiteral(" does not exist"));
    }
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(ImageStoreOpening, AFileWithoutTheImagesTableIsRefused) {
    const TempDir dir;
    const QString path = dir.filePath(QStringLiteral("other.db"));
    SqliteDatabase(path, SqliteDatabase::OpenMode::CreateIfMissing)
        .exec(QStringLiteral("CREATE TABLE other (x)"));
    // A valid SQLite file without the images table and a file that is not SQLite at all both fail
    // with ESqliteError rather than EImageStoreError.
    EXPECT_THROW(TImageInfoStore store(path), ESqliteError);

    const QString notADatabase = dir.write(QStringLiteral("junk.db"), "this is not SQLite at all");
    EXPECT_THROW(TImageInfoStore store(notADatabase), ESqliteError);
}

}  // namespace
