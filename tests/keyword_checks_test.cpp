/*
 * Tests the checks run on a picture's keywords and files: tidying a typed keyword list, reading a
 * JPEG's pixel size from its frame header, and reading, writing and loading the agency rules. It
 * also tests the warnings those rules give for one picture. Most tests walk a table of cases and
 * tag each failure with the input or the case name, so one bad row does not hide the others. The
 * tests share no state; each one that touches files writes them into its own TempDir.
 */
#include "agency_rules.h"
#include "jpeg_builder.h"
#include "jpeg_segments.h"
#include "keyword_tidy.h"
#include "qt_printers.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace {

TEST(KeywordTidy, TrimsCollapsesDropsEmptyAndDuplicates) {
    struct Case {
        QString text;
        // Expected keywords in order of first appearance, keeping the first spelling met: "Sea,
        // sea, SEA, sky" gives "Sea" and "sky", with 2 duplicates removed.
        QStringList keywords;
        int duplicates;
        // Counts entries left blank after trimming. In "sea,, ,sky," the comma split gives "", " "
        // and a trailing "", which makes 3; newlines also separate entries, so "\n\n" at the end
        // adds 2.
        int empty;
    };
    const Case cases[] = {
        {"", {}, 0, 0},
        {"  \n ", {}, 0, 0},
        {"sea", {"sea"}, 0, 0},
        {"sea, sky", {"sea", "sky"}, 0, 0},
        {"  sea  ,\tsky ", {"sea", "sky"}, 0, 0},
        {"new   york, new \t york", {"new york"}, 1, 0},
        {"Sea, sea, SEA, sky", {"Sea", "sky"}, 2, 0},
        {"sea,, ,sky,", {"sea", "sky"}, 0, 3},
        {"sea\nsky\r\nSky\n\n", {"sea", "sky"}, 1, 2},
        {"Straße, STRAßE, straße", {"Straße"}, 2, 0},
        {"ΣΊΣΥΦΟΣ, σίσυφος", {"ΣΊΣΥΦΟΣ"}, 1, 0},
        {"Ärger, ärger", {"Ärger"}, 1, 0},
        {"a b,a  b, ab", {"a b", "ab"}, 1, 0},
    };
    for (const Case& c : cases) {
        const TKeywordTidy tidy = TidyKeywords(c.text);
        EXPECT_EQ(tidy.Keywords, c.keywords) << c.text.toStdString();
        EXPECT_EQ(tidy.DuplicatesRemoved, c.duplicates) << c.text.toStdString();
        EXPECT_EQ(tidy.EmptyRemoved, c.empty) << c.text.toStdString();
    }
}

// Changed is false only when the tidy result would read the same as the stored text. Both ", " and
// "," separators, and both "\n" and "\r\n", count as unchanged, while a duplicate, a doubled blank
// or an empty line counts as changed.
TEST(KeywordTidy, ChangedComparesWithTheStoredForm) {
    EXPECT_FALSE(TidyKeywords("sea, sky").Changed("sea, sky"));
    EXPECT_FALSE(TidyKeywords("sea,sky").Changed("sea,sky"));
    EXPECT_TRUE(TidyKeywords("sea, Sea").Changed("sea, Sea"));
    EXPECT_TRUE(TidyKeywords("new  york").Changed("new  york"));
    EXPECT_FALSE(TidyKeywords("sea\nsky").Changed("sea\nsky"));
    EXPECT_FALSE(TidyKeywords("sea\r\nsky").Changed("sea\r\nsky"));
    EXPECT_TRUE(TidyKeywords("sea\n\nsky").Changed("sea\n\nsky"));
    // JoinKeywords puts ", " between entries; "B" is dropped as a duplicate of "b", and first-seen
    // order is kept.
    EXPECT_EQ(JoinKeywords(TidyKeywords("b\na, B").Keywords), "b, a");
}

// Unlike TidyKeywords, KeywordEntries keeps duplicates in every spelling but still trims entries
// and drops empty ones.
TEST(KeywordTidy, EntriesKeepDuplicatesAndDropEmpty) {
    EXPECT_EQ(KeywordEntries(" sea ,, Sea\n\nsky,"), QStringList({"sea", "Sea", "sky"}));
    EXPECT_TRUE(KeywordEntries(" ,\n").isEmpty());
}

TEST(JpegFrameSize, ReadFromTheFrameHeader) {
    TempDir folder;
    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<std::pair<int, int>> size;
    };
    // A real encoded picture of 37 x 21 pixels, wrapped below in an EXIF segment without a
    // thumbnail, so the reader must skip that segment to reach the frame header.
    const QByteArray real = JpegBuilder::smallJpeg(37, 21, Qt::red);
    // A progressive frame header (SOF2) with a DHT before it, then the end of the file.
    const QByteArray sof2 = QByteArray("\xff\xd8", 2) +
                            JpegBuilder::segmentBytes(0xC4, QByteArray(20, '\0')) +
                            JpegBuilder::segmentBytes(0xC2, QByteArray("\x08\x0b\xb8\x0f\xa0\x01"
                                                                       "\x01\x11\x00",
                                                                       9)) +
                            QByteArray("\xff\xd9", 2);
    QByteArray cutShort = sof2;
    // Cuts the file six bytes after the SOF2 marker begins, so the header ends before its size
    // fields are complete and no size may be reported.
    cutShort.truncate(cutShort.indexOf("\xff\xc2") + 6);
    // A frame header whose height is zero; no later segment gives the height, so the expected
    // result is no size.
    const QByteArray zeroHeight = QByteArray("\xff\xd8", 2) +
                                  JpegBuilder::segmentBytes(0xC0, QByteArray("\x08\x00\x00\x00\x10"
                                                                             "\x01\x01\x11\x00",
                                                                             9));
    const Case cases[] = {
        {"real.jpg", JpegBuilder().exifWithoutThumbnail().picture(real).build(), {{37, 21}}},
        {"sof2.jpg", sof2, {{4000, 3000}}},
        {"cut.jpg", cutShort, std::nullopt},
        {"dnl.jpg", zeroHeight, std::nullopt},
        {"text.jpg", "not a picture", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto size = ReadJpegFrameSize(folder.write(c.name, c.bytes));
        // ASSERT rather than EXPECT, so the lines below dereference c.size only when both sides
        // hold a value.
        ASSERT_EQ(size.has_value(), c.size.has_value()) << c.name;
        if (size) {
            EXPECT_EQ(size->Width, c.size->first) << c.name;
            EXPECT_EQ(size->Height, c.size->second) << c.name;
        }
    }
    // ReadPictureFacts reports the file's byte count together with the frame size; for a missing
    // file FileBytes stays empty.
    const TPictureFacts facts = ReadPictureFacts(folder.filePath("sof2.jpg"));
    EXPECT_EQ(facts.FileBytes, sof2.size());
    EXPECT_EQ(facts.Width, 4000);
    EXPECT_FALSE(ReadPictureFacts(folder.filePath("missing.jpg")).FileBytes.has_value());
}

// Unknown members are ignored. A fractional or quoted count, a negative maximum, a minimum above
// its maximum, a top-level array, broken JSON and empty input are each refused.
TEST(AgencyRules, ParsedMembersAndRefusedFiles) {
    TAgencyRules custom;
    custom.MinKeywords = 10;
    custom.MinMegapixels = 2.5;
    const std::pair<QByteArray, std::optional<TAgencyRules>> cases[] = {
        {"{}", TAgencyRules{}},
        {R"({"min_keywords": 10, "min_megapixels": 2.5, "unknown": "x"})", custom},
        {R"({"min_keywords": 7.5})", std::nullopt},
        {R"({"min_keywords": "7"})", std::nullopt},
        {R"({"max_keywords": -1})", std::nullopt},
        {R"({"min_keywords": 60, "max_keywords": 50})", std::nullopt},
        {R"([7, 50])", std::nullopt},
        {R"({"min_keywords": 7,)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [json, expected] : cases) {
        QString problem;
        const std::optional<TAgencyRules> rules = ParseAgencyRules(json, &problem);
        EXPECT_EQ(rules, expected) << json.toStdString();
        // A problem text is set exactly when the input is refused.
        EXPECT_EQ(problem.isEmpty(), expected.has_value()) << json.toStdString();
    }
}

// The strict rules test the edge values: an equal minimum and maximum, a zero minimum, a very
// large limit and a fraction of a megabyte.
TEST(AgencyRules, WrittenRulesReadBackAsTheyAre) {
    TAgencyRules strict;
    strict.MinKeywords = 15;
    strict.MaxKeywords = 15;
    strict.MaxKeywordBytes = 1;
    strict.MinDescriptionWords = 0;
    strict.MaxDescriptionChars = 100000;
    strict.MinMegapixels = 12.5;
    strict.MaxFileMegabytes = 0.25;
    for (const TAgencyRules& rules : {TAgencyRules{}, strict}) {
        QString problem;
        EXPECT_EQ(ParseAgencyRules(AgencyRulesJson(rules), &problem), rules)
            << AgencyRulesJson(rules).toStdString();
        EXPECT_EQ(problem, QString());
    }
}

TEST(AgencyRules, TheShippedFileHoldsTheDefaults) {
    const TLoadedAgencyRules loaded = LoadAgencyRules(QStringLiteral(PT_SHIPPED_AGENCY_RULES), {});
    EXPECT_EQ(loaded.Problem, QString());
    EXPECT_EQ(loaded.FileUsed, QStringLiteral(PT_SHIPPED_AGENCY_RULES));
    EXPECT_EQ(loaded.Rules, TAgencyRules{});
}

// A user copy overrides the shipped file. A missing one falls back to the shipped file, and two
// missing files give the defaults with no problem.
TEST(AgencyRules, TheUserCopyOverridesAndADamagedOneFallsBack) {
    TempDir folder;
    const QString shipped = folder.write("shipped.json", R"({"min_keywords": 5})");
    const QString user = folder.write("user.json", R"({"min_keywords": 9})");
    const QString damaged = folder.write("damaged.json", "{\"min_keywords\": ");
    const QString missing = folder.filePath("none.json");

    EXPECT_EQ(LoadAgencyRules(shipped, user).Rules.MinKeywords, 9);
    EXPECT_EQ(LoadAgencyRules(shipped, missing).Rules.MinKeywords, 5);
    EXPECT_EQ(LoadAgencyRules(missing, missing).Rules, TAgencyRules{});
    EXPECT_TRUE(LoadAgencyRules(missing, missing).Problem.isEmpty());

    // A damaged user copy does not fall back to the shipped file but to the built-in defaults,
    // with an empty FileUsed and a problem naming the damaged file.
    const TLoadedAgencyRules fallback = LoadAgencyRules(shipped, damaged);
    EXPECT_EQ(fallback.Rules, TAgencyRules{});
    EXPECT_TRUE(fallback.FileUsed.isEmpty());
    EXPECT_TRUE(fallback.Problem.contains(damaged)) << fallback.Problem.toStdString();
}

TEST(AgencyRules, WarningsOfOnePicture) {
    const QString sevenKeywords = "a, b, c, d, e, f, g";
    const QString goodDescription = "Boats in the harbour";
    QStringList fiftyOne;
    for (int i = 0; i < 51; ++i) {
        fiftyOne.append(QStringLiteral("k%1").arg(i));
    }
    // 4000 x 3000 is 12 megapixels at 10 MB, inside every default limit. The default limits the
    // messages below show are 7 to 50 keywords, 64 bytes a keyword, at least 3 description words,
    // at most 200 characters, at least 4 megapixels and at most 50 MB.
    const TPictureFacts big{4000, 3000, 10'000'000};
    TAgencyRules relaxed;
    relaxed.MinKeywords = 1;
    relaxed.MinDescriptionWords = 1;
    struct Case {
        const char* name;
        QString description;
        QString keywords;
        TPictureFacts facts;
        TAgencyRules rules;
        QStringList warnings;
    };
    // Duplicates count towards the keyword minimum: "a, b, c, d, A" makes 5. Keyword length is
    // measured in UTF-8 bytes, so 32 letters é make 64 bytes and 33 make 66. Description length is
    // measured in code points, so 196 emoji after "a b " make exactly 200. A file of 50,000,001
    // bytes shows as "50.0 MB", which is over the limit. With an unknown size, no size warnings
    // are given.
    const Case cases[] = {
        {"all good", goodDescription, sevenKeywords, big, {}, {}},
        {"unknown size", goodDescription, sevenKeywords, {}, {}, {}},
        {"too few keywords",
         goodDescription,
         "a, b, c, d, A",
         big,
         {},
         {"5 keyword(s); at least 7 are expected"}},
        {"empty entries do not count",
         goodDescription,
         "a,,b,c,d,e,f, ",
         big,
         {},
         {"6 keyword(s); at least 7 are expected"}},
        {"too many keywords",
         goodDescription,
         fiftyOne.join("\n"),
         big,
         {},
         {"51 keywords; at most 50 are taken"}},
        {"keywords of exactly 64 bytes fit",
         goodDescription,
         sevenKeywords + ", " + QString(32, QChar(0xE9)) + ", " + QString(64, 'x'),
         big,
         {},
         {}},
        {"a keyword of 33 two-byte letters",
         goodDescription,
         sevenKeywords + ", " + QString(33, QChar(0xE9)),
         big,
         {},
         {"The keyword \"" + QString(33, QChar(0xE9)) + "\" is 66 bytes long; at most 64 fit"}},
        {"short description",
         "  two   words ",
         sevenKeywords,
         big,
         {},
         {"The description has 2 word(s); at least 3 are expected"}},
        {"no description",
         "",
         sevenKeywords,
         big,
         {},
         {"The description has 0 word(s); at least 3 are expected"}},
        {"long description",
         "a b " + QString(199, 'c'),
         sevenKeywords,
         big,
         {},
         {"The description has 203 characters; at most 200 are taken"}},
        {"200 characters with emoji fit",
         "a b " + QString::fromUcs4(U"\U0001F600").repeated(196),
         sevenKeywords,
         big,
         {},
         {}},
        {"small picture",
         goodDescription,
         sevenKeywords,
         {2000, 1900, 1000},
         {},
         {"The picture is 2000 x 1900 pixels (3.8 megapixels); at least 4 megapixels are "
          "expected"}},
        {"big file",
         goodDescription,
         sevenKeywords,
         {4000, 3000, 50'000'001},
         {},
         {"The file is 50.0 MB; at most 50 MB are taken"}},
        {"other rules",
         "one",
         "a",
         {100, 100, 10},
         relaxed,
         {"The picture is 100 x 100 pixels (0.0 megapixels); at least 4 megapixels are "
          "expected"}},
        {"several at once",
         "",
         "a",
         {1000, 1000, 60'000'000},
         {},
         {"1 keyword(s); at least 7 are expected",
          "The description has 0 word(s); at least 3 are expected",
          "The picture is 1000 x 1000 pixels (1.0 megapixels); at least 4 megapixels are "
          "expected",
          "The file is 60.0 MB; at most 50 MB are taken"}},
    };
    // When several warnings apply, they come in a fixed order: keywords, description, picture
    // size, then file size.
    for (const Case& c : cases) {
        EXPECT_EQ(AgencyWarnings(c.description, c.keywords, c.facts, c.rules), c.warnings)
            << c.name;
    }
}

}  // namespace
