#include "keyword_index.h"
#include "keyword_bytes.h"

#include "sqlite_db.h"
#include "store_fixture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Each picture's keyword list, as the store holds it.
const QStringList kPictures = {
    QStringLiteral("new york, skyline, night"),
    QStringLiteral("New York, Yoga, bridge"),
    QStringLiteral("New York, yoga, yellow cab"),
    QStringLiteral("york minster, yoga,  , yoga"),  // an empty entry, yoga twice
    QStringLiteral("Zürich, Über alles, black-and-white"),
    QStringLiteral("new zealand"),
    QStringLiteral("Москва, Straße"),
};

// The same pictures, once through the database and once through the changes the window makes.
TKeywordIndex readDatabase(const QStringList& pictures) {
    const TempDir dir;
    const auto store = openFreshStore(dir);
    int n = 0;
    for (const QString& keywords : pictures) {
        TImageValues values;
        values.Keywords = keywords;
        store->InsertImageRow(QString::number(++n), values);
    }
    return TKeywordIndex::FromDatabase(dir.filePath(QStringLiteral("imagedata.db")));
}

// Made once: the rows are many saves.
const TKeywordIndex& indexFromDatabase() {
    static const TKeywordIndex index = readDatabase(kPictures);
    return index;
}

TKeywordIndex indexFromChanges(const QStringList& pictures) {
    TKeywordIndex index;
    for (const QString& keywords : pictures) {
        index.AddPicture(keywords);
    }
    return index;
}

struct SuggestCase {
    const char* name;
    QString typed;
    QStringList expected;
};

class KeywordSuggestTest : public ::testing::TestWithParam<SuggestCase> {};

TEST_P(KeywordSuggestTest, suggestsStartsThenLaterWordsMostUsedFirst) {
    const SuggestCase& row = GetParam();
    const TKeywordIndex fromDatabase = indexFromDatabase();
    const TKeywordIndex fromChanges = indexFromChanges(kPictures);
    EXPECT_EQ(fromDatabase.Suggest(row.typed), row.expected);
    EXPECT_EQ(fromChanges.Suggest(row.typed), row.expected);
}

// "yoga" is used by three pictures (once in the fourth, though written twice there), "new
// york" by three, two of which spell it "New York".
INSTANTIATE_TEST_SUITE_P(
    Table, KeywordSuggestTest,
    ::testing::Values(
        SuggestCase{
            "prefixThenLaterWord",
            QStringLiteral("yo"),
            {QStringLiteral("yoga"), QStringLiteral("york minster"), QStringLiteral("New York")}},
        SuggestCase{"caseIgnored",
                    QStringLiteral("NEW"),
                    {QStringLiteral("New York"), QStringLiteral("new zealand")}},
        SuggestCase{
            "blankInsideTheTypedText", QStringLiteral("new y"), {QStringLiteral("New York")}},
        SuggestCase{"leadingBlanksIgnored", QStringLiteral("  sky"), {QStringLiteral("skyline")}},
        SuggestCase{
            "laterWordAfterAHyphen", QStringLiteral("whi"), {QStringLiteral("black-and-white")}},
        SuggestCase{"nonAsciiLowered", QStringLiteral("zü"), {QStringLiteral("Zürich")}},
        SuggestCase{"nonAsciiLaterWord", QStringLiteral("all"), {QStringLiteral("Über alles")}},
        SuggestCase{"onlyTheFirstWordOfTheKeywordMatchesOnce",
                    QStringLiteral("y"),
                    {QStringLiteral("yoga"), QStringLiteral("yellow cab"),
                     QStringLiteral("york minster"), QStringLiteral("New York")}},
        SuggestCase{"beyondLatin1Lowered", QStringLiteral("МОСК"), {QStringLiteral("Москва")}},
        SuggestCase{"sharpSStays", QStringLiteral("straß"), {QStringLiteral("Straße")}},
        SuggestCase{"nothingTyped", QStringLiteral("   "), {}},
        SuggestCase{"noMatch", QStringLiteral("qq"), {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeywordIndexTest, showsTheSpellingMostPicturesUse) {
    const TKeywordIndex index =
        indexFromChanges({QStringLiteral("paris"), QStringLiteral("Paris"), QStringLiteral("Paris"),
                          QStringLiteral("PARIS")});
    EXPECT_EQ(index.Suggest(QStringLiteral("pa")), QStringList{QStringLiteral("Paris")});
    EXPECT_EQ(index.Uses(QStringLiteral("pArIs")), 4);
}

TEST(KeywordIndexTest, atMostTheLimitWithTheMostUsedKept) {
    TKeywordIndex index;
    QStringList expected;
    for (int i = 0; i < 15; ++i) {
        const QString keyword = QStringLiteral("tag%1").arg(i, 2, 10, QLatin1Char('0'));
        for (int use = 0; use <= i; ++use) {
            index.AddPicture(keyword);
        }
    }
    for (int i = 14; i >= 5; --i) {
        expected.append(QStringLiteral("tag%1").arg(i, 2, 10, QLatin1Char('0')));
    }
    EXPECT_EQ(index.Suggest(QStringLiteral("tag")), expected);
    EXPECT_EQ(index.Suggest(QStringLiteral("tag"), 3), expected.mid(0, 3));
}

TEST(KeywordIndexTest, aChangeMovesTheCountsAndForgetsKeywordsNoLongerUsed) {
    TKeywordIndex index = indexFromChanges({QStringLiteral("sea, sunset"), QStringLiteral("sea")});
    ASSERT_EQ(index.Size(), 2);
    // The first picture loses "sunset" and gains "surf"; "sea" stays, written differently.
    index.Change(QStringLiteral("sea, sunset"), QStringLiteral("SEA, surf"));
    EXPECT_EQ(index.Uses(QStringLiteral("sea")), 2);
    EXPECT_EQ(index.Uses(QStringLiteral("sunset")), 0);
    EXPECT_EQ(index.Uses(QStringLiteral("surf")), 1);
    EXPECT_EQ(index.Suggest(QStringLiteral("su")), QStringList{QStringLiteral("surf")});
    EXPECT_FALSE(index.Contains(QStringLiteral("sunset")));
    EXPECT_EQ(index.Size(), 2);
    // A picture gone takes its keywords with it; one coming back brings the keyword back.
    index.Change(QStringLiteral("SEA, surf"), {});
    EXPECT_EQ(index.Suggest(QStringLiteral("su")), QStringList{});
    index.AddPicture(QStringLiteral("sunset"));
    EXPECT_EQ(index.Suggest(QStringLiteral("su")), QStringList{QStringLiteral("sunset")});
    EXPECT_EQ(index.Uses(QStringLiteral("sea")), 1);
}

struct ContainsCase {
    const char* name;
    QString word;
    bool known;
};

class KeywordContainsTest : public ::testing::TestWithParam<ContainsCase> {};

TEST_P(KeywordContainsTest, knowsWholeKeywordsAndTheirWords) {
    const ContainsCase& row = GetParam();
    EXPECT_EQ(indexFromDatabase().Contains(row.word), row.known);
    EXPECT_EQ(indexFromChanges(kPictures).Contains(row.word), row.known);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeywordContainsTest,
    ::testing::Values(ContainsCase{"wholeKeyword", QStringLiteral("Skyline"), true},
                      ContainsCase{"wholeKeywordOfTwoWords", QStringLiteral("yellow cab"), true},
                      ContainsCase{"firstWord", QStringLiteral("yellow"), true},
                      ContainsCase{"laterWord", QStringLiteral("York"), true},
                      ContainsCase{"wordAfterAHyphen", QStringLiteral("and"), true},
                      ContainsCase{"nonAsciiWord", QStringLiteral("ÜBER"), true},
                      ContainsCase{"onlyTheStartOfAWord", QStringLiteral("yell"), false},
                      ContainsCase{"onlyTheStartOfAKeyword", QStringLiteral("sky"), false},
                      ContainsCase{"unknown", QStringLiteral("harbour"), false},
                      ContainsCase{"empty", QString(), false}),
    [](const auto& info) { return std::string(info.param.name); });

// More keywords than the counting table starts with: it grows and loses none.
TEST(KeywordIndexTest, aLargeStoreIsCountedWhole) {
    const TempDir dir;
    const auto store = openFreshStore(dir);
    constexpr int rows = 40000;
    store->BeginBatch();
    for (int n = 0; n < rows; ++n) {
        TImageValues values;
        values.Keywords = QStringLiteral("K%1, common, Common").arg(n);
        store->SaveInBatch(QString::number(n), values);
    }
    store->CommitBatch();
    const TKeywordIndex index =
        TKeywordIndex::FromDatabase(dir.filePath(QStringLiteral("imagedata.db")));
    EXPECT_EQ(index.Size(), rows + 1);
    EXPECT_EQ(index.Uses(QStringLiteral("common")), rows);
    for (const int n : {0, 1, 20000, rows - 1}) {
        EXPECT_EQ(index.Uses(QStringLiteral("k%1").arg(n)), 1) << n;
    }
    EXPECT_EQ(index.Suggest(QStringLiteral("k3999")).size(), 10);
}

// More keywords than the counting table starts with, in both halves of the store: it grows
// and loses none. Keys written one way before it grew and another way after it still count
// once a picture, and so do the keywords every picture starts with, which the table moves while
// it counts the picture where it grows; each picture ends with one of them again, and with
// another written another way, after the keywords that make the table grow.
TEST(KeywordIndexTest, manyKeywordsInEveryPartOfTheStoreAreCountedWhole) {
    const TempDir dir;
    const auto store = openFreshStore(dir);
    constexpr int rows = 7000;
    constexpr int perRow = 30;
    constexpr int sharedKeys = 8;
    // The first row, one after the first half's table grew, and the last row.
    const std::map<int, QStringList> spellings = {
        {0, {QStringLiteral("Early Bird"), QStringLiteral("late owl")}},
        {rows / 2 - 100, {QStringLiteral("early bird"), QStringLiteral("Late Owl")}},
        {rows - 1, {QStringLiteral("EARLY BIRD"), QStringLiteral("LATE OWL")}},
    };
    store->BeginBatch();
    for (int n = 0; n < rows; ++n) {
        QStringList keywords;
        for (int k = 0; k < sharedKeys; ++k) {
            keywords.append(QStringLiteral("shared %1").arg(k));
        }
        for (int k = 0; k < perRow; ++k) {
            keywords.append(QStringLiteral("r%1k%2").arg(n).arg(k));
        }
        if (const auto found = spellings.find(n); found != spellings.end()) {
            keywords.append(found->second);
        }
        keywords.append({QStringLiteral("shared 0"), QStringLiteral("Shared 1")});
        TImageValues values;
        values.Keywords = keywords.join(QStringLiteral(", "));
        store->SaveInBatch(QString::number(n), values);
    }
    store->CommitBatch();
    const TKeywordIndex index =
        TKeywordIndex::FromDatabase(dir.filePath(QStringLiteral("imagedata.db")));
    EXPECT_EQ(index.Size(), rows * perRow + sharedKeys + 2);
    for (int k = 0; k < sharedKeys; ++k) {
        EXPECT_EQ(index.Uses(QStringLiteral("shared %1").arg(k)), rows) << k;
    }
    // Written first in every picture.
    EXPECT_EQ(index.Suggest(QStringLiteral("shared 1")), QStringList{QStringLiteral("shared 1")});
    EXPECT_EQ(index.Uses(QStringLiteral("early bird")), 3);
    EXPECT_EQ(index.Uses(QStringLiteral("late owl")), 3);
    // Later words, among the keys of a store all in Latin-1.
    EXPECT_EQ(index.Suggest(QStringLiteral("bir")), QStringList{QStringLiteral("EARLY BIRD")});
    EXPECT_TRUE(index.Contains(QStringLiteral("owl")));
    for (const int n : {0, rows / 2 - 1, rows / 2, rows / 2 + 1, rows - 1}) {
        for (const int k : {0, perRow - 1}) {
            EXPECT_EQ(index.Uses(QStringLiteral("r%1k%2").arg(n).arg(k)), 1) << n << " " << k;
        }
    }
    EXPECT_EQ(index.Suggest(QStringLiteral("r1499k")).size(), 10);
}

struct SpellingVoteCase {
    const char* name;
    QStringList pictures;  // in the order of the rows
    QString shown;
};

// How each picture's keyword is written around "harbour".
struct SpellingPlace {
    const char* name;
    QString before;  // in front of the keyword
    QString after;   // behind it
    QString others;  // further keywords of every picture
};

const SpellingPlace kSpellingPlaces[] = {
    {"alone", {}, {}, {}},
    // Capitals past the sixteen letters the sorts hold in each item.
    {"pastSixteenLetters", QStringLiteral("abcdefghijklmnop "), {}, {}},
    // Capitals past the 24 bytes compared a word at a time.
    {"pastTwentyFourBytes", QStringLiteral("abcdefghijklmnopqrstuvwxyz "), {}, {}},
    // Longer than the 24 bytes hashed without a loop.
    {"longKey", {}, QStringLiteral(" of the old town at dusk"), {}},
    // Beside a keyword beyond Latin-1, which makes the sorts hold letters of sixteen bits.
    {"besideLettersBeyondLatin1", {}, {}, QStringLiteral(", Ελλάδα")},
};

void PrintTo(const SpellingVoteCase& row, std::ostream* out) {
    *out << row.name;
}
void PrintTo(const SpellingPlace& place, std::ostream* out) {
    *out << place.name;
}

class KeywordSpellingVoteTest
    : public ::testing::TestWithParam<std::tuple<SpellingVoteCase, SpellingPlace>> {};

// The spelling shown, and how firmly it holds against later pictures, come out of the whole
// store in row order, however the store is read: the same as the window's changes give.
TEST_P(KeywordSpellingVoteTest, theDatabaseVotesAsThePicturesInTheirOrder) {
    const auto& [row, place] = GetParam();
    const auto written = [&place](const QString& keywords) {
        QStringList entries = keywords.split(QLatin1Char(','));
        for (QString& entry : entries) {
            entry = place.before + entry.trimmed() + place.after;
        }
        return entries.join(QStringLiteral(", ")) + place.others;
    };
    QStringList pictures;
    for (const QString& picture : row.pictures) {
        pictures.append(written(picture));
    }
    const QString typed = place.before.isEmpty() ? QStringLiteral("har") : place.before.left(3);
    const QStringList shown{written(row.shown).section(QLatin1Char(','), 0, 0)};
    TKeywordIndex fromDatabase = readDatabase(pictures);
    TKeywordIndex fromChanges = indexFromChanges(pictures);
    ASSERT_EQ(fromChanges.Suggest(typed), shown);
    EXPECT_EQ(fromDatabase.Suggest(typed), shown);
    const QString key = shown.front().toLower();
    EXPECT_EQ(fromDatabase.Uses(key), fromChanges.Uses(key));
    // Pictures with another spelling win once they outvote what the store gave.
    for (int more = 1; more <= row.pictures.size() + 1; ++more) {
        fromDatabase.AddPicture(written(QStringLiteral("HarBour")));
        fromChanges.AddPicture(written(QStringLiteral("HarBour")));
        EXPECT_EQ(fromDatabase.Suggest(typed), fromChanges.Suggest(typed)) << more;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeywordSpellingVoteTest,
    ::testing::Combine(
        ::testing::Values(
            SpellingVoteCase{"oneSpelling",
                             {QStringLiteral("Harbour"), QStringLiteral("Harbour")},
                             QStringLiteral("Harbour")},
            SpellingVoteCase{
                "firstHalfOutvotedByTheSecond",
                {QStringLiteral("Harbour"), QStringLiteral("Harbour"), QStringLiteral("harbour"),
                 QStringLiteral("harbour"), QStringLiteral("HARBOUR"), QStringLiteral("HARBOUR")},
                QStringLiteral("HARBOUR")},
            SpellingVoteCase{
                "firstHalfHoldsAgainstAShorterRun",
                {QStringLiteral("Harbour"), QStringLiteral("Harbour"), QStringLiteral("Harbour"),
                 QStringLiteral("harbour"), QStringLiteral("HARBOUR"), QStringLiteral("harbour")},
                QStringLiteral("Harbour")},
            SpellingVoteCase{
                "spellingsTakingTurns",
                {QStringLiteral("harbour"), QStringLiteral("Harbour"), QStringLiteral("harbour"),
                 QStringLiteral("Harbour"), QStringLiteral("harbour"), QStringLiteral("Harbour"),
                 QStringLiteral("harbour")},
                QStringLiteral("harbour")},
            // A spelling met for the first time in a picture that also holds
            // one met before, after it and before it.
            SpellingVoteCase{"aNewSpellingBesideAnOldOne",
                             {QStringLiteral("harbour"), QStringLiteral("harbour, Harbour"),
                              QStringLiteral("HARBOUR, harbour"), QStringLiteral("Harbour")},
                             QStringLiteral("harbour")},
            SpellingVoteCase{"twoSpellingsInTheFirstPicture",
                             {QStringLiteral("Harbour, harbour"), QStringLiteral("harbour")},
                             QStringLiteral("Harbour")},
            SpellingVoteCase{
                "aLeadTakenBackAcrossTheMiddle",
                {QStringLiteral("harbour"), QStringLiteral("Harbour, harbour"),
                 QStringLiteral("Harbour"), QStringLiteral("Harbour"), QStringLiteral("HARBOUR"),
                 QStringLiteral("harbour"), QStringLiteral("harbour"), QStringLiteral("harbour")},
                QStringLiteral("harbour")}),
        ::testing::ValuesIn(kSpellingPlaces)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// Keys are lowered eight bytes at a time where they can be: capitals next to, before and after
// letters beyond ASCII, and in rows that hold letters beyond Latin-1, come out as QString lowers
// them.
TEST(KeywordIndexTest, theDatabaseLowersKeysAsQStringDoes) {
    const QStringList spellings = {
        QStringLiteral("KÖLNER DOM"),       QStringLiteral("ÄÖÜ ABCDEFGH"),
        QStringLiteral("ABCDEFGÉCOLE"),     QStringLiteral("ABCDEFGHÑANDÚ GRANDE"),
        QStringLiteral("MÜNCHEN HBF WEST"), QStringLiteral("ÞINGVELLIR"),
        QStringLiteral("ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏ"), QStringLiteral("Q×B TIMES"),
        QStringLiteral("FUßBALL GROß"),     QStringLiteral("STRAẞE NORD"),
        QStringLiteral("ΑΘΉΝΑ ACROPOLIS"),
    };
    const TKeywordIndex index = readDatabase({spellings.mid(0, 9).join(QStringLiteral(", ")),
                                              spellings.mid(9).join(QStringLiteral(","))});
    for (const QString& spelling : spellings) {
        EXPECT_EQ(index.Uses(spelling.toLower()), 1) << spelling.toStdString();
        EXPECT_EQ(index.Suggest(spelling), QStringList{spelling}) << spelling.toStdString();
    }
    EXPECT_EQ(index.Size(), spellings.size());
}

// Rows are lowered eight bytes at a time, Latin-1 letters included: capitals beyond ASCII, the
// letters that have no capital form, commas and blanks at every place within those eight.
TEST(KeywordIndexTest, lettersBeyondAsciiAreLoweredWhereverTheyFallInARow) {
    constexpr int shifts = 16;
    QStringList rows;
    QStringList spellings;
    for (int shift = 0; shift < shifts; ++shift) {
        const QString first = QString(shift, QLatin1Char('X')) + QStringLiteral("ÀÉ×ÞßÖÿ");
        const QString second = QStringLiteral("Ü") + QString(shift, QLatin1Char('Y'));
        rows.append(first + QStringLiteral(",") + second + QStringLiteral(",\tÇa Ø\n"));
        spellings << first << second;
    }
    const TKeywordIndex index = readDatabase(rows);
    for (const QString& spelling : spellings) {
        EXPECT_EQ(index.Uses(spelling.toLower()), 1) << spelling.toStdString();
    }
    for (int at = 0; at < spellings.size(); at += 2) {
        EXPECT_EQ(index.Suggest(spellings[at]), QStringList{spellings[at]})
            << spellings[at].toStdString();
    }
    EXPECT_EQ(index.Uses(QStringLiteral("ça ø")), shifts);
    EXPECT_EQ(index.Suggest(QStringLiteral("ÇA")), QStringList{QStringLiteral("Ça Ø")});
    EXPECT_EQ(index.Size(), 2 * shifts + 1);
}

// The two ways of lowering a row agree on rows made of letters, commas, blanks and bytes beyond
// ASCII falling at every place around the edges of their steps, and on text that neither can
// lower (letters beyond Latin-1, a C3 with no letter after it).
TEST(KeywordIndexTest, bothWaysOfLoweringARowAgree) {
    using namespace keyword_index_detail;
    const std::vector<std::string> pieces = {
        "a",        "Z",        ",",        " ",        "\t",           "\xC3\x89", "\xC3\xA9",
        "\xC3\x97", "\xC3\x9F", "\xC3\xBF", "\xCE\xA9", "\xE2\x82\xAC", "\xC3",     "AbC,dEf"};
    std::mt19937 random(5);
    int lowered = 0;
    for (int n = 0; n < 4000; ++n) {
        std::string row;
        for (int count = static_cast<int>(random() % 48); count > 0; --count) {
            // Texts beyond Latin-1 are rare, so that most rows can be lowered.
            std::size_t piece = random() % pieces.size();
            if (piece >= 10 && random() % 8 != 0) {
                piece = random() % 10;
            }
            row += pieces[piece];
        }
        std::vector<char> bySixteen(row.size() + Padding);
        std::vector<char> byEight(row.size() + Padding);
        std::vector<std::uint32_t> commasBySixteen(row.size() + 2);
        std::vector<std::uint32_t> commasByEight(row.size() + 2);
        std::size_t foundBySixteen = 0;
        std::size_t foundByEight = 0;
        // What follows the row is read but is no part of it: capitals, commas and letters that
        // cannot be lowered here.
        const std::string followed = row + ",A\xCE\xA9,B\xC3,C\xC3\x89,DEFG";
        const bool sixteen = lowerRow(std::string_view(followed).substr(0, row.size()),
                                      bySixteen.data(), commasBySixteen.data(), foundBySixteen);
        const bool eight = lowerRowByWords(row, byEight.data(), commasByEight.data(), foundByEight);
        ASSERT_EQ(sixteen, eight) << row;
        if (!sixteen) {
            continue;
        }
        ++lowered;
        EXPECT_EQ(std::string(bySixteen.data(), row.size()),
                  std::string(byEight.data(), row.size()))
            << row;
        commasBySixteen.resize(foundBySixteen);
        commasByEight.resize(foundByEight);
        EXPECT_EQ(commasBySixteen, commasByEight) << row;
    }
    // Both kinds of row were met.
    EXPECT_GT(lowered, 1000);
    EXPECT_LT(lowered, 4000);
}

// Keys of every length up to past several words, and a few far longer, the same length apart
// only in their last letter, are told apart; each written in capitals once more.
TEST(KeywordIndexTest, keysThatDifferOnlyInTheirLastLetterAreCountedApart) {
    std::vector<int> sizes;
    for (int size = 1; size <= 40; ++size) {
        sizes.push_back(size);
    }
    sizes.insert(sizes.end(), {254, 255, 256, 300});
    QStringList endingInA;
    QStringList endingInB;
    for (const int size : sizes) {
        endingInA.append(QString(size - 1, QLatin1Char('x')) + QLatin1Char('a'));
        endingInB.append(QString(size - 1, QLatin1Char('x')) + QLatin1Char('b'));
    }
    // Latin-1 keys alone are sorted on sixteen letters of eight bits; one Greek key elsewhere
    // makes them all sorted on eight letters of sixteen.
    for (const QString& other : {QString(), QStringLiteral("Ελλάδα")}) {
        QStringList pictures = {endingInA.join(QLatin1Char(',')),
                                endingInB.join(QStringLiteral(", ")),
                                endingInA.join(QLatin1Char(',')).toUpper()};
        if (!other.isEmpty()) {
            pictures.append(other);
        }
        const TKeywordIndex index = readDatabase(pictures);
        for (std::size_t at = 0; at < sizes.size(); ++at) {
            EXPECT_EQ(index.Uses(endingInA[static_cast<qsizetype>(at)]), 2) << sizes[at];
            EXPECT_EQ(index.Uses(endingInB[static_cast<qsizetype>(at)]), 1) << sizes[at];
        }
        EXPECT_EQ(index.Size(), static_cast<int>(2 * sizes.size()) + (other.isEmpty() ? 0 : 1));
    }
}

// Keys told apart by their hashes alone while they are counted: many keys that differ in only
// two bytes, a word apart or in the same word, each made of letters alike, are counted apart;
// keys of 24 bytes or fewer, hashed without a loop, as well as longer ones.
TEST(KeywordIndexTest, keysThatDifferInTwoBytesAreCountedApart) {
    struct TPlaces {
        int first;
        int second;
        int size;
    };
    const TPlaces places[] = {{7, 23, 40}, {0, 8, 40},   {15, 23, 40}, {0, 16, 40},
                              {3, 4, 40},  {24, 32, 40}, {0, 8, 20},   {7, 19, 20},
                              {3, 4, 9},   {0, 16, 24},  {15, 23, 24}};
    QStringList pictures;
    QStringList keys;
    for (const auto& [first, second, size] : places) {
        QStringList row;
        for (char a = 'a'; a <= 'z'; ++a) {
            if (a == 'm') {
                continue;  // all the others' letter: that key would be another place's too
            }
            for (char b = 'a'; b <= 'z'; b += 5) {
                QString key(size, QLatin1Char('m'));
                key[first] = QLatin1Char(a);
                key[second] = QLatin1Char(b);
                row.append(key);
                keys.append(key);
            }
        }
        pictures.append(row.join(QStringLiteral(", ")));
        pictures.append(row.join(QStringLiteral(", ")));
    }
    const TKeywordIndex index = readDatabase(pictures);
    EXPECT_EQ(index.Size(), keys.size());
    for (const QString& key : keys) {
        ASSERT_EQ(index.Uses(key), 2) << key.toStdString();
    }
}

// Several commas in a few bytes, empty entries among them.
TEST(KeywordIndexTest, keywordsCloseTogetherAreEachCounted) {
    const TKeywordIndex index =
        readDatabase({QStringLiteral("a,b,,c,d,e,f,g,h,i,j,k,l"), QStringLiteral(",x,,,,,,,,,y,"),
                      QStringLiteral("é,ö,É,Ö,ü,A")});
    for (const char* keyword :
         {"b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "x", "y", "é", "ö", "ü"}) {
        EXPECT_EQ(index.Uses(QString::fromUtf8(keyword)), 1) << keyword;
    }
    EXPECT_EQ(index.Uses(QStringLiteral("a")), 2);
    EXPECT_EQ(index.Size(), 17);
}

struct LookupCase {
    const char* name;
    QString word;
    int uses;
    bool known;
};

class KeywordLookupAfterChangesTest : public ::testing::TestWithParam<LookupCase> {};

// Keywords the window adds after the store was read sort among the ones read: before, between
// and after them, and next to keys they start or that start them.
TEST_P(KeywordLookupAfterChangesTest, findsKeywordsAddedAmongTheStoredOnes) {
    const LookupCase& row = GetParam();
    const QStringList added = {QStringLiteral("aaa, new yorker"), QStringLiteral("Ne, zz top"),
                               QStringLiteral("яблоко, new yorker")};
    TKeywordIndex fromDatabase = indexFromDatabase();
    TKeywordIndex fromChanges = indexFromChanges(kPictures);
    for (const QString& keywords : added) {
        fromDatabase.AddPicture(keywords);
        fromChanges.AddPicture(keywords);
    }
    for (TKeywordIndex* index : {&fromDatabase, &fromChanges}) {
        EXPECT_EQ(index->Uses(row.word), row.uses);
        EXPECT_EQ(index->Contains(row.word), row.known);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeywordLookupAfterChangesTest,
    ::testing::Values(LookupCase{"beforeAll", QStringLiteral("AAA"), 1, true},
                      LookupCase{"afterAll", QStringLiteral("Яблоко"), 1, true},
                      LookupCase{"betweenOthers", QStringLiteral("zz top"), 1, true},
                      LookupCase{"startsAStoredKey", QStringLiteral("ne"), 1, true},
                      LookupCase{"startedByAStoredKey", QStringLiteral("new yorker"), 2, true},
                      LookupCase{"storedKeyNextToThem", QStringLiteral("new york"), 3, true},
                      LookupCase{"wordOfAnAddedKeyword", QStringLiteral("yorker"), 0, true},
                      LookupCase{"partOfAnAddedKeyword", QStringLiteral("new yo"), 0, false},
                      LookupCase{"pastTheLastKey", QStringLiteral("яблоки"), 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The store is split by row numbers, from the first one left to the last; a row without a
// keywords column counts for nothing.
TEST(KeywordIndexTest, rowsGoneFromBothEndsLeaveTheRestCounted) {
    const TempDir dir;
    const auto store = openFreshStore(dir);
    for (int n = 1; n <= 10; ++n) {
        TImageValues values;
        values.Keywords = QStringLiteral("row %1, kept").arg(n);
        store->InsertImageRow(QString::number(n), values);
    }
    const QString file = dir.filePath(QStringLiteral("imagedata.db"));
    SqliteDatabase(file, SqliteDatabase::OpenMode::ExistingOnly)
        .exec(QStringLiteral("DELETE FROM images WHERE rowid <= 3 OR rowid >= 9;"
                             "UPDATE images SET keywords = NULL WHERE rowid = 6"));
    const TKeywordIndex index = TKeywordIndex::FromDatabase(file);
    EXPECT_EQ(index.Uses(QStringLiteral("kept")), 4);
    for (int n = 1; n <= 10; ++n) {
        const bool counted = n >= 4 && n <= 8 && n != 6;
        EXPECT_EQ(index.Uses(QStringLiteral("row %1").arg(n)), counted ? 1 : 0) << n;
    }
    EXPECT_EQ(index.Size(), 5);
}

// Rows numbered anywhere a store can number them, one row alone, or none: each row is counted
// once, whichever half of the store it falls in.
TEST(KeywordIndexTest, rowsNumberedAnywhereAreEachCountedOnce) {
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    const std::vector<std::vector<std::int64_t>> tables = {
        {},
        {5},
        {highest},
        {lowest},
        {-3, -2, -1, 0, 1},
        {lowest, highest},
        {lowest, -1, highest - 1, highest},
    };
    for (const std::vector<std::int64_t>& rowids : tables) {
        const TempDir dir;
        openFreshStore(dir);
        const QString file = dir.filePath(QStringLiteral("imagedata.db"));
        SqliteDatabase database(file, SqliteDatabase::OpenMode::ExistingOnly);
        SqliteStatement insert(database.handle(),
                               QStringLiteral("INSERT INTO images (id, content_hash, keywords)"
                                              " VALUES (?1, 'hash', ?2)"));
        for (const std::int64_t rowid : rowids) {
            insert.bind(1, rowid);
            insert.bind(2, QStringLiteral("shared, row %1").arg(rowid));
            insert.step();
            insert.reset();
        }
        const TKeywordIndex index = TKeywordIndex::FromDatabase(file);
        const auto rows = static_cast<int>(rowids.size());
        EXPECT_EQ(index.Uses(QStringLiteral("shared")), rows) << rows;
        EXPECT_EQ(index.Size(), rows == 0 ? 0 : rows + 1) << rows;
        for (const std::int64_t rowid : rowids) {
            EXPECT_EQ(index.Uses(QStringLiteral("row %1").arg(rowid)), 1) << rowid;
        }
    }
}

// The texts copied out by this test's own code, so that the address sanitizer sees them read
// (Qt's comparisons are not instrumented).
std::vector<std::u16string> copiedTexts(const QStringList& list) {
    std::vector<std::u16string> texts;
    for (const QString& text : list) {
        texts.push_back(text.toStdU16String());
    }
    return texts;
}

// What an index read from the database suggests stays whole after that index is gone, and a
// copy of the index keeps its texts after the original is gone.
TEST(KeywordIndexTest, suggestionsAndCopiesOutliveTheIndex) {
    const std::vector<std::u16string> expected = {u"New York", u"new zealand"};
    std::optional<TKeywordIndex> index = readDatabase(kPictures);
    const QStringList suggestions = index->Suggest(QStringLiteral("new"));
    index.reset();
    EXPECT_EQ(copiedTexts(suggestions), expected);

    index = readDatabase(kPictures);
    const TKeywordIndex copy = *index;
    index.reset();
    EXPECT_EQ(copiedTexts(copy.Suggest(QStringLiteral("new"))), expected);
    EXPECT_EQ(copy.Uses(QStringLiteral("new york")), 3);
}

TEST(KeywordIndexTest, aCancelledReadStopsWithoutAnError) {
    const TempDir dir;
    const auto store = openFreshStore(dir);
    for (int n = 0; n < 2000; ++n) {
        TImageValues values;
        values.Keywords = QStringLiteral("k%1").arg(n);
        store->InsertImageRow(QString::number(n), values);
    }
    const std::atomic<bool> cancel{true};
    const TKeywordIndex index =
        TKeywordIndex::FromDatabase(dir.filePath(QStringLiteral("imagedata.db")), &cancel);
    // Set before the read began: neither half reads a row.
    EXPECT_EQ(index.Size(), 0);
}

TEST(KeywordIndexTest, aMissingDatabaseIsAnErrorAndNoFileIsMade) {
    const TempDir dir;
    const QString file = dir.filePath(QStringLiteral("imagedata.db"));
    EXPECT_THROW(TKeywordIndex::FromDatabase(file), ESqliteError);
    EXPECT_FALSE(QFileInfo::exists(file));
}

}  // namespace
