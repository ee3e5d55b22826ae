/*
 * Tests the word splitter (SpellWords, SpellWordAt) and TSpellChecker. The checker loads a
 * dictionary, given as a pair of .aff and .dic files named by language, from a folder, answers
 * IsKnown and Suggestions, and saves words the user adds to a separate words file. The fixture
 * writes dictionary "xx_TEST" into one temporary folder and places the words file in another, so
 * every test starts with no user words. A later session is modelled by building a new checker on
 * the same two paths.
 */
#include "spell_checker.h"
#include "spell_words.h"

#include "temp_dir.h"
#include "test_dictionary.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// The ten three-letter words ending in "at" give "xat" more one-letter neighbours than
// kMaxSuggestions. "café" and "don't" cover non-ASCII letters and apostrophes.
const QStringList kWords = {"hello", "world", "café", "mountain", "don't", "bat", "cat", "eat",
                            "fat",   "hat",   "mat",  "pat",      "rat",   "sat", "vat"};

class SpellCheckerTest : public ::testing::Test {
  protected:
    SpellCheckerTest() { writeTestDictionary(dictionaries, QStringLiteral("xx_TEST"), kWords); }

    QString wordsFile() const { return data.filePath(QStringLiteral("words.txt")); }
    // Each call builds an independent checker on the same folders and expects the language to
    // load.
    std::unique_ptr<TSpellChecker> checker(const QString& language = QStringLiteral("xx_TEST")) {
        auto result = std::make_unique<TSpellChecker>(dictionaries.path(), wordsFile());
        EXPECT_TRUE(result->SetLanguage(language));
        return result;
    }

    TempDir dictionaries;
    TempDir data;
};

TEST(SpellWordsTest, FindsTheWordsWorthChecking) {
    struct Case {
        QString text;
        QStringList words;
    };
    // Words are runs of letters. An apostrophe inside a word, straight or typographic, stays part
    // of it, while surrounding quotes and hyphens split words. Any token containing a digit, such
    // as "4K", "1990s", or "b2b", is skipped whole.
    const Case cases[] = {
        {"", {}},
        {"hello world", {"hello", "world"}},
        {"  new-york, Café!", {"new", "york", "Café"}},
        {"don't 'quoted'", {"don't", "quoted"}},
        {"don’t", {"don’t"}},
        {"4K 1990s b2b photo", {"photo"}},
        {"naïve résumé", {"naïve", "résumé"}},
    };
    for (const Case& c : cases) {
        QStringList found;
        for (const TSpellWord& word : SpellWords(c.text)) {
            found.append(c.text.mid(word.Start, word.Length));
        }
        EXPECT_EQ(found, c.words) << c.text.toStdString();
    }
}

TEST(SpellWordsTest, TheWordAtAPlaceIncludesBothEnds) {
    const QString text = QStringLiteral("ab cd");
    // A position at either end of a word counts as inside it: 2 lies just after "ab" and still
    // gives {0, 2}. Position 3 in "ab  cd" touches neither word, so there is no word.
    EXPECT_EQ(SpellWordAt(text, 0), (TSpellWord{0, 2}));
    EXPECT_EQ(SpellWordAt(text, 2), (TSpellWord{0, 2}));
    EXPECT_EQ(SpellWordAt(text, 4), (TSpellWord{3, 2}));
    EXPECT_EQ(SpellWordAt(QStringLiteral("ab  cd"), 3), std::nullopt);
}

TEST_F(SpellCheckerTest, ListsOnlyDictionariesWithBothFiles) {
    // Each of these files lacks its partner, so neither name may be listed; a folder that does not
    // exist gives an empty list.
    dictionaries.write(QStringLiteral("aa_AFF.aff"), "SET UTF-8\n");
    dictionaries.write(QStringLiteral("bb_DIC.dic"), "0\n");
    writeTestDictionary(dictionaries, QStringLiteral("de_DE"), {"Haus"});
    EXPECT_EQ(TSpellChecker::InstalledDictionaries(dictionaries.path()),
              (QStringList{"de_DE", "xx_TEST"}));
    EXPECT_TRUE(TSpellChecker::InstalledDictionaries(data.filePath("missing")).isEmpty());
}

TEST(SpellCheckerDefaultTest, PrefersTheLocaleThenItsLanguageThenEnglish) {
    struct Case {
        QStringList installed;
        QString locale;
        QString expected;
    };
    // The exact locale is chosen if installed, then any dictionary of the same language (de_AT
    // gives de_DE), then en_US, else nothing. The "C" locale matches no language and so falls back
    // to en_US.
    const Case cases[] = {
        {{"de_DE", "en_GB", "en_US"}, "de_DE", "de_DE"},
        {{"de_DE", "en_US"}, "de_AT", "de_DE"},
        {{"de_DE", "en_US"}, "fr_FR", "en_US"},
        {{"en_GB", "en_US"}, "en_GB", "en_GB"},
        {{"de_DE"}, "fr_FR", ""},
        {{}, "en_US", ""},
        {{"en_US"}, "C", "en_US"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TSpellChecker::DefaultDictionary(c.installed, c.locale), c.expected)
            << c.locale.toStdString();
    }
}

TEST_F(SpellCheckerTest, KnowsTheDictionarysWords) {
    auto spell = checker();
    EXPECT_TRUE(spell->Active());
    EXPECT_EQ(spell->Language(), "xx_TEST");
    struct Case {
        QString word;
        bool known;
    };
    // Capitalised and all-capitals forms of a lowercase dictionary word are known, but a changed
    // letter such as "Wörld" is not. An empty string counts as known.
    const Case cases[] = {
        {"hello", true}, {"Hello", true},  {"HELLO", true},    {"café", true},
        {"cafe", false}, {"helo", false},  {"don't", true},    {"mountian", false},
        {"", true},      {"Wörld", false}, {"mountain", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(spell->IsKnown(c.word), c.known) << c.word.toStdString();
        // Asked again, from what was remembered.
        EXPECT_EQ(spell->IsKnown(c.word), c.known) << c.word.toStdString();
    }
}

TEST_F(SpellCheckerTest, SuggestsAtMostSeven) {
    auto spell = checker();
    EXPECT_EQ(spell->Suggestions(QStringLiteral("helo")).value(0), "hello");
    EXPECT_TRUE(spell->Suggestions(QStringLiteral("cafe")).contains("café"));
    // Ten words of the dictionary are one letter away from "xat".
    EXPECT_EQ(spell->Suggestions(QStringLiteral("xat")).size(), TSpellChecker::kMaxSuggestions);
}

TEST_F(SpellCheckerTest, ReadsADictionaryInItsOwnEncoding) {
    TempDir latin;
    // This dictionary is written in ISO8859-1, so words must be converted to its encoding for both
    // lookup and suggestions.
    writeTestDictionary(latin, QStringLiteral("xx_LATIN"), {"café", "naïve"}, "ISO8859-1");
    TSpellChecker spell(latin.path(), wordsFile());
    ASSERT_TRUE(spell.SetLanguage(QStringLiteral("xx_LATIN")));
    EXPECT_TRUE(spell.IsKnown(QStringLiteral("café")));
    EXPECT_TRUE(spell.IsKnown(QStringLiteral("naïve")));
    EXPECT_FALSE(spell.IsKnown(QStringLiteral("cafe")));
    EXPECT_TRUE(spell.Suggestions(QStringLiteral("cafe")).contains("café"));
    // A word the dictionary's encoding cannot hold is not flagged.
    EXPECT_TRUE(spell.IsKnown(QStringLiteral("Ωmega")));
}

TEST_F(SpellCheckerTest, AddedWordsStayKnownInLaterSessions) {
    auto spell = checker();
    ASSERT_FALSE(spell->IsKnown(QStringLiteral("Reykjavik")));
    // The word is known at once and saved to the words file, which a later checker on the same
    // path reads back, non-ASCII letters included.
    ASSERT_TRUE(spell->AddToDictionary(QStringLiteral("Reykjavik")));
    EXPECT_TRUE(spell->IsKnown(QStringLiteral("Reykjavik")));
    ASSERT_TRUE(spell->AddToDictionary(QStringLiteral("Þingvellir")));

    auto later = checker();
    EXPECT_TRUE(later->IsKnown(QStringLiteral("Reykjavik")));
    EXPECT_TRUE(later->IsKnown(QStringLiteral("Þingvellir")));
    EXPECT_FALSE(later->IsKnown(QStringLiteral("Akureyri")));
    // The user's words are also suggested.
    EXPECT_TRUE(later->Suggestions(QStringLiteral("Reykjavk")).contains("Reykjavik"));
}

TEST_F(SpellCheckerTest, AWordListThatCannotBeWrittenSaysSo) {
    // The words file's parent folders do not exist, so saving fails.
    TSpellChecker spell(dictionaries.path(), data.filePath(QStringLiteral("no/such/words.txt")));
    ASSERT_TRUE(spell.SetLanguage(QStringLiteral("xx_TEST")));
    EXPECT_FALSE(spell.AddToDictionary(QStringLiteral("Reykjavik")));
    // Known for this session all the same.
    EXPECT_TRUE(spell.IsKnown(QStringLiteral("Reykjavik")));
}

TEST_F(SpellCheckerTest, IgnoredWordsAreKnownForTheSessionOnly) {
    auto spell = checker();
    // Ignore only affects this checker: nothing is written, so the words file still does not exist
    // and a new checker rejects the word.
    spell->Ignore(QStringLiteral("teh"));
    EXPECT_TRUE(spell->IsKnown(QStringLiteral("teh")));
    EXPECT_FALSE(QFile::exists(wordsFile()));
    EXPECT_FALSE(checker()->IsKnown(QStringLiteral("teh")));
}

TEST_F(SpellCheckerTest, AskedTheHookAboutWordsTheDictionaryDoesNotKnow) {
    auto spell = checker();
    // Known first from the dictionary, so a later hook's answer must not be cached over it.
    EXPECT_FALSE(spell->IsKnown(QStringLiteral("Nikon")));
    // The hook is consulted for words the dictionary rejects. The earlier "not known" answer for
    // the same word must not be reused once the hook is set.
    spell->KnownWords = [](const QString& word) { return word == QStringLiteral("Nikon"); };
    EXPECT_TRUE(spell->IsKnown(QStringLiteral("Nikon")));
    EXPECT_FALSE(spell->IsKnown(QStringLiteral("Canon")));
}

TEST_F(SpellCheckerTest, WithoutADictionaryEveryWordIsKnown) {
    // No language has been set, so the checker is inactive: every word is known and nothing is
    // suggested. A failed SetLanguage leaves it in that state, and SetLanguage with an empty name
    // succeeds and returns to it.
    TSpellChecker spell(dictionaries.path(), wordsFile());
    EXPECT_FALSE(spell.Active());
    EXPECT_TRUE(spell.IsKnown(QStringLiteral("helo")));
    EXPECT_TRUE(spell.Suggestions(QStringLiteral("helo")).isEmpty());

    EXPECT_FALSE(spell.SetLanguage(QStringLiteral("zz_MISSING")));
    EXPECT_FALSE(spell.Active());
    EXPECT_TRUE(spell.Language().isEmpty());
    EXPECT_TRUE(spell.IsKnown(QStringLiteral("helo")));

    ASSERT_TRUE(spell.SetLanguage(QStringLiteral("xx_TEST")));
    EXPECT_FALSE(spell.IsKnown(QStringLiteral("helo")));
    EXPECT_TRUE(spell.SetLanguage(QString()));
    EXPECT_FALSE(spell.Active());
    EXPECT_TRUE(spell.IsKnown(QStringLiteral("helo")));
}

}  // namespace
