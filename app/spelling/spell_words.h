#pragma once

#include <QList>
#include <QStringView>

#include <optional>

// A word of a text, by its place.
struct TSpellWord {
    qsizetype Start = 0;
    qsizetype Length = 0;
    bool operator==(const TSpellWord&) const = default;
};

// The words of a text worth checking: runs of letters, with apostrophes between letters
// ("don't"). Runs that hold a digit ("4K", "1990s") are left out: no dictionary knows them.
QList<TSpellWord> SpellWords(QStringView text);

// The word at a place of the text (touching it counts); none when there is no word there.
std::optional<TSpellWord> SpellWordAt(QStringView text, qsizetype position);
