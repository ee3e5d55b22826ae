#pragma once

#include <QString>
#include <QStringList>

// What tidying a keyword list did.
struct TKeywordTidy {
    QStringList Keywords;
    int DuplicatesRemoved = 0;
    int EmptyRemoved = 0;

    // Whether anything was removed, or the tidied keywords differ from the text as it would be
    // stored.
    bool Changed(const QString& before) const;
};

// The entries of a keyword text, separated by commas or line breaks, as they are: each
// trimmed, empty ones left out, duplicates kept.
QStringList KeywordEntries(const QString& text);

// Trims each entry, turns every run of blanks inside it into one space, drops empty entries
// and drops each entry that repeats an earlier one regardless of letter case, keeping the
// first. Entries are separated by commas or line breaks.
TKeywordTidy TidyKeywords(const QString& text);

// The tidied keywords in their stored form ("a, b, c").
QString JoinKeywords(const QStringList& keywords);
