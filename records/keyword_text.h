#pragma once

// The text rules the keyword index shares between its reading of the database and its
// changes: what blanks an entry loses, and where a word starts.

#include <QStringView>

#include <string_view>

namespace keyword_index_detail {

inline bool isAsciiBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

// Keyword entries lose the blanks around them: ASCII ones only, in UTF-16 and in UTF-8 alike.
inline QStringView trimmedEntry(QStringView text) {
    while (!text.isEmpty() && isAsciiBlank(text.front().unicode())) {
        text = text.sliced(1);
    }
    while (!text.isEmpty() && isAsciiBlank(text.back().unicode())) {
        text.chop(1);
    }
    return text;
}

// The same blanks in UTF-8. Most bytes are past them: one comparison tells.
inline bool isBlankByte(char c) {
    return static_cast<unsigned char>(c) <= ' ' && isAsciiBlank(static_cast<unsigned char>(c));
}

// `found(at)` for each place where a word starts: a letter or digit with none before it.
template <typename Found>
void forEachWordStart(QStringView key, const Found& found) {
    bool afterLetter = false;
    for (qsizetype at = 0; at < key.size(); ++at) {
        const bool letter = key[at].isLetterOrNumber();
        if (letter && !afterLetter) {
            found(at);
        }
        afterLetter = letter;
    }
}

}  // namespace keyword_index_detail
