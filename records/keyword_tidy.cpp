#include "keyword_tidy.h"

#include "record_text.h"

#include <QSet>

namespace {

QStringList rawEntries(const QString& text) {
    QString joined = text;
    joined.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    joined.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    joined.replace(QLatin1Char('\n'), QLatin1Char(','));
    return joined.split(QLatin1Char(','));
}

// Trimmed like the stored text, with every run of blanks inside made one space.
QString tidyEntry(const QString& entry) {
    QString result;
    result.reserve(entry.size());
    bool inBlank = false;
    for (const QChar c : TrimText(entry)) {
        if (c.isSpace() || c.unicode() < u' ') {
            inBlank = true;
            continue;
        }
        if (inBlank) {
            result += QLatin1Char(' ');
            inBlank = false;
        }
        result += c;
    }
    return result;
}

}  // namespace

bool TKeywordTidy::Changed(const QString& before) const {
    // Line breaks become commas when the editor's text is stored: they change nothing.
    QString stored = before;
    stored.replace(QStringLiteral("\r\n"), QStringLiteral(","));
    stored.replace(QLatin1Char('\n'), QLatin1Char(','));
    return DuplicatesRemoved > 0 || EmptyRemoved > 0 ||
           JoinKeywords(Keywords) != NormalizeKeywords(stored);
}

QStringList KeywordEntries(const QString& text) {
    QStringList entries;
    for (const QString& entry : rawEntries(text)) {
        const QString trimmed = TrimText(entry);
        if (!trimmed.isEmpty()) {
            entries.append(trimmed);
        }
    }
    return entries;
}

TKeywordTidy TidyKeywords(const QString& text) {
    TKeywordTidy tidy;
    const QStringList entries = rawEntries(text);
    // A text that is empty or all blanks has no entries rather than one empty one.
    if (TrimText(text).isEmpty()) {
        return tidy;
    }
    QSet<QString> seen;
    for (const QString& entry : entries) {
        const QString keyword = tidyEntry(entry);
        if (keyword.isEmpty()) {
            ++tidy.EmptyRemoved;
            continue;
        }
        const QString key = keyword.toCaseFolded();
        if (seen.contains(key)) {
            ++tidy.DuplicatesRemoved;
            continue;
        }
        seen.insert(key);
        tidy.Keywords.append(keyword);
    }
    return tidy;
}

QString JoinKeywords(const QStringList& keywords) {
    return keywords.join(QStringLiteral(", "));
}
