#include "keyword_index.h"

#include "sqlite_db.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <span>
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
    // Most bytes are past the blanks: one comparison tells.
    const auto blank = [](char c) {
        return static_cast<unsigned char>(c) <= ' ' && isAsciiBlank(static_cast<unsigned char>(c));
    };
    const char* from = text.data();
    const char* to = from + text.size();
    while (from != to && blank(*from)) {
        ++from;
    }
    while (to != from && blank(to[-1])) {
        --to;
    }
    return {from, static_cast<std::size_t>(to - from)};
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

// Keywords are read and compared eight bytes at a time, with no branch on their length up to
// 24 bytes, so the buffers that hold them keep this many bytes readable past their last text.
constexpr std::size_t Padding = 24;

std::uint64_t wordAt(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    return word;
}

// The bytes of a word of which `left` belong to the text (all for eight or more).
constexpr std::uint64_t maskOf(std::size_t left) {
    return left >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * left)) - 1;
}

// Which bytes of the first three words of a text belong to it, by its size up to Padding.
struct TMasks {
    std::uint64_t M[3];
};

constexpr std::array<TMasks, Padding + 1> makeMasks() {
    std::array<TMasks, Padding + 1> masks{};
    for (std::size_t size = 0; size <= Padding; ++size) {
        for (std::size_t word = 0; word < 3; ++word) {
            masks[size].M[word] = maskOf(size > 8 * word ? size - 8 * word : 0);
        }
    }
    return masks;
}

// From a table: a branch on the size would be mispredicted often.
const TMasks& masksOf(std::size_t size) {
    static constexpr std::array<TMasks, Padding + 1> masks = makeMasks();
    // min(size, Padding) by arithmetic, as a compiler may branch on std::min.
    const std::size_t over =
        (size - Padding) & (std::size_t{0} - static_cast<std::size_t>(size > Padding));
    return masks[size - over];
}

// The first 24 bytes of a text in three words, those past its end zeroed, read once to be
// hashed and compared. The text must be followed by Padding readable bytes.
struct TWords {
    std::uint64_t W[3] = {};

    TWords() = default;
    TWords(const char* bytes, const TMasks& masks) {
        W[0] = wordAt(bytes) & masks.M[0];
        W[1] = wordAt(bytes + 8) & masks.M[1];
        W[2] = wordAt(bytes + 16) & masks.M[2];
    }
    TWords(const char* bytes, std::size_t size) : TWords(bytes, masksOf(size)) {}

    // This text, `size` bytes at `bytes`, is also at `stored`, where the bytes past it are
    // zeros up to a whole number of words and at least Padding.
    bool StoredAt(const char* stored, const char* bytes, std::size_t size) const {
        std::uint64_t differ =
            (wordAt(stored) ^ W[0]) | (wordAt(stored + 8) ^ W[1]) | (wordAt(stored + 16) ^ W[2]);
        for (std::size_t at = Padding; at < size; at += 8) {
            differ |= wordAt(stored + at) ^ (wordAt(bytes + at) & maskOf(size - at));
        }
        return differ == 0;
    }

    std::uint64_t Hash(const char* bytes, std::size_t size) const {
        // The three words apart, so that their products need not wait for each other.
        std::uint64_t hash = ((W[0] ^ 0x9E3779B97F4A7C15ull) * 0xFF51AFD7ED558CCDull) ^
                             ((W[1] + size) * 0xC4CEB9FE1A85EC53ull) ^
                             (W[2] * 0x9E3779B97F4A7C15ull);
        for (std::size_t at = Padding; at < size; at += 8) {
            hash = (hash ^ (hash >> 32) ^ (wordAt(bytes + at) & maskOf(size - at))) *
                   0xC4CEB9FE1A85EC53ull;
        }
        hash = (hash ^ (hash >> 32)) * 0xD6E8FEB86659FD93ull;
        return hash ^ (hash >> 32);
    }
};

// The same `size` bytes at `a` and `b`, both followed by Padding readable bytes.
bool sameBytes(const char* a, const char* b, std::size_t size, const TMasks& masks) {
    std::uint64_t differ = ((wordAt(a) ^ wordAt(b)) & masks.M[0]) |
                           ((wordAt(a + 8) ^ wordAt(b + 8)) & masks.M[1]) |
                           ((wordAt(a + 16) ^ wordAt(b + 16)) & masks.M[2]);
    for (std::size_t at = Padding; at < size; at += 8) {
        differ |= (wordAt(a + at) ^ wordAt(b + at)) & maskOf(size - at);
    }
    return differ == 0;
}

// The keywords counted while the database is read, in UTF-8 as SQLite hands them over. Every
// keyword met goes through here, so what each one touches is kept small: the open-addressing
// table holds the counts themselves, 16 bytes a slot with a tag (part of the hash and the key's
// size) that spares most key comparisons, and the keys lie in one buffer apart, each after a
// head with the rest of its entry. A keyword written other than as its key (capitals, mostly)
// keeps its spelling runs (spelling, how many pictures in a row), so that the vote for the
// spelling shown can be played back in picture order after parts of the store were read apart.
// Entries are numbered in the order they were met.
class TUtf8Counts {
    // What every keyword met reads and writes.
    struct TSlot {
        std::uint32_t Tag = 0;
        int Uses = 0;
        int LastRow = -1;
        // In FKeys, after its THead; 0 while the slot is free. The top bit: OtherSpelling.
        std::uint32_t KeyAt = 0;
    };
    static constexpr std::uint32_t OtherSpelling = 1u << 31;

    // What an entry keeps before its key, where it is at hand once the key was compared.
    struct THead {
        // The current spelling run, while it is not the key.
        std::uint32_t SpellingAt = 0;  // in FSpellings
        std::uint32_t SpellingSize = 0;
        int RunStart = 0;  // the entry's uses before the run
        std::uint32_t Entry = 0;
        std::uint32_t KeySize = 0;  // last, right before the key
    };
    static constexpr std::uint32_t KeyHead = sizeof(THead);

  public:
    // A keyword of a row, its key and spelling in the row's buffers.
    struct TPending {
        TWords Key;
        std::uint64_t Hash;
        std::uint32_t KeyAt;
        std::uint32_t KeySize;
        std::uint32_t SpellingAt;
        std::uint32_t SpellingSize;
        int Row;
        bool SpellingIsKey;
    };

    // A run that ended: `Length` pictures in a row used this spelling.
    struct TRun {
        std::uint32_t Entry;
        std::uint32_t SpellingAt;  // ~0u: the key
        std::uint32_t SpellingSize;
        int Length;
    };

    TUtf8Counts() : FSlots(1u << 16) { FSlotOf.reserve(1u << 15); }

    // The key must be followed by Padding readable bytes.
    static std::uint64_t HashOf(std::string_view key) {
        return TWords(key.data(), key.size()).Hash(key.data(), key.size());
    }

    // A row's keywords are counted in three steps, each a row or two after the one before,
    // so that what a step reads has been fetched meanwhile: the slots, then the keys they hold,
    // then counting them, each once a row.
    void FetchSlots(std::span<const TPending> keywords) const {
        const std::size_t mask = FSlots.size() - 1;
        for (const TPending& keyword : keywords) {
            __builtin_prefetch(&FSlots[keyword.Hash & mask]);
        }
    }
    void FetchKeys(std::span<const TPending> keywords) const {
        const std::size_t mask = FSlots.size() - 1;
        for (const TPending& keyword : keywords) {
            // A free slot, or another key's, fetches a key for nothing, but no branch is
            // mispredicted.
            const char* key = FKeys.data() + (FSlots[keyword.Hash & mask].KeyAt & ~OtherSpelling);
            __builtin_prefetch(key);
            __builtin_prefetch(key + 16);
        }
    }
    void Count(std::span<const TPending> keywords, const char* keys, const char* spellings) {
        for (const TPending& keyword : keywords) {
            count(keys + keyword.KeyAt, {spellings + keyword.SpellingAt, keyword.SpellingSize},
                  keyword);
        }
    }

    std::size_t Size() const { return FSlotOf.size(); }
    const std::vector<TRun>& Runs() const { return FRuns; }
    // The spelling of a run, the key's given for runs of the key's own.
    std::string_view SpellingOf(const TRun& run, std::string_view key) const {
        return run.SpellingAt == ~0u
                   ? key
                   : std::string_view(FSpellings).substr(run.SpellingAt, run.SpellingSize);
    }

    // What another count met, as entries of this one.
    struct TMerged {
        std::vector<std::uint32_t> Entries;  // per entry of the other
        std::vector<int> Uses;               // per entry here, those counted by the other
        std::vector<TRun> LastRuns;          // the other's, with its entries
    };

    // Entries for the keys counted by `other`, made (with no uses) when new here. Its table is
    // read in order, and the keys and slots of a batch are fetched before they are looked at.
    TMerged Merge(const TUtf8Counts& other) {
        TMerged merged;
        merged.Entries.resize(other.Size());
        merged.Uses.resize(Size());
        merged.LastRuns.resize(other.Size());
        constexpr std::size_t BatchSize = 64;
        struct TFound {
            TSlot Slot;
            std::string_view Key;
            TWords Words;
            std::uint64_t Hash;
            std::uint32_t Entry;
        };
        std::vector<TFound> batch;
        batch.reserve(BatchSize);
        const auto mergeBatch = [&] {
            for (TFound& found : batch) {
                const std::uint32_t keyAt = found.Slot.KeyAt & ~OtherSpelling;
                found.Key = other.keyAt(keyAt);
                found.Entry = other.headAt(keyAt).Entry;
                found.Words = TWords(found.Key.data(), found.Key.size());
                found.Hash = found.Words.Hash(found.Key.data(), found.Key.size());
                __builtin_prefetch(&FSlots[found.Hash & (FSlots.size() - 1)]);
            }
            for (const TFound& found : batch) {
                const std::uint32_t entry = entryOf(slotFor(found.Key, found.Hash, found.Words));
                if (entry >= merged.Uses.size()) {
                    merged.Uses.resize(entry + 1);
                }
                merged.Uses[entry] += found.Slot.Uses;
                merged.Entries[found.Entry] = entry;
                merged.LastRuns[found.Entry] = other.lastRun(found.Entry, found.Slot);
            }
            batch.clear();
        };
        for (const TSlot& slot : other.FSlots) {
            if (slot.KeyAt == 0) {
                continue;
            }
            __builtin_prefetch(other.FKeys.data() + (slot.KeyAt & ~OtherSpelling) - KeyHead);
            batch.push_back({slot, {}, {}, 0, 0});
            if (batch.size() == BatchSize) {
                mergeBatch();
            }
        }
        mergeBatch();
        return merged;
    }

    // What the index is made of, per entry.
    struct TEntry {
        std::string_view Key;
        int Uses;
        TRun LastRun;
    };

    // The entries in order, each slot fetched a few entries ahead.
    std::vector<TEntry> Entries() const {
        std::vector<TEntry> entries(Size());
        constexpr std::size_t Ahead = 16;
        for (std::uint32_t at = 0; at < entries.size(); ++at) {
            if (at + Ahead < entries.size()) {
                __builtin_prefetch(&FSlots[FSlotOf[at + Ahead]]);
            }
            const TSlot& slot = FSlots[FSlotOf[at]];
            entries[at] = {keyAt(slot.KeyAt & ~OtherSpelling), slot.Uses, lastRun(at, slot)};
        }
        return entries;
    }

  private:
    // The run still going at the end.
    TRun lastRun(std::uint32_t entry, const TSlot& slot) const {
        const THead head = headAt(slot.KeyAt & ~OtherSpelling);
        if ((slot.KeyAt & OtherSpelling) == 0) {
            return {entry, ~0u, 0, slot.Uses - head.RunStart};
        }
        return {entry, head.SpellingAt, head.SpellingSize, slot.Uses - head.RunStart};
    }

    THead headAt(std::uint32_t keyAt) const {
        THead head;
        std::memcpy(&head, FKeys.data() + keyAt - KeyHead, KeyHead);
        return head;
    }
    void setHead(std::uint32_t keyAt, const THead& head) {
        std::memcpy(FKeys.data() + keyAt - KeyHead, &head, KeyHead);
    }

    // Part of the hash, and the key's size up to 254: most keys are told apart without
    // reading them, and a key of the same tag is compared without reading its size apart.
    static std::uint32_t tagOf(std::uint64_t hash, std::size_t size) {
        return (static_cast<std::uint32_t>(hash >> 32) & ~LongKey) |
               static_cast<std::uint32_t>(std::min<std::size_t>(size, LongKey));
    }
    static constexpr std::uint32_t LongKey = 0xFF;

    std::string_view keyAt(std::uint32_t at) const {
        std::uint32_t size;
        std::memcpy(&size, FKeys.data() + at - 4, 4);
        return {FKeys.data() + at, size};
    }
    std::uint32_t entryOf(const TSlot& slot) const {
        return headAt(slot.KeyAt & ~OtherSpelling).Entry;
    }

    TSlot& slotFor(std::string_view key, std::uint64_t hash, const TWords& words) {
        TSlot* const table = FSlots.data();
        const std::size_t mask = FSlots.size() - 1;
        const std::uint32_t tag = tagOf(hash, key.size());
        const char* const keys = FKeys.data();
        std::size_t at = hash & mask;
        for (; table[at].KeyAt != 0; at = (at + 1) & mask) {
            if (table[at].Tag == tag) {
                const std::uint32_t stored = table[at].KeyAt & ~OtherSpelling;
                if ((key.size() < LongKey || keyAt(stored).size() == key.size()) &&
                    words.StoredAt(keys + stored, key.data(), key.size())) {
                    return table[at];
                }
            }
        }
        return makeEntry(key, hash, words, at);
    }

    // A new entry for the key, in the free slot `at` unless the table must grow first.
    __attribute__((noinline)) TSlot& makeEntry(std::string_view key, std::uint64_t hash,
                                               const TWords& words, std::size_t at) {
        if ((FSlotOf.size() + 1) * 2 > FSlots.size()) {
            grow();
            return slotFor(key, hash, words);
        }
        const std::uint32_t tag = tagOf(hash, key.size());
        THead head;
        head.Entry = static_cast<std::uint32_t>(FSlotOf.size());
        head.KeySize = static_cast<std::uint32_t>(key.size());
        FKeys.append(reinterpret_cast<const char*>(&head), KeyHead);
        FSlots[at] = {tag, 0, -1, static_cast<std::uint32_t>(FKeys.size())};
        FKeys.append(key);
        // Whole words, and at least Padding bytes.
        FKeys.append(std::max<std::size_t>(Padding, (key.size() + 7) / 8 * 8) - key.size(), '\0');
        FSlotOf.push_back(static_cast<std::uint32_t>(at));
        return FSlots[at];
    }

    void count(const char* key, std::string_view spelling, const TPending& keyword) {
        const int row = keyword.Row;
        TSlot& slot = slotFor({key, keyword.KeySize}, keyword.Hash, keyword.Key);
        if (slot.LastRow == row) {
            return;  // the same keyword twice in one picture
        }
        slot.LastRow = row;
        ++slot.Uses;
        if ((slot.KeyAt & OtherSpelling) == 0 && keyword.SpellingIsKey) {
            return;  // the run of the key's own spelling goes on
        }
        otherSpelling(slot, spelling, keyword.SpellingIsKey);
    }

    // A use of an entry whose spelling is, or was until now, not its key.
    void otherSpelling(TSlot& slot, std::string_view spelling, bool spellingIsKey) {
        const std::uint32_t keyAt = slot.KeyAt & ~OtherSpelling;
        THead head = headAt(keyAt);
        const bool wasKey = (slot.KeyAt & OtherSpelling) == 0;
        const bool same =
            wasKey ? spellingIsKey
                   : !spellingIsKey &&
                         std::string_view(FSpellings).substr(head.SpellingAt, head.SpellingSize) ==
                             spelling;
        if (same) {
            return;
        }
        const int before = slot.Uses - 1;
        FRuns.push_back({head.Entry, wasKey ? ~0u : head.SpellingAt, head.SpellingSize,
                         before - head.RunStart});
        head.RunStart = before;
        if (spellingIsKey) {
            slot.KeyAt &= ~OtherSpelling;
        } else {
            slot.KeyAt |= OtherSpelling;
            head.SpellingAt = static_cast<std::uint32_t>(FSpellings.size());
            head.SpellingSize = static_cast<std::uint32_t>(spelling.size());
            FSpellings.append(spelling);
        }
        setHead(keyAt, head);
    }

    void grow() {
        std::vector<TSlot> table(FSlots.size() * 2);
        const std::size_t mask = table.size() - 1;
        for (std::uint32_t entry = 0; entry < FSlotOf.size(); ++entry) {
            const TSlot& slot = FSlots[FSlotOf[entry]];
            std::size_t at = HashOf(keyAt(slot.KeyAt & ~OtherSpelling)) & mask;
            while (table[at].KeyAt != 0) {
                at = (at + 1) & mask;
            }
            table[at] = slot;
            FSlotOf[entry] = static_cast<std::uint32_t>(at);
        }
        FSlots = std::move(table);
    }

    std::vector<TSlot> FSlots;
    std::vector<std::uint32_t> FSlotOf;  // per entry
    std::vector<TRun> FRuns;
    // Per entry: its THead, the key, and zeros to a whole number of words and at least Padding
    // bytes.
    std::string FKeys;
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

// The high bit of each byte of `bytes` that is `byte`.
std::uint64_t bytesEqualTo(std::uint64_t bytes, unsigned char byte) {
    const std::uint64_t zeroWhereEqual = bytes ^ (Ones * byte);
    const std::uint64_t low = ~HighBits;
    return ~(((zeroWhereEqual & low) + low) | zeroWhereEqual | low);
}

// Eight bytes lowered whole when their only bytes beyond ASCII are Latin-1 letters, each C3
// and the byte after it: À..Þ but × to à..þ. False otherwise, or when a letter runs past them.
bool lowerLatin1(std::uint64_t bytes, std::uint64_t& lower) {
    const std::uint64_t leads = bytesEqualTo(bytes, 0xC3);
    const std::uint64_t seconds = leads << 8;
    const std::uint64_t continuing = bytesEqualTo(bytes & (Ones * 0xC0), 0x80);
    if ((bytes & HighBits) != (leads | seconds) || (leads >> 56) != 0 ||
        (seconds & ~continuing) != 0) {
        return false;
    }
    const std::uint64_t low = bytes & ~HighBits;
    const std::uint64_t upTo9E = (Ones * 0x9E - low) & HighBits;
    const std::uint64_t times = bytesEqualTo(low, 0x17);
    lower = lowerAscii(bytes) | ((upTo9E & ~times & seconds) >> 2);
    return true;
}

// The place of the first byte whose high bit is set in `bits`; 7 when none is.
std::size_t firstByte(std::uint64_t bits) {
    // With no branch for the case of none, which std::countr_zero has where the processor's
    // instruction set does not define it.
    return static_cast<std::size_t>(__builtin_ctzll(bits | (std::uint64_t{1} << 63)) / 8);
}

// Lowers a row's keyword list byte for byte into `out`, and notes where its commas are: ASCII
// capitals and the Latin-1 letters led by C3, eight bytes a step where they can be. False when
// the text holds any other letter (or is not UTF-8); such a row is lowered entry by entry
// through QString, which lowers these the same.
bool lowerRow(std::string_view text, char* out, std::uint32_t* commas, std::size_t& found) {
    const std::size_t size = text.size();
    const char* in = text.data();
    std::size_t i = 0;
    while (i < size) {
        if (i + 8 <= size) {
            std::uint64_t bytes;
            std::memcpy(&bytes, in + i, 8);
            std::uint64_t lower = lowerAscii(bytes);
            if constexpr (std::endian::native == std::endian::little) {
                if ((bytes & HighBits) == 0 || lowerLatin1(bytes, lower)) {
                    std::memcpy(out + i, &lower, 8);
                    // The first two commas are noted whether they are there or not (past the
                    // end of `commas` when not), so that no branch depends on how many.
                    std::uint64_t at = bytesEqualTo(bytes, ',');
                    const auto count = static_cast<std::size_t>(((at >> 7) * Ones) >> 56);
                    commas[found] = static_cast<std::uint32_t>(i + firstByte(at));
                    at &= at - 1;
                    commas[found + 1] = static_cast<std::uint32_t>(i + firstByte(at));
                    if (count > 2) {
                        for (at &= at - 1; at != 0; at &= at - 1) {
                            commas[found + 2] = static_cast<std::uint32_t>(i + firstByte(at));
                            ++found;
                        }
                        found += 2;
                    } else {
                        found += count;
                    }
                    i += 8;
                    continue;
                }
            }
        }
        const auto byte = static_cast<unsigned char>(in[i]);
        if (byte < 0x80) {
            out[i] = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
            if (byte == ',') {
                commas[found++] = static_cast<std::uint32_t>(i);
            }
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
    // The last three rows read, counted in steps a row apart.
    struct TRow {
        // Each with Padding to spare.
        std::string Keys;     // the row lowered, or its keys lowered one by one
        std::string Written;  // the row as written
        std::vector<TUtf8Counts::TPending> Pending;
        std::size_t Keywords = 0;

        std::span<const TUtf8Counts::TPending> Counted() const {
            return {Pending.data(), Keywords};
        }
    };
    TRow rows[3];
    std::vector<std::uint32_t> commas;
    int row = 0;
    const auto step = [&](int last) {
        // The row read last, the one before, and the one before that.
        counts.FetchSlots(rows[last % 3].Counted());
        const TRow& before = rows[(last + 2) % 3];
        counts.FetchKeys(before.Counted());
        const TRow& counted = rows[(last + 1) % 3];
        counts.Count(counted.Counted(), counted.Keys.data(), counted.Written.data());
    };
    while (statement.step()) {
        if (cancel != nullptr && (row % 256) == 0 && cancel->load(std::memory_order_relaxed)) {
            break;
        }
        ++row;
        TRow& current = rows[row % 3];
        std::string& keys = current.Keys;
        std::string& written = current.Written;
        std::vector<TUtf8Counts::TPending>& pending = current.Pending;
        const std::string_view text = statement.columnUtf8(0);
        if (commas.size() < text.size() + 2) {
            commas.resize(text.size() + 2);
        }
        if (written.size() < text.size() + Padding) {
            written.resize(text.size() + Padding);
        }
        if (keys.size() < written.size()) {
            keys.resize(written.size());
        }
        if (!text.empty()) {  // a null keywords column has no data at all
            std::memcpy(written.data(), text.data(), text.size());
        }
        std::size_t commaCount = 0;
        const bool lowerAsWhole = lowerRow(text, keys.data(), commas.data(), commaCount);
        std::size_t keysEnd = text.size();
        if (!lowerAsWhole) {
            commaCount = 0;
            for (std::size_t at = 0; at < text.size(); ++at) {
                if (text[at] == ',') {
                    commas[commaCount++] = static_cast<std::uint32_t>(at);
                }
            }
            keysEnd = 0;
        }
        commas[commaCount++] = static_cast<std::uint32_t>(text.size());
        if (pending.size() < commaCount) {
            pending.resize(commaCount);
        }
        std::size_t keywords = 0;
        std::size_t start = 0;
        for (std::size_t comma = 0; comma < commaCount; ++comma) {
            const std::string_view spelling =
                trimmedEntry(std::string_view(written.data() + start, commas[comma] - start));
            start = commas[comma] + 1;
            if (spelling.empty()) {
                continue;
            }
            const auto spellingAt = static_cast<std::size_t>(spelling.data() - written.data());
            std::size_t keyAt = spellingAt;
            std::size_t keySize = spelling.size();
            if (!lowerAsWhole) {
                const std::string lowered =
                    QString::fromUtf8(spelling.data(), static_cast<qsizetype>(spelling.size()))
                        .toLower()
                        .toStdString();
                keyAt = keysEnd;
                keySize = lowered.size();
                if (keys.size() < keysEnd + keySize + Padding) {
                    keys.resize(keysEnd + keySize + Padding);
                }
                lowered.copy(keys.data() + keyAt, keySize);
                keysEnd += keySize;
            }
            const char* key = keys.data() + keyAt;
            const TMasks& masks = masksOf(keySize);
            const TWords words(key, masks);
            // Field by field: a whole struct made apart and copied in stalls on the copy.
            TUtf8Counts::TPending& keyword = pending[keywords++];
            keyword.Key = words;
            keyword.Hash = words.Hash(key, keySize);
            keyword.KeyAt = static_cast<std::uint32_t>(keyAt);
            keyword.KeySize = static_cast<std::uint32_t>(keySize);
            keyword.SpellingAt = static_cast<std::uint32_t>(spellingAt);
            keyword.SpellingSize = static_cast<std::uint32_t>(spelling.size());
            keyword.Row = row;
            keyword.SpellingIsKey =
                keySize == spelling.size() && sameBytes(spelling.data(), key, keySize, masks);
        }
        current.Keywords = keywords;
        step(row);
    }
    // The last two rows' remaining steps.
    for (int more = 1; more <= 2; ++more) {
        rows[(row + more) % 3].Keywords = 0;
        step(row + more);
    }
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

// Sorts items that each have a Prefix by their prefixes a byte at a time, least significant
// first and skipping the bytes all have alike, then each run with the same prefix by `before`:
// most of the work has no comparison to mispredict.
template <typename T, typename Before>
void sortByPrefix(std::vector<T>& items, const Before& before) {
    constexpr int Bytes = 16;
    const auto digit = [](const TPrefix& prefix, int byte) {
        const std::uint64_t part = byte < 8 ? prefix.Low : prefix.High;
        return static_cast<std::size_t>((part >> (8 * (byte % 8))) & 0xFF);
    };
    std::vector<std::array<std::size_t, 256>> counts(Bytes);
    for (const T& item : items) {
        for (int byte = 0; byte < Bytes; ++byte) {
            ++counts[byte][digit(item.Prefix, byte)];
        }
    }
    std::vector<T> sorted = items;
    for (int byte = 0; byte < Bytes; ++byte) {
        std::array<std::size_t, 256>& count = counts[byte];
        if (std::find(count.begin(), count.end(), items.size()) != count.end()) {
            continue;
        }
        std::size_t place = 0;
        for (std::size_t& n : count) {
            place += std::exchange(n, place);
        }
        for (const T& item : items) {
            sorted[count[digit(item.Prefix, byte)]++] = item;
        }
        items.swap(sorted);
    }
    for (std::size_t from = 0; from < items.size();) {
        std::size_t to = from + 1;
        while (to < items.size() && items[to].Prefix.Compare(items[from].Prefix) == 0) {
            ++to;
        }
        std::sort(items.begin() + static_cast<std::ptrdiff_t>(from),
                  items.begin() + static_cast<std::ptrdiff_t>(to), before);
        from = to;
    }
}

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
            // Apart, each is read off one end of the table; together they would scan it.
            SqliteStatement range(database.handle(),
                                  QStringLiteral("SELECT (SELECT min(rowid) FROM images),"
                                                 " (SELECT max(rowid) FROM images)"));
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
    const TUtf8Counts::TMerged merged = counted.Merge(later);
    const std::vector<TUtf8Counts::TEntry> entries = counted.Entries();
    // The vote for each keyword's spelling, in the order of the pictures.
    const std::size_t size = entries.size();
    std::vector<TVote> votes(size);
    for (std::size_t at = 0; at < size; ++at) {
        votes[at].Display = entries[at].Key;
    }
    for (const TUtf8Counts::TRun& run : counted.Runs()) {
        votes[run.Entry].Add(counted.SpellingOf(run, entries[run.Entry].Key), run.Length);
    }
    for (std::size_t at = 0; at < size; ++at) {
        const TUtf8Counts::TRun& run = entries[at].LastRun;
        votes[at].Add(counted.SpellingOf(run, entries[at].Key), run.Length);
    }
    for (const TUtf8Counts::TRun& run : later.Runs()) {
        const std::uint32_t entry = merged.Entries[run.Entry];
        votes[entry].Add(later.SpellingOf(run, entries[entry].Key), run.Length);
    }
    for (const TUtf8Counts::TRun& run : merged.LastRuns) {
        const std::uint32_t entry = merged.Entries[run.Entry];
        votes[entry].Add(later.SpellingOf(run, entries[entry].Key), run.Length);
    }

    // Both lookup arrays are sorted by their first eight letters, then by the whole text.
    struct TSorted {
        TPrefix Prefix;
        TWordStart Start;
    };
    TKeywordIndex index;
    index.FEntries.resize(size);
    index.FUses.resize(size);
    std::vector<TSorted> byKey(size, TSorted{TPrefix({}), {0, 0}});
    // The texts are made in two parts at once, each with its own word starts, into one buffer
    // that the index keeps: a few allocations instead of one a keyword, made and freed.
    const std::size_t half = size / 2;
    const QStringDecoder measure(QStringDecoder::Utf8);
    qsizetype halfSpace = 0;
    qsizetype space = 0;
    for (std::size_t at = 0; at < size; ++at) {
        if (at == half) {
            halfSpace = space;
        }
        space += measure.requiredSpace(static_cast<qsizetype>(entries[at].Key.size()));
        if (votes[at].Display != entries[at].Key) {
            space += measure.requiredSpace(static_cast<qsizetype>(votes[at].Display.size()));
        }
    }
    index.FTexts = QString(space, Qt::Uninitialized);
    QChar* const texts = index.FTexts.data();
    const auto makeEntries = [&](std::size_t from, std::size_t to, QChar* out,
                                 std::vector<TSorted>& wordStarts) {
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                        QStringDecoder::Flag::ConvertInitialBom);
        const auto made = [&](std::string_view text) {
            QChar* const start = std::exchange(out, decode.appendToBuffer(out, text));
            return QString::fromRawData(start, out - start);
        };
        wordStarts.reserve((to - from) * 3 / 2);
        for (std::size_t at = from; at < to; ++at) {
            const std::string_view key = entries[at].Key;
            const std::string_view display = votes[at].Display;
            TEntry& entry = index.FEntries[at];
            entry.Key = made(key);
            entry.Display = display == key ? entry.Key : made(display);
            entry.Vote = votes[at].Votes;
            index.FUses[at] = entries[at].Uses + (at < merged.Uses.size() ? merged.Uses[at] : 0);
            byKey[at] = {TPrefix(entry.Key), {static_cast<int>(at), 0}};
            for (qsizetype start = 0; start < entry.Key.size(); ++start) {
                if (startsWord(entry.Key, start)) {
                    wordStarts.push_back({TPrefix(QStringView(entry.Key).sliced(start)),
                                          {static_cast<int>(at), static_cast<int>(start)}});
                }
            }
        }
    };
    std::vector<TSorted> wordStarts;
    std::vector<TSorted> laterWordStarts;
    {
        std::thread laterEntries(
            [&] { makeEntries(half, size, texts + halfSpace, laterWordStarts); });
        makeEntries(0, half, texts, wordStarts);
        laterEntries.join();
    }
    wordStarts.insert(wordStarts.end(), laterWordStarts.begin(), laterWordStarts.end());
    index.FInUse = static_cast<int>(size);

    const auto before = [&index](const TSorted& a, const TSorted& b) {
        const int order = a.Prefix.Compare(b.Prefix);
        return order != 0 ? order < 0 : index.wordAt(a.Start).compare(index.wordAt(b.Start)) < 0;
    };
    std::thread sortWords([&] {
        sortByPrefix(wordStarts, before);
        index.FWordStarts.resize(wordStarts.size());
        for (std::size_t at = 0; at < wordStarts.size(); ++at) {
            index.FWordStarts[at] = wordStarts[at].Start;
        }
    });
    sortByPrefix(byKey, before);
    index.FByKey.resize(size);
    index.FRank.resize(size);
    for (std::size_t rank = 0; rank < size; ++rank) {
        index.FByKey[rank] = byKey[rank].Start.Entry;
        index.FRank[byKey[rank].Start.Entry] = static_cast<int>(rank);
    }
    sortWords.join();
    return index;
}

QStringView TKeywordIndex::wordAt(const TWordStart& start) const {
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
        const int entry = entryOf(gone.Key);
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

namespace {

// A text the caller may keep after the index is gone: the index's own may lie in its buffer.
QString detached(const QString& text) {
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
    const int entry = entryOf(trimmedEntry(keyword).toString().toLower());
    return entry < 0 ? 0 : FUses[entry];
}
