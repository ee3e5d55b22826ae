/*
 * Counts, per lower-cased keyword, how many pictures list it, and picks a display spelling for
 * each by a running vote. Change compares a picture's old and new keyword lists by key. It lowers
 * uses for keys that were dropped, and creates or raises entries for keys that were added. New
 * entries go through entryFor and addEntryToLookups into two sorted arrays: FByKey, ordered by key
 * and mirrored by FRank, and FWordStarts, ordered by the text from each word start. Suggest and
 * Contains binary-search those arrays. Entries are never removed: a key whose uses reach zero
 * stays in the lookups and is skipped by checking FUses.
 */
#include "keyword_index.h"

#include "keyword_text.h"

#include <algorithm>
#include <utility>

using keyword_index_detail::forEachWordStart;
using keyword_index_detail::trimmedEntry;

namespace {

// Key is the trimmed entry in lower case; Spelling views the caller's text, so it is valid only
// while that text lives.
struct TKeyed {
    QString Key;
    QStringView Spelling;
};

// The entries of one picture's keyword list, each once whatever its letter case.
std::vector<TKeyed> keyedEntries(QStringView keywords) {
    std::vector<TKeyed> entries;
    for (const QStringView part : keywords.tokenize(u',')) {
        const QStringView spelling = trimmedEntry(part);
        if (spelling.isEmpty()) {
            continue;
        }
        QString key = spelling.toString().toLower();
        // A repeat keeps the first spelling: "Cat, cat" gives one entry keyed "cat" and spelled
        // "Cat".
        const bool seen = std::any_of(entries.begin(), entries.end(),
                                      [&](const TKeyed& entry) { return entry.Key == key; });
        if (!seen) {
            entries.push_back({std::move(key), spelling});
        }
    }
    return entries;
}

// One spelling against the one shown: the spelling most pictures use wins over time.
void vote(QString& display, int& votes, QStringView spelling) {
    // A majority vote. With display "Cat" at 1 vote, "cat" brings votes to 0, and a second "cat"
    // makes "cat" the display with 1 vote.
    if (display == spelling) {
        ++votes;
    } else if (votes == 0) {
        display = spelling.toString();
        votes = 1;
    } else {
        --votes;
    }
}

}  // namespace

QStringView TKeywordIndex::wordAt(const TWordStart& start) const {
    // Offset counts UTF-16 units into the lower-case key, from where one word begins.
    return QStringView(FEntries[start.Entry].Key).sliced(start.Offset);
}

int TKeywordIndex::entryOf(QStringView key) const {
    const auto found =
        std::lower_bound(FByKey.begin(), FByKey.end(), key, [this](int entry, QStringView k) {
            return QStringView(FEntries[entry].Key).compare(k) < 0;
        });
    return found != FByKey.end() && FEntries[*found].Key == key ? *found : -1;
}

int TKeywordIndex::entryFor(const QString& key, QStringView spelling) {
    if (const int found = entryOf(key); found >= 0) {
        return found;
    }
    // The entry starts with Vote 0 and the spelling as Display, so the vote that Change casts next
    // raises it to 1.
    const int entry = static_cast<int>(FEntries.size());
    FEntries.push_back({key, spelling.toString(), 0});
    FUses.push_back(0);
    FRank.push_back(0);
    addEntryToLookups(entry);
    return entry;
}

void TKeywordIndex::addEntryToLookups(int entry) {
    const QString& key = FEntries[entry].Key;
    const auto byKey =
        std::lower_bound(FByKey.begin(), FByKey.end(), key,
                         [&](int e, const QString& k) { return FEntries[e].Key < k; });
    // Inserting at rank shifts every entry after it one place down, so each of their FRank values
    // is rewritten.
    const auto rank = static_cast<std::size_t>(byKey - FByKey.begin());
    FByKey.insert(byKey, entry);
    for (std::size_t at = rank; at < FByKey.size(); ++at) {
        FRank[FByKey[at]] = static_cast<int>(at);
    }
    // Each word start is placed where the key's text from that start sorts, keeping FWordStarts
    // ordered for the prefix searches.
    forEachWordStart(key, [&](qsizetype at) {
        const TWordStart start{entry, static_cast<int>(at)};
        const auto place = std::lower_bound(FWordStarts.begin(), FWordStarts.end(), start,
                                            [&](const TWordStart& a, const TWordStart& b) {
                                                return wordAt(a).compare(wordAt(b)) < 0;
                                            });
        FWordStarts.insert(place, start);
    });
}

void TKeywordIndex::Change(QStringView before, QStringView after) {
    const std::vector<TKeyed> was = keyedEntries(before);
    const std::vector<TKeyed> is = keyedEntries(after);
    // Keys present in both lists are skipped, so changing only a keyword's letter case neither
    // counts nor votes.
    const auto holds = [](const std::vector<TKeyed>& entries, const QString& key) {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const TKeyed& entry) { return entry.Key == key; });
    };
    for (const TKeyed& gone : was) {
        if (holds(is, gone.Key)) {
            continue;
        }
        const int entry = entryOf(gone.Key);
        // The check for uses above zero keeps a key that was never added from going negative;
        // FInUse drops only when the last use goes.
        if (entry >= 0 && FUses[entry] > 0 && --FUses[entry] == 0) {
            --FInUse;
        }
    }
    for (const TKeyed& added : is) {
        if (holds(was, added.Key)) {
            continue;
        }
        const int entry = entryFor(added.Key, added.Spelling);
        // The post-increment sees the old count, so only a key's first use raises FInUse.
        if (FUses[entry]++ == 0) {
            ++FInUse;
        }
        vote(FEntries[entry].Display, FEntries[entry].Vote, added.Spelling);
    }
}

namespace {

// A text the caller may keep after the index is gone: the index's own may lie in its buffer.
QString detached(const QString& text) {
    // Copies the units into a buffer of its own, since entries built from the database hold raw
    // views into FTexts.
    return QString(text.constData(), text.size());
}

}  // namespace

QStringList TKeywordIndex::Suggest(QStringView typed, int limit) const {
    const QString prefix = trimmedEntry(typed).toString().toLower();
    if (prefix.isEmpty() || limit <= 0) {
        return {};
    }
    // Every text that starts with the prefix sorts before this one.
    const QString pastPrefix = prefix + QChar(0xFFFF);
    // Ties go by the order of the keys; both read only the dense per-entry arrays.
    const auto moreUsedFirst = [this](int a, int b) {
        return FUses[a] != FUses[b] ? FUses[a] > FUses[b] : FRank[a] < FRank[b];
    };
    // Keeps the `count` best under moreUsedFirst, in order, and drops the rest.
    const auto best = [&](std::vector<int>& found, std::size_t count) {
        count = std::min(count, found.size());
        std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count),
                          found.end(), moreUsedFirst);
        found.resize(count);
    };

    const auto keyBefore = [this](int e, const QString& text) {
        return QStringView(FEntries[e].Key).compare(text) < 0;
    };
    // Keys from prefix up to pastPrefix. For "ca", "cat" and "canal" fall in the range, while "cb"
    // falls past it.
    const auto first = std::lower_bound(FByKey.begin(), FByKey.end(), prefix, keyBefore);
    const auto last = std::lower_bound(first, FByKey.end(), pastPrefix, keyBefore);
    const int firstRank = static_cast<int>(first - FByKey.begin());
    const int lastRank = static_cast<int>(last - FByKey.begin());
    std::vector<int> starting;
    for (auto at = first; at != last; ++at) {
        if (FUses[*at] > 0) {
            starting.push_back(*at);
        }
    }
    best(starting, static_cast<std::size_t>(limit));

    std::vector<int> later;
    // Later words are searched only when the keys that start with the prefix left room under the
    // limit.
    if (starting.size() < static_cast<std::size_t>(limit)) {
        const auto wordBefore = [this](const TWordStart& s, const QString& text) {
            return wordAt(s).compare(text) < 0;
        };
        const auto from =
            std::lower_bound(FWordStarts.begin(), FWordStarts.end(), prefix, wordBefore);
        const auto to = std::lower_bound(from, FWordStarts.end(), pastPrefix, wordBefore);
        for (auto at = from; at != to; ++at) {
            const int entry = at->Entry;
            // Those whose key starts with the prefix are in the first group already.
            const bool starts = FRank[entry] >= firstRank && FRank[entry] < lastRank;
            // Offset 0 means the key itself starts there, and such keys were handled by the first
            // group.
            if (at->Offset > 0 && FUses[entry] > 0 && !starts) {
                later.push_back(entry);
            }
        }
        // One entry can match at two words: "old red rose" for "r". Sorting and unique keep it
        // once.
        std::sort(later.begin(), later.end());
        later.erase(std::unique(later.begin(), later.end()), later.end());
        // The second group gets only the room left under the limit.
        best(later, static_cast<std::size_t>(limit) - starting.size());
    }

    QStringList suggestions;
    suggestions.reserve(static_cast<qsizetype>(starting.size() + later.size()));
    for (const int entry : starting) {
        suggestions.append(detached(FEntries[entry].Display));
    }
    for (const int entry : later) {
        suggestions.append(detached(FEntries[entry].Display));
    }
    return suggestions;
}

bool TKeywordIndex::Contains(QStringView word) const {
    const QString key = trimmedEntry(word).toString().toLower();
    if (key.isEmpty()) {
        return false;
    }
    if (Uses(key) > 0) {
        return true;
    }
    // Walks the word starts from the first one not below the key, for as long as each still starts
    // with the key.
    for (auto at = std::lower_bound(
             FWordStarts.begin(), FWordStarts.end(), key,
             [&](const TWordStart&s, const QString&k) { return wordAt(s).compare(k) < 0; });
         at != FWordStarts.end(); ++at) {
        const QStringView rest = wordAt(*at);
        if (!rest.startsWith(key)) {
            break;
        }
        // A match must end at the text's end or before a character that is not a letter or number.
        // "sea" matches in "north sea coast" but not in "seagull".
        const bool wholeWord = rest.size() == key.size() || !rest[key.size()].isLetterOrNumber();
        if (wholeWord && FUses[at->Entry] > 0) {
            return true;
        }
    }
    return false;
}

int TKeywordIndex::Uses(QStringView keyword) const {
    // Folds the keyword as Change does, trimmed and then lower-cased, so any spelling finds the
    // same entry.
    const int entry = entryOf(trimmedEntry(keyword).toString().toLower());
    return entry < 0 ? 0 : FUses[entry];
}
