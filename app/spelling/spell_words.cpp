/*
 * Splits text into checkable words in one pass over its characters, and SpellWordAt searches that
 * same list for the word at a position.
 */
#include "spell_words.h"

namespace {

bool isApostrophe(QChar c) {
    return c == QLatin1Char('\'') || c == QChar(0x2019);
}

bool isWordChar(QChar c) {
    // Combining marks count as word characters, so an accent written as a separate character stays
    // inside its word.
    return c.isLetterOrNumber() || c.isMark();
}

}  // namespace

QList<TSpellWord> SpellWords(QStringView text) {
    QList<TSpellWord> words;
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        if (!isWordChar(text[i])) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        bool digit = false;
        while (i < size) {
            if (isWordChar(text[i])) {
                digit = digit || text[i].isDigit();
                ++i;
            } else if (isApostrophe(text[i]) && i + 1 < size && isWordChar(text[i + 1])) {
                ++i;
            } else {
                break;
            }
        }
        if (!digit) {
            words.append({start, i - start});
        }
    }
    return words;
}

std::optional<TSpellWord> SpellWordAt(QStringView text, qsizetype position) {
    for (const TSpellWord& word : SpellWords(text)) {
        // Example: in "cat dog", position 3, just after "cat", returns "cat"; position 4 returns
        // "dog".
        if (position >= word.Start && position <= word.Start + word.Length) {
            return word;
        }
    }
    return std::nullopt;
}
