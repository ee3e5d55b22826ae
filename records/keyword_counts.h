#pragma once

#include "keyword_bytes.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keyword_index_detail {

// Texts kept where they were put: blocks that are filled and never moved, so that what refers
// to a text stays valid while more are added.
class TTextStore {
  public:
    std::string_view Add(std::string_view text) {
        if (FLeft < text.size()) {
            const std::size_t size = std::max(BlockSize, text.size());
            FBlocks.push_back(std::make_unique_for_overwrite<char[]>(size));
            FNext = FBlocks.back().get();
            FLeft = size;
        }
        char* const at = FNext;
        std::copy(text.begin(), text.end(), at);
        FNext += text.size();
        FLeft -= text.size();
        return {at, text.size()};
    }

  private:
    static constexpr std::size_t BlockSize = std::size_t{1} << 18;
    std::vector<std::unique_ptr<char[]>> FBlocks;
    char* FNext = nullptr;
    std::size_t FLeft = 0;
};

// The keywords counted while the database is read, in UTF-8 as SQLite hands them over. Every
// keyword met goes through here, so what each one touches is kept small: one 24-byte slot of an
// open-addressing table per spelling, found by the spelling's fingerprint, with its counts.
// Only a spelling met for the first time is lowered to its key. A key written one way only (most
// are) is counted in its spelling's slot; once a second spelling of it is met, its counts move
// to the key and both spellings count there, with the runs of its spellings (spelling, how many
// pictures in a row), so that the vote for the spelling shown can be played back in picture
// order after parts of the store were read apart. Entries (keys) are numbered in the order they
// were met.
class TUtf8Counts {
    // What every keyword met reads and writes.
    struct TSlot {
        std::uint64_t Hash = 0;
        std::uint32_t Check = 0;  // 0 while the slot is free
        int Uses = 0;             // while the key has no other spelling
        int LastRow = -1;         // likewise
        // Its key's, with Shared once the key has other spellings, or with Anchor for a slot
        // that only stands for its key (see TKey).
        std::uint32_t Entry = 0;
    };
    static constexpr std::uint32_t Shared = 1u << 31;
    static constexpr std::uint32_t Anchor = 1u << 30;
    static constexpr std::uint32_t EntryBits = Anchor - 1;

    // Per key. A key is found in the table under its own text: in the slot of its spelling in
    // lower case, or, while it has not been written so, in an Anchor slot that counts nothing.
    struct TKey {
        TFingerprint Fingerprint;
        const char* Text;
        // The current run's spelling; the key's only one until it has others.
        const char* Run;
        std::uint32_t TextSize;
        std::uint32_t RunSize;
        // The slot of its only spelling, which holds its counts; once it has others, the place
        // of its counts in FShared.
        std::uint32_t Slot = 0;
        bool Shared = false;

        std::string_view TextView() const { return {Text, TextSize}; }
        std::string_view RunView() const { return {Run, RunSize}; }
    };

    // The counts of a key written more than one way.
    struct TShared {
        TFingerprint Run;  // the current run's spelling
        int Uses = 0;
        int LastRow = -1;
        int RunStart = 0;  // the key's uses before the run
    };

  public:
    // A keyword of a row, its spelling in the row's buffer.
    struct TPending {
        TFingerprint Spelling;
        std::uint32_t At;
        std::uint32_t Size;
        int Row;
    };

    // A run that ended: `Length` pictures in a row used this spelling.
    struct TRun {
        std::uint32_t Entry;
        std::string_view Spelling;
        int Length;
    };

    // Room from the start for a large collection's spellings: growing the table on the way
    // costs more than clearing it once.
    TUtf8Counts() : FSlots(std::size_t{1} << 17) {
        // As many keys as the table holds before it grows: pages not yet written cost nothing.
        FKeys.reserve(FSlots.size() * 3 / 4);
    }

    // A row's keywords are counted in two steps, a row apart, so that the slots they read have
    // been fetched meanwhile.
    void Fetch(std::span<const TPending> keywords) const {
        const std::size_t mask = FSlots.size() - 1;
        for (const TPending& keyword : keywords) {
            // A slot may lie across two cache lines.
            const char* slot = reinterpret_cast<const char*>(&FSlots[keyword.Spelling.Hash & mask]);
            __builtin_prefetch(slot);
            __builtin_prefetch(slot + sizeof(TSlot) - 1);
        }
    }
    // The spellings lie in `row`, each followed by Padding readable bytes.
    void Count(std::span<const TPending> keywords, const char* row) {
        for (const TPending& keyword : keywords) {
            count(keyword, row);
        }
    }

    std::size_t Size() const { return FKeys.size(); }
    const std::vector<TRun>& Runs() const { return FRuns; }

    // What the index is made of, per entry.
    struct TEntry {
        std::string_view Key;
        int Uses;
        TRun LastRun;  // the run still going at the end
    };

    TEntry EntryAt(std::uint32_t entry) const {
        const TKey& key = FKeys[entry];
        if (key.Shared) {
            const TShared& counts = FShared[key.Slot];
            return {
                key.TextView(), counts.Uses, {entry, key.RunView(), counts.Uses - counts.RunStart}};
        }
        const int uses = FSlots[key.Slot].Uses;
        return {key.TextView(), uses, {entry, key.RunView(), uses}};
    }
    // With room for `more`.
    std::vector<TEntry> Entries(std::size_t more = 0) const {
        std::vector<TEntry> entries;
        entries.reserve(Size() + more);
        for (std::uint32_t entry = 0; entry < Size(); ++entry) {
            FetchCounts(entry + FetchAhead);
            entries.push_back(EntryAt(entry));
        }
        return entries;
    }

    // An entry's counts lie in its spelling's slot, anywhere in the table: fetched a few entries
    // before they are read in entry order.
    static constexpr std::uint32_t FetchAhead = 8;
    void FetchCounts(std::uint32_t entry) const {
        if (entry < Size() && !FKeys[entry].Shared) {
            __builtin_prefetch(&FSlots[FKeys[entry].Slot]);
        }
    }

    // What another count met, as entries of this one.
    struct TMerged {
        std::vector<std::uint32_t> Entries;     // per entry of the other
        std::vector<int> Uses;                  // per entry here, those counted by the other
        std::vector<TRun> LastRuns;             // the other's, with its entries
        std::vector<std::string_view> NewKeys;  // of the entries new here, in order
    };

    // The keys counted by `other` as entries of this count, those new here numbered on from its
    // last; this count is left as it is. Each key's slot here is fetched a few keys ahead.
    TMerged Merge(const TUtf8Counts& other) const {
        TMerged merged;
        merged.Entries.resize(other.Size());
        merged.Uses.resize(Size());
        merged.LastRuns.resize(other.Size());
        constexpr std::size_t Ahead = 8;
        for (std::uint32_t from = 0; from < other.Size(); ++from) {
            if (from + Ahead < other.Size()) {
                __builtin_prefetch(
                    &FSlots[other.FKeys[from + Ahead].Fingerprint.Hash & (FSlots.size() - 1)]);
            }
            other.FetchCounts(from + FetchAhead);
            const TKey& key = other.FKeys[from];
            const std::size_t at = slotOf(key.Fingerprint);
            std::uint32_t entry = FSlots[at].Entry & EntryBits;
            if (FSlots[at].Check == 0) {
                entry = static_cast<std::uint32_t>(merged.Uses.size());
                merged.NewKeys.push_back(key.TextView());
                merged.Uses.push_back(0);
            }
            const TEntry counted = other.EntryAt(from);
            merged.Uses[entry] += counted.Uses;
            merged.Entries[from] = entry;
            merged.LastRuns[from] = counted.LastRun;
        }
        return merged;
    }

  private:
    void count(const TPending& keyword, const char* row) {
        std::size_t at = slotOf(keyword.Spelling);
        if (FSlots[at].Check == 0 || (FSlots[at].Entry & Anchor) != 0) {
            at = makeSpelling(keyword.Spelling, {row + keyword.At, keyword.Size}, at);
        }
        TSlot& slot = FSlots[at];
        if ((slot.Entry & Shared) == 0) {
            if (slot.LastRow != keyword.Row) {  // else the same keyword twice in one picture
                slot.LastRow = keyword.Row;
                ++slot.Uses;
            }
            return;
        }
        countShared(slot.Entry & ~Shared, keyword.Spelling, {row + keyword.At, keyword.Size},
                    keyword.Row);
    }

    // A use of a key written more than one way.
    void countShared(std::uint32_t entry, const TFingerprint& fingerprint,
                     std::string_view spelling, int row) {
        TKey& key = FKeys[entry];
        TShared& counts = FShared[key.Slot];
        if (counts.LastRow == row) {
            return;
        }
        counts.LastRow = row;
        ++counts.Uses;
        if (counts.Run.Hash != fingerprint.Hash || counts.Run.Check != fingerprint.Check) {
            const int before = counts.Uses - 1;
            FRuns.push_back({entry, key.RunView(), before - counts.RunStart});
            key.Run = FTexts.Add(spelling).data();
            key.RunSize = static_cast<std::uint32_t>(spelling.size());
            counts.Run = fingerprint;
            counts.RunStart = before;
        }
    }

    // The slot of a text, or the free slot where it would go.
    std::size_t slotOf(const TFingerprint& text) const {
        const TSlot* const table = FSlots.data();
        const std::size_t mask = FSlots.size() - 1;
        std::size_t at = text.Hash & mask;
        while (table[at].Check != 0 &&
               (table[at].Hash != text.Hash || table[at].Check != text.Check)) {
            at = (at + 1) & mask;
        }
        return at;
    }

    // Room for `more` slots, growing the table; slots found before may have moved.
    void makeRoom(std::size_t more) {
        if ((FUsed + more) * 4 > FSlots.size() * 3) {
            grow();
        }
    }

    // The slot for a spelling met for the first time, free or an anchor at `at`, and its key's
    // entry.
    __attribute__((noinline)) std::size_t makeSpelling(const TFingerprint& fingerprint,
                                                       std::string_view written, std::size_t at) {
        if ((FSlots[at].Entry & Anchor) != 0) {
            // The key in lower case, written so for the first time: its anchor becomes this
            // spelling's slot. The key has another spelling, whose slot holds its counts so far
            // unless they were moved to the key already.
            const std::uint32_t entry = FSlots[at].Entry & EntryBits;
            share(entry);
            FSlots[at].Entry = entry | Shared;
            return at;
        }
        makeRoom(2);  // this spelling, and an anchor for its key
        const std::string_view lowered = lowerKey(written);
        if (lowered == written) {
            // No slot holds this text, so no key is written so either.
            at = makeAnchor(fingerprint, FTexts.Add(written), slotOf(fingerprint));
            FSlots[at].Entry &= ~Anchor;
            FKeys.back().Slot = static_cast<std::uint32_t>(at);
            return at;
        }
        const TFingerprint key =
            fingerprintOf(TWords(lowered.data(), lowered.size()), lowered.data(), lowered.size());
        std::size_t keyAt = slotOf(key);
        std::uint32_t entry = 0;
        if (FSlots[keyAt].Check == 0) {
            keyAt = makeAnchor(key, FTexts.Add(lowered), keyAt);
            entry = FSlots[keyAt].Entry & EntryBits;
            FKeys[entry].Run = FTexts.Add(written).data();
            FKeys[entry].RunSize = static_cast<std::uint32_t>(written.size());
            at = slotOf(fingerprint);
            FKeys[entry].Slot = static_cast<std::uint32_t>(at);
        } else {
            entry = FSlots[keyAt].Entry & EntryBits;
            share(entry);
            entry |= Shared;
            at = slotOf(fingerprint);
        }
        FSlots[at] = {fingerprint.Hash, fingerprint.Check, 0, -1, entry};
        ++FUsed;
        return at;
    }

    // A new entry for a key, in an anchor slot free at `at`. The table must have room.
    std::size_t makeAnchor(const TFingerprint& fingerprint, std::string_view text, std::size_t at) {
        TKey key;
        key.Fingerprint = fingerprint;
        key.Text = text.data();
        key.Run = text.data();
        key.TextSize = static_cast<std::uint32_t>(text.size());
        key.RunSize = key.TextSize;
        const auto entry = static_cast<std::uint32_t>(FKeys.size());
        FSlots[at] = {fingerprint.Hash, fingerprint.Check, 0, -1, entry | Anchor};
        FKeys.push_back(key);
        ++FUsed;
        return at;
    }

    // The key has another spelling now: its counts move from its only one so far to the key.
    void share(std::uint32_t entry) {
        TKey& key = FKeys[entry];
        if (key.Shared) {
            return;
        }
        TSlot& first = FSlots[key.Slot];
        first.Entry |= Shared;
        key.Shared = true;
        key.Slot = static_cast<std::uint32_t>(FShared.size());
        FShared.push_back({{first.Hash, first.Check}, first.Uses, first.LastRow, 0});
    }

    // The key of a spelling, with Padding zeros after it: ASCII and Latin-1 letters lowered
    // here, any other through QString.
    std::string_view lowerKey(std::string_view spelling) {
        std::size_t size = spelling.size();
        // lowerRow writes whole steps of sixteen bytes, and TWords masks what lies past a key.
        if (FLowered.size() < size + Padding) {
            FLowered.resize(size + Padding);
        }
        std::uint32_t commas[4];
        std::size_t found = 0;
        // A spelling holds no comma, so `commas` is not filled.
        if (!lowerRow(spelling, FLowered.data(), commas, found)) {
            const std::string lowered =
                QString::fromUtf8(spelling.data(), static_cast<qsizetype>(spelling.size()))
                    .toLower()
                    .toStdString();
            size = lowered.size();
            if (FLowered.size() < size + Padding) {
                FLowered.resize(size + Padding);
            }
            std::copy(lowered.begin(), lowered.end(), FLowered.begin());
        }
        return {FLowered.data(), size};
    }

    void grow() {
        std::vector<TSlot> table(FSlots.size() * 2);
        const std::size_t mask = table.size() - 1;
        for (std::size_t from = 0; from < FSlots.size(); ++from) {
            if (FSlots[from].Check == 0) {
                continue;
            }
            std::size_t at = FSlots[from].Hash & mask;
            while (table[at].Check != 0) {
                at = (at + 1) & mask;
            }
            table[at] = FSlots[from];
            if ((table[at].Entry & (Shared | Anchor)) == 0) {
                FKeys[table[at].Entry].Slot = static_cast<std::uint32_t>(at);
            }
        }
        FSlots = std::move(table);
        FKeys.reserve(FSlots.size() * 3 / 4);
    }

    std::vector<TSlot> FSlots;
    std::size_t FUsed = 0;    // slots
    std::vector<TKey> FKeys;  // per entry
    std::vector<TShared> FShared;
    std::vector<TRun> FRuns;
    TTextStore FTexts;
    std::string FLowered;  // the last key lowered
};

}  // namespace keyword_index_detail
