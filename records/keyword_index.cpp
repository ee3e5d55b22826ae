#include "keyword_index.h"

#include "sqlite_db.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace {

bool isAsciiBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

// Keyword entries lose the blanks around them (ASCII ones only, the same as the reading of
// the database below).
QStringView trimmedEntry(QStringView text) {
    while (!text.isEmpty() && isAsciiBlank(text.front().unicode())) {
        text = text.sliced(1);
    }
    while (!text.isEmpty() && isAsciiBlank(text.back().unicode())) {
        text.chop(1);
    }
    return text;
}

std::string_view trimmedEntry(std::string_view text) {
    while (!text.empty() && isAsciiBlank(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isAsciiBlank(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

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
        const bool seen = std::any_of(entries.begin(), entries.end(),
                                      [&](const TKeyed& entry) { return entry.Key == key; });
        if (!seen) {
            entries.push_back({std::move(key), spelling});
        }
    }
    return entries;
}

bool startsWord(QStringView key, qsizetype at) {
    return key[at].isLetterOrNumber() && (at == 0 || !key[at - 1].isLetterOrNumber());
}

// One spelling against the one shown: the spelling most pictures use wins over time.
void vote(QString& display, int& votes, QStringView spelling) {
    if (display == spelling) {
        ++votes;
    } else if (votes == 0) {
        display = spelling.toString();
        votes = 1;
    } else {
        --votes;
    }
}

// The keywords counted while the database is read, in UTF-8 as SQLite hands them over: an
// open-addressing table whose slots hold the count and, for all but long keywords, the key
// itself, so that the three million entries of a large store cost one cache line each and no
// allocation. The slots of a row's keywords are fetched together, before they are counted.
class TUtf8Counts {
  public:
    static constexpr std::size_t InlineKey = 24;

    struct alignas(64) TSlot {
        std::uint32_t Tag = 0;  // 0 while free
        std::uint32_t KeySize = 0;
        std::uint32_t LongKeyAt = 0;    // in FLongKeys, for keys longer than InlineKey
        std::uint32_t DisplayAt = ~0u;  // in FDisplays; ~0u while the display is the key
        std::uint32_t DisplaySize = 0;
        int Uses = 0;
        int LastRow = -1;
        int Votes = 0;
        char Key[InlineKey];
    };

    struct TPending {
        std::uint64_t Hash;
        std::uint32_t KeyAt;  // in the row's key buffer
        std::uint32_t KeySize;
        std::string_view Spelling;
        bool SpellingIsKey;
    };

    TUtf8Counts() : FSlots(1u << 16) {}

    static std::uint64_t HashOf(std::string_view key) {
        // FNV-1a, spread over 64 bits: keywords are short.
        std::uint64_t hash = 14695981039346656037ull;
        for (const char c : key) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        }
        return hash ^ (hash >> 29);
    }

    // Counts a row's keywords, each once.
    void CountRow(const std::vector<TPending>& keywords, const std::string& keys, int row) {
        const std::size_t mask = FSlots.size() - 1;
        for (const TPending& keyword : keywords) {
            __builtin_prefetch(&FSlots[keyword.Hash & mask]);
        }
        for (const TPending& keyword : keywords) {
            count(std::string_view(keys).substr(keyword.KeyAt, keyword.KeySize), keyword, row);
        }
    }

    const std::vector<TSlot>& Slots() const { return FSlots; }
    std::string_view KeyOf(const TSlot& slot) const {
        return slot.KeySize <= InlineKey
                   ? std::string_view(slot.Key, slot.KeySize)
                   : std::string_view(FLongKeys).substr(slot.LongKeyAt, slot.KeySize);
    }
    std::string_view DisplayOf(const TSlot& slot) const {
        return slot.DisplayAt == ~0u
                   ? KeyOf(slot)
                   : std::string_view(FDisplays).substr(slot.DisplayAt, slot.DisplaySize);
    }

  private:
    static std::uint32_t tagOf(std::uint64_t hash) {
        return static_cast<std::uint32_t>(hash >> 32) | 1u;
    }

    void count(std::string_view key, const TPending& keyword, int row) {
        const std::size_t mask = FSlots.size() - 1;
        const std::uint32_t tag = tagOf(keyword.Hash);
        std::size_t at = keyword.Hash & mask;
        while (FSlots[at].Tag != 0 && (FSlots[at].Tag != tag || KeyOf(FSlots[at]) != key)) {
            at = (at + 1) & mask;
        }
        TSlot* slot = &FSlots[at];
        if (slot->Tag == 0) {
            if ((FUsed + 1) * 2 > FSlots.size()) {
                grow();
                count(key, keyword, row);
                return;
            }
            ++FUsed;
            slot->Tag = tag;
            slot->KeySize = static_cast<std::uint32_t>(key.size());
            if (key.size() <= InlineKey) {
                key.copy(slot->Key, key.size());
            } else {
                slot->LongKeyAt = static_cast<std::uint32_t>(FLongKeys.size());
                FLongKeys.append(key);
            }
        }
        if (slot->LastRow == row) {
            return;  // the same keyword twice in one picture
        }
        slot->LastRow = row;
        ++slot->Uses;
        vote(*slot, keyword.Spelling, keyword.SpellingIsKey);
    }

    void grow() {
        std::vector<TSlot> table(FSlots.size() * 2);
        const std::size_t mask = table.size() - 1;
        for (const TSlot& slot : FSlots) {
            if (slot.Tag == 0) {
                continue;
            }
            std::size_t at = HashOf(KeyOf(slot)) & mask;
            while (table[at].Tag != 0) {
                at = (at + 1) & mask;
            }
            table[at] = slot;
        }
        FSlots = std::move(table);
    }

    // One spelling against the one shown: the spelling most pictures use wins over time.
    void vote(TSlot& slot, std::string_view spelling, bool spellingIsKey) {
        const bool same = slot.DisplayAt == ~0u ? spellingIsKey : DisplayOf(slot) == spelling;
        if (same) {
            ++slot.Votes;
        } else if (slot.Votes == 0) {
            if (spellingIsKey) {
                slot.DisplayAt = ~0u;
            } else {
                slot.DisplayAt = static_cast<std::uint32_t>(FDisplays.size());
                slot.DisplaySize = static_cast<std::uint32_t>(spelling.size());
                FDisplays.append(spelling);
            }
            slot.Votes = 1;
        } else {
            --slot.Votes;
        }
    }

    std::vector<TSlot> FSlots;
    std::size_t FUsed = 0;
    std::string FLongKeys;
    std::string FDisplays;
};

}  // namespace

TKeywordIndex TKeywordIndex::FromDatabase(const QString& fileName,
                                          const std::atomic<bool>* cancel) {
    TUtf8Counts counts;
    {
        SqliteDatabase database(fileName, SqliteDatabase::OpenMode::ReadOnly);
        // The window's connection may be writing for a moment.
        database.setBusyTimeout(5000);
        SqliteStatement statement(database.handle(), QStringLiteral("SELECT keywords FROM images"));
        std::string keys;  // the row's keys, lowered
        std::string lowered;
        std::vector<TUtf8Counts::TPending> pending;
        int row = 0;
        while (statement.step()) {
            if (cancel != nullptr && (row % 256) == 0 && cancel->load(std::memory_order_relaxed)) {
                break;
            }
            ++row;
            keys.clear();
            pending.clear();
            const std::string_view text = statement.columnUtf8(0);
            std::size_t start = 0;
            while (start <= text.size()) {
                std::size_t comma = text.find(',', start);
                if (comma == std::string_view::npos) {
                    comma = text.size();
                }
                const std::string_view spelling = trimmedEntry(text.substr(start, comma - start));
                start = comma + 1;
                if (spelling.empty()) {
                    continue;
                }
                const std::size_t keyAt = keys.size();
                keys.append(spelling);
                bool ascii = true;  // lowered without QString
                bool changed = false;
                // ASCII and the Latin-1 letters (two bytes, led by C3) are lowered here; the
                // rest of Unicode through QString, which does the same for these.
                for (std::size_t i = keyAt; i < keys.size(); ++i) {
                    const auto byte = static_cast<unsigned char>(keys[i]);
                    if (byte >= 'A' && byte <= 'Z') {
                        keys[i] = static_cast<char>(byte + ('a' - 'A'));
                        changed = true;
                    } else if (byte == 0xC3 && i + 1 < keys.size()) {
                        const auto next = static_cast<unsigned char>(keys[i + 1]);
                        if (next >= 0x80 && next <= 0x9E && next != 0x97) {
                            keys[i + 1] = static_cast<char>(next + 0x20);  // À..Þ but ×
                            changed = true;
                        } else if (next < 0x80 || next > 0xBF) {
                            ascii = false;  // not UTF-8
                            break;
                        }
                        ++i;
                    } else if (byte >= 0x80) {
                        ascii = false;
                        break;
                    }
                }
                if (!ascii) {
                    lowered =
                        QString::fromUtf8(spelling.data(), static_cast<qsizetype>(spelling.size()))
                            .toLower()
                            .toStdString();
                    keys.resize(keyAt);
                    keys.append(lowered);
                    changed = std::string_view(lowered) != spelling;
                }
                const std::string_view key = std::string_view(keys).substr(keyAt);
                pending.push_back({TUtf8Counts::HashOf(key), static_cast<std::uint32_t>(keyAt),
                                   static_cast<std::uint32_t>(key.size()), spelling, !changed});
            }
            counts.CountRow(pending, keys, row);
        }
    }

    TKeywordIndex index;
    for (const TUtf8Counts::TSlot& slot : counts.Slots()) {
        if (slot.Tag == 0) {
            continue;
        }
        const std::string_view key = counts.KeyOf(slot);
        const std::string_view display = counts.DisplayOf(slot);
        TEntry made;
        made.Key = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
        made.Display = QString::fromUtf8(display.data(), static_cast<qsizetype>(display.size()));
        made.Vote = slot.Votes;
        index.FEntryOfKey.insert(made.Key, static_cast<int>(index.FEntries.size()));
        index.FEntries.push_back(std::move(made));
        index.FUses.push_back(slot.Uses);
    }
    const std::size_t size = index.FEntries.size();
    index.FInUse = static_cast<int>(size);
    index.FByKey.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
        index.FByKey[i] = static_cast<int>(i);
        const QString& key = index.FEntries[i].Key;
        for (qsizetype at = 0; at < key.size(); ++at) {
            if (startsWord(key, at)) {
                index.FWordStarts.push_back({static_cast<int>(i), static_cast<int>(at)});
            }
        }
    }
    std::sort(index.FByKey.begin(), index.FByKey.end(),
              [&](int a, int b) { return index.FEntries[a].Key < index.FEntries[b].Key; });
    index.FRank.resize(size);
    for (std::size_t rank = 0; rank < size; ++rank) {
        index.FRank[index.FByKey[rank]] = static_cast<int>(rank);
    }
    std::sort(index.FWordStarts.begin(), index.FWordStarts.end(),
              [&](const TWordStart& a, const TWordStart& b) {
                  return index.wordAt(a).compare(index.wordAt(b)) < 0;
              });
    return index;
}

QStringView TKeywordIndex::wordAt(const TWordStart& start) const {
    return QStringView(FEntries[start.Entry].Key).sliced(start.Offset);
}

int TKeywordIndex::entryFor(const QString& key, QStringView spelling) {
    if (const auto found = FEntryOfKey.constFind(key); found != FEntryOfKey.cend()) {
        return found.value();
    }
    const int entry = static_cast<int>(FEntries.size());
    FEntries.push_back({key, spelling.toString(), 0});
    FUses.push_back(0);
    FRank.push_back(0);
    FEntryOfKey.insert(key, entry);
    addEntryToLookups(entry);
    return entry;
}

void TKeywordIndex::addEntryToLookups(int entry) {
    const QString& key = FEntries[entry].Key;
    const auto byKey =
        std::lower_bound(FByKey.begin(), FByKey.end(), key,
                         [&](int e, const QString& k) { return FEntries[e].Key < k; });
    const auto rank = static_cast<std::size_t>(byKey - FByKey.begin());
    FByKey.insert(byKey, entry);
    for (std::size_t at = rank; at < FByKey.size(); ++at) {
        FRank[FByKey[at]] = static_cast<int>(at);
    }
    for (qsizetype at = 0; at < key.size(); ++at) {
        if (!startsWord(key, at)) {
            continue;
        }
        const TWordStart start{entry, static_cast<int>(at)};
        const auto place = std::lower_bound(FWordStarts.begin(), FWordStarts.end(), start,
                                            [&](const TWordStart& a, const TWordStart& b) {
                                                return wordAt(a).compare(wordAt(b)) < 0;
                                            });
        FWordStarts.insert(place, start);
    }
}

void TKeywordIndex::Change(QStringView before, QStringView after) {
    const std::vector<TKeyed> was = keyedEntries(before);
    const std::vector<TKeyed> is = keyedEntries(after);
    const auto holds = [](const std::vector<TKeyed>& entries, const QString& key) {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const TKeyed& entry) { return entry.Key == key; });
    };
    for (const TKeyed& gone : was) {
        if (holds(is, gone.Key)) {
            continue;
        }
        const int entry = FEntryOfKey.value(gone.Key, -1);
        if (entry >= 0 && FUses[entry] > 0 && --FUses[entry] == 0) {
            --FInUse;
        }
    }
    for (const TKeyed& added : is) {
        if (holds(was, added.Key)) {
            continue;
        }
        const int entry = entryFor(added.Key, added.Spelling);
        if (FUses[entry]++ == 0) {
            ++FInUse;
        }
        vote(FEntries[entry].Display, FEntries[entry].Vote, added.Spelling);
    }
}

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
    const auto best = [&](std::vector<int>& found, std::size_t count) {
        count = std::min(count, found.size());
        std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count),
                          found.end(), moreUsedFirst);
        found.resize(count);
    };

    const auto keyBefore = [this](int e, const QString& text) {
        return QStringView(FEntries[e].Key).compare(text) < 0;
    };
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
            if (at->Offset > 0 && FUses[entry] > 0 && !starts) {
                later.push_back(entry);
            }
        }
        std::sort(later.begin(), later.end());
        later.erase(std::unique(later.begin(), later.end()), later.end());
        best(later, static_cast<std::size_t>(limit) - starting.size());
    }

    QStringList suggestions;
    suggestions.reserve(static_cast<qsizetype>(starting.size() + later.size()));
    for (const int entry : starting) {
        suggestions.append(FEntries[entry].Display);
    }
    for (const int entry : later) {
        suggestions.append(FEntries[entry].Display);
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
    for (auto at = std::lower_bound(
             FWordStarts.begin(), FWordStarts.end(), key,
             [&](const TWordStart&s, const QString&k) { return wordAt(s).compare(k) < 0; });
         at != FWordStarts.end(); ++at) {
        const QStringView rest = wordAt(*at);
        if (!rest.startsWith(key)) {
            break;
        }
        const bool wholeWord = rest.size() == key.size() || !rest[key.size()].isLetterOrNumber();
        if (wholeWord && FUses[at->Entry] > 0) {
            return true;
        }
    }
    return false;
}

int TKeywordIndex::Uses(QStringView keyword) const {
    const int entry = FEntryOfKey.value(trimmedEntry(keyword).toString().toLower(), -1);
    return entry < 0 ? 0 : FUses[entry];
}
