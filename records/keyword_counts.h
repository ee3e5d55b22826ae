#pragma once

#include "keyword_bytes.h"
#include "zeroed_table.h"

#include <QString>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace keyword_index_detail {

// Texts kept where they were put: blocks that are filled and never moved, so that what refers
// to a text stays valid while more are added. Each text is followed by Padding readable bytes.
class TTextStore {
  public:
    std::string_view Add(std::string_view text) {
        if (FLeft < text.size()) {
            const std::size_t size = std::max(BlockSize, text.size());
            FBlocks.push_back(std::make_unique<char[]>(size + Padding));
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
// keyword met goes through here, so what each one touches is kept small: one slot of an
// open-addressing table per spelling, found by the spelling's fingerprint, with its count. The
// slots lie four to a cache line, whose four checks are compared at once: finding a spelling
// whose slot is not the first of its line costs no mispredicted branch.
// Only a spelling met for the first time is lowered to its key. A key written one way only (most
// are) is counted in its spelling's slot; once a second spelling of it is met, its counts move
// to the key and both spellings count there, with the runs of its spellings (spelling, how many
// pictures in a row), so that the vote for the spelling shown can be played back in picture
// order after parts of the store were read apart. Entries (keys) are numbered in the order they
// were met.
class TUtf8Counts {
    // What every keyword met reads and writes: four slots, numbered on from four times the
    // bucket's place in the table. A spelling goes in the first bucket from its hash's with a
    // free slot; none is ever taken out.
    static constexpr std::size_t BucketSlots = 4;
    struct alignas(64) TBucket {
        // The fingerprints', 0 while the slot is free; with Shared once the key has other
        // spellings, or with Anchor for a slot that only stands for its key (see TKey).
        std::uint32_t Check[BucketSlots] = {};
        // While the key has no other spelling; with Seen while the row that used it is counted,
        // so that a keyword twice in one picture counts once.
        std::uint32_t Uses[BucketSlots] = {};
        std::uint64_t Hash[BucketSlots] = {};
    };
    static constexpr std::uint32_t Shared = 1;
    static constexpr std::uint32_t Anchor = 2;
    static_assert((Shared | Anchor) == FingerprintFlags);
    static constexpr std::uint32_t Seen = 1u << 31;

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
        // The spelling's fingerprint, apart: as a TFingerprint it would take padding.
        std::uint64_t Hash;
        std::uint32_t Check;
        std::uint32_t At;
        std::uint32_t Size;
        std::uint32_t Slot;  // where it was counted (before that, its candidate: see count)

        TFingerprint Spelling() const { return {Hash, Check}; }
    };

    // A run that ended: `Length` pictures in a row used this spelling.
    struct TRun {
        std::string_view Spelling;
        std::uint32_t Entry;
        int Length;
    };

    // Room from the start for a large collection's spellings, 2 MB (a single large page where
    // the system has them): growing the table on the way costs more than clearing it once.
    TUtf8Counts() : FBuckets(std::size_t{1} << 15), FEntries(slotCount()) {
        // As many keys as the table holds before it grows: pages not yet written cost nothing.
        FKeys.reserve(slotCount() * 3 / 4);
    }

    // A row's keywords are counted in two steps, a row apart, so that the slots they read have
    // been fetched meanwhile.
    void Fetch(std::span<const TPending> keywords) const {
        const std::size_t mask = FBuckets.size() - 1;
        for (const TPending& keyword : keywords) {
            __builtin_prefetch(&FBuckets[keyword.Hash & mask]);
        }
    }
    // The keywords of the picture `row`; their spellings lie in `written`, each followed by
    // Padding readable bytes.
    void Count(std::span<TPending> keywords, const char* written, int row) {
        const std::size_t grown = FGrown;
        // First where each keyword's check lies in its hash's bucket, all the row's buckets read
        // at once: counted one by one, each bucket read waits for the last keyword's count.
        const std::size_t mask = FBuckets.size() - 1;
        for (TPending& keyword : keywords) {
            const std::size_t at = keyword.Hash & mask;
            const unsigned same = lanesOf(FBuckets[at], keyword.Check).Same;
            keyword.Slot = static_cast<std::uint32_t>(
                at * Candidates + static_cast<std::size_t>(std::countr_zero(same | NoLane)));
        }
        for (TPending& keyword : keywords) {
            count(keyword, written, row, grown);
        }
        // The next picture may use them again. Their slots are still in the cache, unless the
        // table grew and moved them.
        if (FGrown == grown) {
            for (const TPending& keyword : keywords) {
                usesOf(keyword.Slot) &= ~Seen;
            }
        } else {
            for (const TPending& keyword : keywords) {
                usesOf(slotOf(keyword.Spelling())) &= ~Seen;
            }
        }
    }

    std::size_t Size() const { return FKeys.size(); }
    std::string_view KeyAt(std::uint32_t entry) const { return FKeys[entry].TextView(); }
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
                key.TextView(), counts.Uses, {key.RunView(), entry, counts.Uses - counts.RunStart}};
        }
        const auto uses = static_cast<int>(usesOf(key.Slot));
        return {key.TextView(), uses, {key.RunView(), entry, uses}};
    }

    // An entry's counts lie in its spelling's slot, anywhere in the table: fetched a few entries
    // before they are read in entry order.
    static constexpr std::uint32_t FetchAhead = 8;
    void FetchCounts(std::uint32_t entry) const {
        if (entry < Size() && !FKeys[entry].Shared) {
            __builtin_prefetch(&FBuckets[FKeys[entry].Slot / BucketSlots]);
        }
    }

    // What another count met, as entries of this one.
    struct TMerged {
        std::vector<std::uint32_t> Entries;  // per entry of the other
        std::vector<int> Uses;               // per entry here, those counted by the other
        // Per entry here, the other's run still going at its end; none (0 pictures) for those
        // the other did not count.
        std::vector<TRun> LastRuns;
        std::vector<std::string_view> NewKeys;  // of the entries new here, in order
    };

    // The keys counted by `other` as entries of this count, those new here numbered on from its
    // last; this count is left as it is. Each key's slot here is fetched a few keys ahead.
    TMerged Merge(const TUtf8Counts& other) const {
        TMerged merged;
        merged.Entries.resize(other.Size());
        merged.Uses.resize(Size());
        merged.LastRuns.resize(Size());
        constexpr std::size_t Ahead = 8;
        for (std::uint32_t from = 0; from < other.Size(); ++from) {
            if (from + Ahead < other.Size()) {
                __builtin_prefetch(
                    &FBuckets[other.FKeys[from + Ahead].Fingerprint.Hash & (FBuckets.size() - 1)]);
            }
            other.FetchCounts(from + FetchAhead);
            const TKey& key = other.FKeys[from];
            const std::size_t at = slotOf(key.Fingerprint);
            std::uint32_t entry = FEntries[at];
            if (checkOf(at) == 0) {
                entry = static_cast<std::uint32_t>(merged.Uses.size());
                merged.NewKeys.push_back(key.TextView());
                merged.Uses.push_back(0);
                merged.LastRuns.emplace_back();
            }
            const TEntry counted = other.EntryAt(from);
            merged.Uses[entry] += counted.Uses;
            merged.Entries[from] = entry;
            merged.LastRuns[entry] = counted.LastRun;
        }
        return merged;
    }

  private:
    // A keyword's candidate, found before the row was counted: its bucket times Candidates and
    // the first slot there with its check, or NoLane.
    static constexpr std::size_t Candidates = 8;
    static constexpr unsigned NoLane = 1u << BucketSlots;

    // Most keywords are a spelling met before, of a key written one way only, in the first slot
    // of its hash's bucket with its check: its candidate, unless the table grew since (`grown`).
    void count(TPending& keyword, const char* written, int row, std::size_t grown) {
        const std::size_t at = keyword.Slot / Candidates;
        const std::size_t lane = keyword.Slot % Candidates;
        if (lane != BucketSlots && FGrown == grown) {
            TBucket& bucket = FBuckets[at];
            if (bucket.Hash[lane] == keyword.Hash &&
                (bucket.Check[lane] & (Shared | Anchor)) == 0) {
                bucket.Uses[lane] = countedOnce(bucket.Uses[lane]);
                keyword.Slot = static_cast<std::uint32_t>(at * BucketSlots + lane);
                return;
            }
        }
        countRarely(keyword, written, row);
    }

    // Uses, with one more unless the row counted it already.
    static std::uint32_t countedOnce(std::uint32_t uses) { return (uses | Seen) + (~uses >> 31); }

    // Any other keyword: a spelling met for the first time, one of a key written more than one
    // way, or one past its hash's bucket.
    __attribute__((noinline)) void countRarely(TPending& keyword, const char* written, int row) {
        std::size_t at = slotOf(keyword.Spelling());
        const std::string_view spelling(written + keyword.At, keyword.Size);
        if (checkOf(at) == 0 || (checkOf(at) & Anchor) != 0) {
            at = makeSpelling(keyword.Spelling(), spelling, at, row);
        }
        keyword.Slot = static_cast<std::uint32_t>(at);
        if ((checkOf(at) & Shared) == 0) {
            usesOf(at) = countedOnce(usesOf(at));
            return;
        }
        countShared(FEntries[at], keyword.Spelling(), spelling, row);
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
            FRuns.push_back({key.RunView(), entry, before - counts.RunStart});
            key.Run = FTexts.Add(spelling).data();
            key.RunSize = static_cast<std::uint32_t>(spelling.size());
            counts.Run = fingerprint;
            counts.RunStart = before;
        }
    }

    std::size_t slotCount() const { return FBuckets.size() * BucketSlots; }
    std::uint32_t& checkOf(std::size_t slot) {
        return FBuckets[slot / BucketSlots].Check[slot % BucketSlots];
    }
    std::uint32_t checkOf(std::size_t slot) const {
        return FBuckets[slot / BucketSlots].Check[slot % BucketSlots];
    }
    std::uint32_t& usesOf(std::size_t slot) {
        return FBuckets[slot / BucketSlots].Uses[slot % BucketSlots];
    }
    std::uint32_t usesOf(std::size_t slot) const {
        return FBuckets[slot / BucketSlots].Uses[slot % BucketSlots];
    }
    std::uint64_t hashOf(std::size_t slot) const {
        return FBuckets[slot / BucketSlots].Hash[slot % BucketSlots];
    }
    void fill(std::size_t slot, std::uint64_t hash, std::uint32_t check) {
        TBucket& bucket = FBuckets[slot / BucketSlots];
        bucket.Hash[slot % BucketSlots] = hash;
        bucket.Check[slot % BucketSlots] = check;
        bucket.Uses[slot % BucketSlots] = 0;
    }

    // A bucket's slots, a bit each: those whose check is `check`, and those that are free.
    struct TLanes {
        unsigned Same;
        unsigned Free;
    };
    static TLanes lanesOf(const TBucket& bucket, std::uint32_t check) {
#if defined(__SSE2__)
        const __m128i checks = _mm_load_si128(reinterpret_cast<const __m128i*>(bucket.Check));
        const __m128i same = _mm_cmpeq_epi32(
            _mm_and_si128(checks, _mm_set1_epi32(static_cast<int>(~FingerprintFlags))),
            _mm_set1_epi32(static_cast<int>(check)));
        const __m128i free = _mm_cmpeq_epi32(checks, _mm_setzero_si128());
        return {static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(same))),
                static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(free)))};
#else
        TLanes lanes{0, 0};
        for (std::size_t lane = 0; lane < BucketSlots; ++lane) {
            lanes.Same |= static_cast<unsigned>((bucket.Check[lane] & ~FingerprintFlags) == check)
                          << lane;
            lanes.Free |= static_cast<unsigned>(bucket.Check[lane] == 0) << lane;
        }
        return lanes;
#endif
    }

    // The slot of a text, or the free slot where it would go. A free slot's check (0) is never
    // a fingerprint's.
    std::size_t slotOf(const TFingerprint& text) const {
        const std::size_t mask = FBuckets.size() - 1;
        for (std::size_t at = text.Hash & mask;; at = (at + 1) & mask) {
            const TBucket& bucket = FBuckets[at];
            const TLanes lanes = lanesOf(bucket, text.Check);
            for (unsigned same = lanes.Same; same != 0; same &= same - 1) {
                const auto lane = static_cast<std::size_t>(std::countr_zero(same));
                if (bucket.Hash[lane] == text.Hash) {
                    return at * BucketSlots + lane;
                }
            }
            if (lanes.Free != 0) {
                return at * BucketSlots + static_cast<std::size_t>(std::countr_zero(lanes.Free));
            }
        }
    }

    // Room for `more` slots, growing the table; slots found before may have moved.
    void makeRoom(std::size_t more) {
        if ((FUsed + more) * 4 > slotCount() * 3) {
            grow();
        }
    }

    // The slot for a spelling met for the first time, free or an anchor at `at`, and its key's
    // entry. `written` is followed by Padding readable bytes; `row` is the picture counted.
    std::size_t makeSpelling(const TFingerprint& fingerprint, std::string_view written,
                             std::size_t at, int row) {
        if ((checkOf(at) & Anchor) != 0) {
            // The key in lower case, written so for the first time: its anchor becomes this
            // spelling's slot. The key has another spelling, whose slot holds its counts so far
            // unless they were moved to the key already.
            share(FEntries[at], row);
            checkOf(at) = (checkOf(at) & ~Anchor) | Shared;
            return at;
        }
        makeRoom(2);  // this spelling, and an anchor for its key
        const std::string_view lowered = lowerKey(written);
        if (sameText(lowered, written)) {
            // No slot holds this text, so no key is written so either.
            at = makeAnchor(fingerprint, FTexts.Add(written), slotOf(fingerprint));
            checkOf(at) &= ~Anchor;
            FKeys.back().Slot = static_cast<std::uint32_t>(at);
            return at;
        }
        const TFingerprint key =
            fingerprintOf(TWords(lowered.data(), lowered.size()), lowered.data(), lowered.size());
        std::size_t keyAt = slotOf(key);
        std::uint32_t entry = 0;
        std::uint32_t flags = 0;
        if (checkOf(keyAt) == 0) {
            keyAt = makeAnchor(key, FTexts.Add(lowered), keyAt);
            entry = FEntries[keyAt];
            FKeys[entry].Run = FTexts.Add(written).data();
            FKeys[entry].RunSize = static_cast<std::uint32_t>(written.size());
            at = slotOf(fingerprint);
            FKeys[entry].Slot = static_cast<std::uint32_t>(at);
        } else {
            entry = FEntries[keyAt];
            share(entry, row);
            flags = Shared;
            at = slotOf(fingerprint);
        }
        fill(at, fingerprint.Hash, fingerprint.Check | flags);
        FEntries[at] = entry;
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
        fill(at, fingerprint.Hash, fingerprint.Check | Anchor);
        FEntries[at] = entry;
        FKeys.push_back(key);
        ++FUsed;
        return at;
    }

    // The key has another spelling now, met in the picture `row`: its counts move from its
    // only one so far to the key.
    void share(std::uint32_t entry, int row) {
        TKey& key = FKeys[entry];
        if (key.Shared) {
            return;
        }
        const std::size_t first = key.Slot;
        checkOf(first) |= Shared;
        key.Shared = true;
        key.Slot = static_cast<std::uint32_t>(FShared.size());
        const std::uint32_t uses = usesOf(first);
        FShared.push_back({{hashOf(first), checkOf(first) & ~FingerprintFlags},
                           static_cast<int>(uses & ~Seen),
                           (uses & Seen) != 0 ? row : -1,
                           0});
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
        TZeroedTable<TBucket> table(FBuckets.size() * 2);
        std::vector<std::uint32_t> entries(table.size() * BucketSlots);
        const std::size_t mask = table.size() - 1;
        for (std::size_t from = 0; from < slotCount(); ++from) {
            const std::uint32_t check = checkOf(from);
            if (check == 0) {
                continue;
            }
            const std::uint64_t hash = hashOf(from);
            std::size_t bucket = hash & mask;
            unsigned free = 0;
            while ((free = lanesOf(table[bucket], check).Free) == 0) {
                bucket = (bucket + 1) & mask;
            }
            const auto lane = static_cast<std::size_t>(std::countr_zero(free));
            table[bucket].Check[lane] = check;
            table[bucket].Uses[lane] = usesOf(from);
            table[bucket].Hash[lane] = hash;
            const std::size_t at = bucket * BucketSlots + lane;
            entries[at] = FEntries[from];
            if ((check & (Shared | Anchor)) == 0) {
                FKeys[entries[at]].Slot = static_cast<std::uint32_t>(at);
            }
        }
        FBuckets = std::move(table);
        FEntries = std::move(entries);
        FKeys.reserve(slotCount() * 3 / 4);
        ++FGrown;
    }

    TZeroedTable<TBucket> FBuckets;
    std::vector<std::uint32_t> FEntries;  // per slot, its key's entry
    std::size_t FUsed = 0;                // slots
    std::size_t FGrown = 0;               // how many times the table grew
    std::vector<TKey> FKeys;              // per entry
    std::vector<TShared> FShared;
    std::vector<TRun> FRuns;
    TTextStore FTexts;
    std::string FLowered;  // the last key lowered
};

}  // namespace keyword_index_detail
