#pragma once

#include "keyword_bytes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keyword_index_detail {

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

    TUtf8Counts() : FSlots(1u << 16) {
        FSlotOf.reserve(1u << 15);
        // Room for a large vocabulary's keys from the start: pages not yet written cost
        // nothing, and a buffer that doubles copies into new pages each time.
        FKeys.reserve(1u << 22);
    }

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

}  // namespace keyword_index_detail
