#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class Hunspell;

// The folder the installed Hunspell dictionaries are read from ("/usr/share/hunspell" unless
// set); the program leaves it, tests point it at their own.
QString SpellingDictionaryFolder();
void SetSpellingDictionaryFolder(const QString& folder);

// Checks words against one Hunspell dictionary, the user's own words (kept in a file, one a
// line) and the words ignored in this session. Without a dictionary every word is known.
class TSpellChecker {
  public:
    static constexpr int kMaxSuggestions = 7;

    TSpellChecker(const QString& dictionaryFolder, const QString& userWordsFile);
    ~TSpellChecker();
    TSpellChecker(const TSpellChecker&) = delete;
    TSpellChecker& operator=(const TSpellChecker&) = delete;

    // The dictionaries of a folder, by name ("en_US"): those with both an .aff and a .dic file.
    static QStringList InstalledDictionaries(const QString& folder);
    // The one to use when the user chose none: the locale's, one of the locale's language, else
    // en_US; empty when none of them is installed.
    static QString DefaultDictionary(const QStringList& installed, const QString& localeName);

    QStringList Dictionaries() const { return InstalledDictionaries(FFolder); }
    // Loads an installed dictionary; an empty name turns checking off. False, with checking
    // off, when it is not installed or cannot be read.
    bool SetLanguage(const QString& name);
    QString Language() const { return FLanguage; }
    bool Active() const { return FHunspell != nullptr; }

    bool IsKnown(const QString& word) const;
    // At most kMaxSuggestions, best first.
    QStringList Suggestions(const QString& word) const;
    // Known from now on, also in later sessions; false when the word list cannot be written.
    bool AddToDictionary(const QString& word);
    // Known until the program ends.
    void Ignore(const QString& word);

    // Further words known elsewhere (keywords used before); none when empty.
    std::function<bool(const QString&)> KnownWords;

  private:
    struct TCodec;
    void readUserWords();

    QString FFolder;
    QString FUserWordsFile;
    QString FLanguage;
    std::unique_ptr<Hunspell> FHunspell;
    std::unique_ptr<TCodec> FCodec;
    QSet<QString> FUserWords;
    QSet<QString> FIgnored;
    // Hunspell's answers, asked once per word: typing checks the same words again and again.
    mutable QHash<QString, bool> FAnswers;
};
