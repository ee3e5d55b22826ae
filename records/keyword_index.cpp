#include "keyword_index.h"

#include "sqlite_db.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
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

// The keywords counted while the database is read, in UTF-8 as SQLite hands them over. The
// open-addressing table holds only a hash tag and an entry number per slot, so that for a
// typical vocabulary it stays in the cache; the entries, one cache line each with the key in
// it unless the key is long, lie densely in the order they were met. Each keyword's
// spellings are kept as runs (spelling, how many pictures in a row), so that the vote for the
// spelling shown can be played back in picture order after parts of the store were read apart.
class TUtf8Counts {
  public:
    // A keyword of a batch of rows, its key and spelling in the batch's buffers.
    struct TPending {
        std::uint64_t Hash;
        std::uint32_t KeyAt;
        std::uint32_t KeySize;
        std::uint32_t SpellingAt;
        std::uint32_t SpellingSize;
        int Row;
        bool SpellingIsKey;
    };

    static constexpr std::size_t InlineKey = 36;

    // One cache line, with the key in it unless it is long.
    struct alignas(64) TCount {
        std::uint32_t KeySize = 0;
        std::uint32_t LongKeyAt = 0;     // in FLongKeys, for keys longer than InlineKey
        std::uint32_t SpellingAt = ~0u;  // of the current run, in FSpellings; ~0u: the key
        std::uint32_t SpellingSize = 0;
        int Uses = 0;
        int LastRow = -1;
        int RunLength = 0;
        char Key[InlineKey];
    };

    // A run that ended: `Length` pictures in a row used this spelling.
    struct TRun {
        std::uint32_t Count;
        std::uint32_t SpellingAt;
        std::uint32_t SpellingSize;
        int Length;
    };

    TUtf8Counts() : FSlots(1u << 16) { FCounts.reserve(1u << 15); }

    static std::uint64_t HashOf(std::string_view key) {
        // Eight bytes a step: the bytes of a whole store go through here.
        std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ key.size();
        std::size_t at = 0;
        for (; at + 8 <= key.size(); at += 8) {
            std::uint64_t bytes;
            std::memcpy(&bytes, key.data() + at, 8);
            hash = (hash ^ bytes) * 0xFF51AFD7ED558CCDull;
            hash ^= hash >> 32;
        }
        if (at < key.size()) {
            // The last eight bytes, or all of a shorter key.
            std::uint64_t bytes = 0;
            if (key.size() >= 8) {
                std::memcpy(&bytes, key.data() + key.size() - 8, 8);
            } else {
                for (std::size_t i = key.size(); i-- > 0;) {
                    bytes = (bytes << 8) | static_cast<unsigned char>(key[i]);
                }
            }
            hash = (hash ^ bytes) * 0xC4CEB9FE1A85EC53ull;
        }
        hash ^= hash >> 33;
        hash *= 0xFF51AFD7ED558CCDull;
        return hash ^ (hash >> 33);
    }

    // Counts a row's keywords, each once.
    // Counts the keywords of a batch of rows, each once a row. The slots, and then the entries,
    // of the whole batch are fetched before any is counted.
    void CountBatch(const std::vector<TPending>& keywords, std::string_view keys,
                    std::string_view spellings) {
        const std::size_t mask = FSlots.size() - 1;
        for (const TPending& keyword : keywords) {
            __builtin_prefetch(&FSlots[keyword.Hash & mask]);
        }
        for (const TPending& keyword : keywords) {
            if (const TSlot& slot = FSlots[keyword.Hash & mask]; slot.Tag != 0) {
                __builtin_prefetch(&FCounts[slot.Count]);
            }
        }
        for (const TPending& keyword : keywords) {
            count(keys.substr(keyword.KeyAt, keyword.KeySize),
                  spellings.substr(keyword.SpellingAt, keyword.SpellingSize), keyword);
        }
    }

    const std::vector<TCount>& Counts() const { return FCounts; }
    const std::vector<TRun>& Runs() const { return FRuns; }
    std::string_view KeyOf(const TCount& count) const {
        return count.KeySize <= InlineKey
                   ? std::string_view(count.Key, count.KeySize)
                   : std::string_view(FLongKeys).substr(count.LongKeyAt, count.KeySize);
    }
    std::string_view SpellingOf(const TCount& count) const {
        return spelling(count, count.SpellingAt, count.SpellingSize);
    }
    std::string_view SpellingOf(const TRun& run) const {
        return spelling(FCounts[run.Count], run.SpellingAt, run.SpellingSize);
    }

    // The entry for a key, made with no uses when new.
    std::uint32_t Find(std::string_view key) { return slotFor(key, HashOf(key)); }
    TCount& At(std::uint32_t count) { return FCounts[count]; }

  private:
    struct TSlot {
        std::uint32_t Tag = 0;  // 0 while free
        std::uint32_t Count = 0;
    };

    static std::uint32_t tagOf(std::uint64_t hash) {
        return static_cast<std::uint32_t>(hash >> 32) | 1u;
    }

    std::string_view spelling(const TCount& count, std::uint32_t at, std::uint32_t size) const {
        return at == ~0u ? KeyOf(count) : std::string_view(FSpellings).substr(at, size);
    }

    std::uint32_t slotFor(std::string_view key, std::uint64_t hash) {
        const std::size_t mask = FSlots.size() - 1;
        const std::uint32_t tag = tagOf(hash);
        std::size_t at = hash & mask;
        while (FSlots[at].Tag != 0) {
            if (FSlots[at].Tag == tag && KeyOf(FCounts[FSlots[at].Count]) == key) {
                return FSlots[at].Count;
            }
            at = (at + 1) & mask;
        }
        if ((FCounts.size() + 1) * 2 > FSlots.size()) {
            grow();
            return slotFor(key, hash);
        }
        const auto made = static_cast<std::uint32_t>(FCounts.size());
        FSlots[at] = {tag, made};
        TCount& count = FCounts.emplace_back();
        count.KeySize = static_cast<std::uint32_t>(key.size());
        if (key.size() <= InlineKey) {
            key.copy(count.Key, key.size());
        } else {
            count.LongKeyAt = static_cast<std::uint32_t>(FLongKeys.size());
            FLongKeys.append(key);
        }
        return made;
    }

    void count(std::string_view key, std::string_view spelling, const TPending& keyword) {
        const int row = keyword.Row;
        const std::uint32_t made = slotFor(key, keyword.Hash);
        TCount& count = FCounts[made];
        if (count.LastRow == row) {
            return;  // the same keyword twice in one picture
        }
        count.LastRow = row;
        ++count.Uses;
        const bool same =
            count.SpellingAt == ~0u ? keyword.SpellingIsKey : SpellingOf(count) == spelling;
        if (count.RunLength > 0 && !same) {
            FRuns.push_back({made, count.SpellingAt, count.SpellingSize, count.RunLength});
            count.RunLength = 0;
        }
        if (count.RunLength == 0) {
            startRun(count, spelling, keyword.SpellingIsKey);
        }
        ++count.RunLength;
    }

    void startRun(TCount& count, std::string_view spelling, bool spellingIsKey) {
        if (spellingIsKey) {
            count.SpellingAt = ~0u;
        } else {
            count.SpellingAt = static_cast<std::uint32_t>(FSpellings.size());
            count.SpellingSize = static_cast<std::uint32_t>(spelling.size());
            FSpellings.append(spelling);
        }
    }

    void grow() {
        std::vector<TSlot> table(FSlots.size() * 2);
        const std::size_t mask = table.size() - 1;
        for (std::uint32_t made = 0; made < FCounts.size(); ++made) {
            const std::uint64_t hash = HashOf(KeyOf(FCounts[made]));
            std::size_t at = hash & mask;
            while (table[at].Tag != 0) {
                at = (at + 1) & mask;
            }
            table[at] = {tagOf(hash), made};
        }
        FSlots = std::move(table);
    }

    std::vector<TSlot> FSlots;
    std::vector<TCount> FCounts;
    std::vector<TRun> FRuns;
    std::string FLongKeys;
    std::string FSpellings;
};

constexpr std::uint64_t Ones = 0x0101010101010101ull;
constexpr std::uint64_t HighBits = Ones * 0x80;

// Eight bytes at once, their ASCII capitals lowered and the rest left alone.
std::uint64_t lowerAscii(std::uint64_t bytes) {
    const std::uint64_t low = bytes & ~HighBits;  // no carry from one byte into the next
    const std::uint64_t fromA = low + Ones * (0x80 - 'A');
    const std::uint64_t pastZ = low + Ones * (0x7F - 'Z');
    return bytes | (((fromA & ~pastZ & ~bytes) & HighBits) >> 2);
}

// Lowers a row's keyword list byte for byte into `out`: ASCII capitals, eight bytes a step,
// and the Latin-1 letters led by C3. False when the text holds any other letter (or is not
// UTF-8); such a row is lowered entry by entry through QString, which lowers these the same.
bool lowerRow(std::string_view text, char* out) {
    const std::size_t size = text.size();
    const char* in = text.data();
    std::size_t i = 0;
    while (i < size) {
        if (i + 8 <= size) {
            std::uint64_t bytes;
            std::memcpy(&bytes, in + i, 8);
            const std::uint64_t high = bytes & HighBits;
            const std::uint64_t lower = lowerAscii(bytes);
            std::memcpy(out + i, &lower, 8);
            if (high == 0) {
                i += 8;
                continue;
            }
            if constexpr (std::endian::native == std::endian::little) {
                // Past the ASCII bytes before the first other one.
                i += static_cast<std::size_t>(std::countr_zero(high) / 8);
            }
        }
        const auto byte = static_cast<unsigned char>(in[i]);
        if (byte < 0x80) {
            out[i] = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
            ++i;
            continue;
        }
        const auto next = i + 1 < size ? static_cast<unsigned char>(in[i + 1]) : 0;
        if (byte != 0xC3 || next < 0x80 || next > 0xBF) {
            return false;
        }
        out[i] = in[i];
        // À..Þ but ×
        out[i + 1] = static_cast<char>(next <= 0x9E && next != 0x97 ? next + 0x20 : next);
        i += 2;
    }
    return true;
}

// Reads the keywords of the rows from `firstRow` on (up to `lastRow` when it is not negative)
// into `counts`.
void readRows(SqliteDatabase& database, std::int64_t firstRow, std::int64_t lastRow,
              const std::atomic<bool>* cancel, TUtf8Counts& counts) {
    SqliteStatement statement(database.handle(),
                              lastRow < 0
                                  ? QStringLiteral("SELECT keywords FROM images WHERE rowid >= ?1")
                                  : QStringLiteral("SELECT keywords FROM images"
                                                   " WHERE rowid BETWEEN ?1 AND ?2"));
    statement.bind(1, firstRow);
    if (lastRow >= 0) {
        statement.bind(2, lastRow);
    }
    // Rows are counted a few at a time, so that fetching their slots overlaps.
    constexpr int BatchRows = 8;
    std::string keys;       // the batch's rows lowered, or their keys one by one
    std::string spellings;  // the batch's rows as written
    std::string lowered;
    std::vector<TUtf8Counts::TPending> pending;
    int row = 0;
    int batchRows = 0;
    const auto countBatch = [&] {
        counts.CountBatch(pending, keys, spellings);
        keys.clear();
        spellings.clear();
        pending.clear();
        batchRows = 0;
    };
    while (statement.step()) {
        if (cancel != nullptr && (row % 256) == 0 && cancel->load(std::memory_order_relaxed)) {
            break;
        }
        ++row;
        const std::string_view text = statement.columnUtf8(0);
        const std::size_t textAt = spellings.size();
        spellings.append(text);
        const std::size_t rowAt = keys.size();
        keys.resize(rowAt + text.size());
        const bool lowerAsWhole = lowerRow(text, keys.data() + rowAt);
        if (!lowerAsWhole) {
            keys.resize(rowAt);
        }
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
            const auto spellingAt = static_cast<std::size_t>(spelling.data() - text.data());
            std::size_t keyAt = rowAt + spellingAt;
            std::size_t keySize = spelling.size();
            if (!lowerAsWhole) {
                lowered =
                    QString::fromUtf8(spelling.data(), static_cast<qsizetype>(spelling.size()))
                        .toLower()
                        .toStdString();
                keyAt = keys.size();
                keySize = lowered.size();
                keys.append(lowered);
            }
            const std::string_view key = std::string_view(keys).substr(keyAt, keySize);
            pending.push_back({TUtf8Counts::HashOf(key), static_cast<std::uint32_t>(keyAt),
                               static_cast<std::uint32_t>(keySize),
                               static_cast<std::uint32_t>(textAt + spellingAt),
                               static_cast<std::uint32_t>(spelling.size()), row, key == spelling});
        }
        if (++batchRows == BatchRows) {
            countBatch();
        }
    }
    countBatch();
}

void prepareToRead(SqliteDatabase& database) {
    // The window's connection may be writing for a moment.
    database.setBusyTimeout(5000);
}

// The spelling shown and its votes, played back run by run.
struct TVote {
    std::string_view Display;
    int Votes = 0;

    void Add(std::string_view spelling, int pictures) {
        if (Display == spelling) {
            Votes += pictures;
        } else if (Votes >= pictures) {
            Votes -= pictures;
        } else {
            Display = spelling;
            Votes = pictures - Votes;
        }
    }
};

// The first eight UTF-16 units of a text, in two numbers whose order agrees with QString's: a
// cheap first comparison for the sorts below.
struct TPrefix {
    std::uint64_t High = 0;
    std::uint64_t Low = 0;

    explicit TPrefix(QStringView text) {
        for (qsizetype at = 0; at < 8; ++at) {
            std::uint64_t& part = at < 4 ? High : Low;
            part = (part << 16) | (at < text.size() ? text[at].unicode() : 0u);
        }
    }
    // -1, 0 (the same or not known yet) or 1.
    int Compare(const TPrefix& other) const {
        if (High != other.High) {
            return High < other.High ? -1 : 1;
        }
        if (Low != other.Low) {
            return Low < other.Low ? -1 : 1;
        }
        return 0;
    }
};

}  // namespace

TKeywordIndex TKeywordIndex::FromDatabase(const QString& fileName,
                                          const std::atomic<bool>* cancel) {
    // The store is read in two halves by rowid, on two connections and two threads; the second
    // half's counts are then added to the first's.
    TUtf8Counts counts[2];
    {
        SqliteDatabase database(fileName, SqliteDatabase::OpenMode::ReadOnly);
        prepareToRead(database);
        std::int64_t first = 0;
        std::int64_t last = -1;
        {
            SqliteStatement range(database.handle(),
                                  QStringLiteral("SELECT min(rowid), max(rowid) FROM images"));
            if (range.step() && range.columnType(0) != SqliteStatement::ColumnType::Null) {
                first = range.columnInt64(0);
                last = range.columnInt64(1);
            }
        }
        if (last < first) {
            return {};
        }
        const std::int64_t middle = first + (last - first) / 2;
        std::exception_ptr failed;
        std::thread secondHalf([&] {
            try {
                SqliteDatabase other(fileName, SqliteDatabase::OpenMode::ReadOnly);
                prepareToRead(other);
                // Rows added meanwhile are read too, as by a single pass.
                readRows(other, middle + 1, -1, cancel, counts[1]);
            } catch (...) {
                failed = std::current_exception();
            }
        });
        try {
            readRows(database, first, middle, cancel, counts[0]);
        } catch (...) {
            secondHalf.join();
            throw;
        }
        secondHalf.join();
        if (failed) {
            std::rethrow_exception(failed);
        }
    }

    // The second half's keywords, as entries of the first.
    TUtf8Counts& counted = counts[0];
    const TUtf8Counts& later = counts[1];
    std::vector<std::uint32_t> entryOf(later.Counts().size());
    for (std::size_t at = 0; at < entryOf.size(); ++at) {
        entryOf[at] = counted.Find(later.KeyOf(later.Counts()[at]));
        counted.At(entryOf[at]).Uses += later.Counts()[at].Uses;
    }
    // The vote for each keyword's spelling, in the order of the pictures.
    const std::size_t size = counted.Counts().size();
    std::vector<TVote> votes(size);
    for (std::size_t at = 0; at < size; ++at) {
        votes[at].Display = counted.KeyOf(counted.Counts()[at]);
    }
    for (const TUtf8Counts::TRun& run : counted.Runs()) {
        votes[run.Count].Add(counted.SpellingOf(run), run.Length);
    }
    for (std::size_t at = 0; at < size; ++at) {
        const TUtf8Counts::TCount& count = counted.Counts()[at];
        votes[at].Add(counted.SpellingOf(count), count.RunLength);
    }
    for (const TUtf8Counts::TRun& run : later.Runs()) {
        votes[entryOf[run.Count]].Add(later.SpellingOf(run), run.Length);
    }
    for (std::size_t at = 0; at < entryOf.size(); ++at) {
        const TUtf8Counts::TCount& count = later.Counts()[at];
        votes[entryOf[at]].Add(later.SpellingOf(count), count.RunLength);
    }

    // Both lookup arrays are sorted by their first eight letters, then by the whole text.
    struct TSorted {
        TPrefix Prefix;
        TWordStart Start;
    };
    TKeywordIndex index;
    index.FEntries.resize(size);
    index.FUses.resize(size);
    std::vector<TSorted> byKey;
    std::vector<TSorted> wordStarts;
    byKey.reserve(size);
    wordStarts.reserve(size * 2);
    for (std::size_t at = 0; at < size; ++at) {
        const std::string_view key = counted.KeyOf(counted.Counts()[at]);
        const std::string_view display = votes[at].Display;
        TEntry& made = index.FEntries[at];
        made.Key = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
        made.Display = display == key ? made.Key
                                      : QString::fromUtf8(display.data(),
                                                          static_cast<qsizetype>(display.size()));
        made.Vote = votes[at].Votes;
        index.FUses[at] = counted.Counts()[at].Uses;
        byKey.push_back({TPrefix(made.Key), {static_cast<int>(at), 0}});
        for (qsizetype from = 0; from < made.Key.size(); ++from) {
            if (startsWord(made.Key, from)) {
                wordStarts.push_back({TPrefix(QStringView(made.Key).sliced(from)),
                                      {static_cast<int>(at), static_cast<int>(from)}});
            }
        }
    }
    index.FInUse = static_cast<int>(size);

    const auto before = [&index](const TSorted& a, const TSorted& b) {
        const int order = a.Prefix.Compare(b.Prefix);
        return order != 0 ? order < 0 : index.wordAt(a.Start).compare(index.wordAt(b.Start)) < 0;
    };
    std::thread sortWords([&] { std::sort(wordStarts.begin(), wordStarts.end(), before); });
    std::sort(byKey.begin(), byKey.end(), before);
    index.FEntryOfKey.reserve(static_cast<qsizetype>(size));
    for (std::size_t at = 0; at < size; ++at) {
        index.FEntryOfKey.insert(index.FEntries[at].Key, static_cast<int>(at));
    }
    sortWords.join();

    index.FByKey.resize(size);
    index.FRank.resize(size);
    for (std::size_t rank = 0; rank < size; ++rank) {
        index.FByKey[rank] = byKey[rank].Start.Entry;
        index.FRank[byKey[rank].Start.Entry] = static_cast<int>(rank);
    }
    index.FWordStarts.resize(wordStarts.size());
    for (std::size_t at = 0; at < wordStarts.size(); ++at) {
        index.FWordStarts[at] = wordStarts[at].Start;
    }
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
