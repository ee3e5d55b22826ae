/*
 * Checks words with a Hunspell dictionary, the user's saved word list, the words ignored in this
 * session and an optional callback. SetLanguage loads a dictionary's .aff and .dic pair, together
 * with a codec that converts through iconv between Qt strings and the dictionary's declared
 * encoding; Hunspell is asked nothing until both exist. IsKnown tries the user words, the ignored
 * words, the callback and then a cache of Hunspell's answers, in that order. AddToDictionary feeds
 * the new word to Hunspell at run time and rewrites the word file in full.
 */
#include "spell_checker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#include <iconv.h>
#include <hunspell.hxx>

#include <optional>
#include <string>

namespace {

QString& dictionaryFolder() {
    // SetSpellingDictionaryFolder assigns through this same reference, so the new folder holds for
    // every later read.
    static QString folder = QStringLiteral("/usr/share/hunspell");
    return folder;
}

// One direction of iconv; empty when the text cannot be converted.
class TIconv {
  public:
    TIconv(const char* to, const char* from) : FHandle(iconv_open(to, from)) {}
    ~TIconv() {
        if (valid()) {
            iconv_close(FHandle);
        }
    }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;
    bool valid() const { return FHandle != reinterpret_cast<iconv_t>(-1); }

    std::optional<std::string> convert(const std::string& text) const {
        // Allows four output bytes per input byte plus eight; example: 10 input bytes give a
        // 48-byte buffer. If even that is too small, iconv fails and the result is none.
        std::string out(text.size() * 4 + 8, '\0');
        char* in = const_cast<char*>(text.data());
        size_t inLeft = text.size();
        char* outPtr = out.data();
        size_t outLeft = out.size();
        // A call with no input resets the conversion state, so nothing left over from an earlier
        // call changes this one.
        iconv(FHandle, nullptr, nullptr, nullptr, nullptr);
        if (iconv(FHandle, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
            return std::nullopt;
        }
        // The buffer is cut down to the bytes actually written.
        out.resize(out.size() - outLeft);
        return out;
    }

  private:
    iconv_t FHandle;
};

}  // namespace

QString SpellingDictionaryFolder() {
    return dictionaryFolder();
}

void SetSpellingDictionaryFolder(const QString& folder) {
    dictionaryFolder() = folder;
}

// Hunspell takes and gives text in the dictionary's own encoding.
struct TSpellChecker::TCodec {
    // An empty or "UTF-8" encoding, in any case, needs no iconv. Otherwise a converter is built
    // for each direction, and either may be invalid when iconv does not know the name, which
    // SetLanguage checks.
    explicit TCodec(const std::string& encoding)
        : Utf8(encoding.empty() || QString::fromStdString(encoding).compare(
                                       QStringLiteral("UTF-8"), Qt::CaseInsensitive) == 0) {
        if (!Utf8) {
            ToDictionary = std::make_unique<TIconv>(encoding.c_str(), "UTF-8");
            FromDictionary = std::make_unique<TIconv>("UTF-8", encoding.c_str());
        }
    }

    std::optional<std::string> encode(const QString& text) const {
        const std::string utf8 = text.toStdString();
        if (Utf8) {
            return utf8;
        }
        if (!ToDictionary->valid()) {
            return std::nullopt;
        }
        return ToDictionary->convert(utf8);
    }

    std::optional<QString> decode(const std::string& text) const {
        if (Utf8) {
            return QString::fromStdString(text);
        }
        if (!FromDictionary->valid()) {
            return std::nullopt;
        }
        const auto utf8 = FromDictionary->convert(text);
        if (!utf8) {
            return std::nullopt;
        }
        return QString::fromStdString(*utf8);
    }

    bool Utf8;
    std::unique_ptr<TIconv> ToDictionary;
    std::unique_ptr<TIconv> FromDictionary;
};

TSpellChecker::TSpellChecker(const QString& dictionaryFolder, const QString& userWordsFile)
    : FFolder(dictionaryFolder), FUserWordsFile(userWordsFile) {
    readUserWords();
}

TSpellChecker::~TSpellChecker() = default;

QStringList TSpellChecker::InstalledDictionaries(const QString& folder) {
    const QDir dir(folder);
    QStringList names;
    for (const QFileInfo& aff : dir.entryInfoList({QStringLiteral("*.aff")}, QDir::Files)) {
        // Example: "en_US.aff" counts as "en_US" only if "en_US.dic" is also there; the sorted
        // names give the menu its order.
        if (dir.exists(aff.completeBaseName() + QStringLiteral(".dic"))) {
            names.append(aff.completeBaseName());
        }
    }
    names.sort();
    return names;
}

QString TSpellChecker::DefaultDictionary(const QStringList& installed, const QString& localeName) {
    if (installed.contains(localeName)) {
        return localeName;
    }
    // Example: locale "de_AT" with "de_CH" and "de_DE" installed has no exact match; the language
    // is "de", so "de_CH" is returned, being first in list order.
    const QString language = localeName.section(QLatin1Char('_'), 0, 0);
    for (const QString& name : installed) {
        if (!language.isEmpty() && name.section(QLatin1Char('_'), 0, 0) == language) {
            return name;
        }
    }
    return installed.contains(QStringLiteral("en_US")) ? QStringLiteral("en_US") : QString();
}

bool TSpellChecker::SetLanguage(const QString& name) {
    // Everything is reset first, so any failure below leaves checking off. An empty name returns
    // true, since off is what was asked for.
    FHunspell.reset();
    FCodec.reset();
    FAnswers.clear();
    FLanguage.clear();
    if (name.isEmpty() || !InstalledDictionaries(FFolder).contains(name)) {
        return name.isEmpty();
    }
    const QDir dir(FFolder);
    const QByteArray aff = QFile::encodeName(dir.filePath(name + QStringLiteral(".aff")));
    const QByteArray dic = QFile::encodeName(dir.filePath(name + QStringLiteral(".dic")));
    auto hunspell = std::make_unique<Hunspell>(aff.constData(), dic.constData());
    auto codec = std::make_unique<TCodec>(hunspell->get_dict_encoding());
    // Only the codec is checked here; a dictionary whose encoding iconv cannot handle is refused.
    if (!codec->Utf8 && (!codec->ToDictionary->valid() || !codec->FromDictionary->valid())) {
        return false;
    }
    FHunspell = std::move(hunspell);
    FCodec = std::move(codec);
    FLanguage = name;
    // The user's words also shape the suggestions.
    for (const QString& word : std::as_const(FUserWords)) {
        if (const auto encoded = FCodec->encode(word)) {
            FHunspell->add(*encoded);
        }
    }
    return true;
}

bool TSpellChecker::IsKnown(const QString& word) const {
    // Callback answers are never cached, because the callback can change; only Hunspell's answers
    // are stored.
    if (!FHunspell || word.isEmpty()) {
        return true;
    }
    if (FUserWords.contains(word) || FIgnored.contains(word)) {
        return true;
    }
    if (KnownWords && KnownWords(word)) {
        return true;
    }
    const auto cached = FAnswers.constFind(word);
    if (cached != FAnswers.cend()) {
        return *cached;
    }
    const auto encoded = FCodec->encode(word);
    // A word the dictionary cannot even write has no letters of its language: not flagged.
    const bool known = !encoded || FHunspell->spell(*encoded);
    FAnswers.insert(word, known);
    return known;
}

QStringList TSpellChecker::Suggestions(const QString& word) const {
    QStringList suggestions;
    const auto encoded = FHunspell ? FCodec->encode(word) : std::nullopt;
    if (!encoded) {
        return suggestions;
    }
    // Suggestions that cannot be decoded, and duplicates after decoding, are skipped, so the limit
    // counts distinct words.
    for (const std::string& suggestion : FHunspell->suggest(*encoded)) {
        const auto decoded = FCodec->decode(suggestion);
        if (decoded && !suggestions.contains(*decoded)) {
            suggestions.append(*decoded);
        }
        if (suggestions.size() == kMaxSuggestions) {
            break;
        }
    }
    return suggestions;
}

bool TSpellChecker::AddToDictionary(const QString& word) {
    // An empty or already saved word returns true without writing the file.
    if (word.isEmpty() || FUserWords.contains(word)) {
        return true;
    }
    FUserWords.insert(word);
    // Drops a cached "unknown" answer, which would otherwise outlive the new word.
    FAnswers.remove(word);
    if (FHunspell) {
        if (const auto encoded = FCodec->encode(word)) {
            FHunspell->add(*encoded);
        }
    }
    // The whole list is written again, so that a failed write leaves the old one whole.
    QStringList words(FUserWords.cbegin(), FUserWords.cend());
    words.sort();
    QSaveFile file(FUserWordsFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        return false;
    }
    file.write(words.join(QLatin1Char('\n')).toUtf8() + '\n');
    return file.commit();
}

void TSpellChecker::Ignore(const QString& word) {
    // No cache entry is removed, because ignored words are checked before the cache is read.
    FIgnored.insert(word);
}

void TSpellChecker::readUserWords() {
    QFile file(FUserWordsFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return;
    }
    // Lines are trimmed and empty ones skipped, matching the newline-joined UTF-8 list that
    // AddToDictionary writes; a missing file gives no words.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QString word = line.trimmed();
        if (!word.isEmpty()) {
            FUserWords.insert(word);
        }
    }
}
