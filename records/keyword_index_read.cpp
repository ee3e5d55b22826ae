// Building the keyword index from an image information database: the store is read in two
// halves at once, each counted in UTF-8 as SQLite hands it over, and the counts made into the
// index's texts and sorted lookups.

#include "keyword_index.h"

#include "keyword_bytes.h"
#include "keyword_counts.h"
#include "keyword_prefix_sort.h"
#include "keyword_text.h"
#include "sqlite_db.h"

#include <QStringDecoder>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace keyword_index_detail;

namespace {

// Reads the keywords of the rows from `firstRow` on (up to `lastRow` when there is one)
// into `counts`.
void readRows(SqliteDatabase& database, std::int64_t firstRow, std::optional<std::int64_t> lastRow,
              const std::atomic<bool>* cancel, TUtf8Counts& counts) {
    SqliteStatement statement(database.handle(),
                              !lastRow
                                  ? QStringLiteral("SELECT keywords FROM images WHERE rowid >= ?1")
                                  : QStringLiteral("SELECT keywords FROM images"
                                                   " WHERE rowid BETWEEN ?1 AND ?2"));
    statement.bind(1, firstRow);
    if (lastRow) {
        statement.bind(2, *lastRow);
    }
    // The last two rows read, counted a row after their slots were fetched.
    struct TRow {
        std::string Written;  // the row as written, with Padding zeros after it
        std::vector<TUtf8Counts::TPending> Pending;
        std::size_t Keywords = 0;
        int Row = 0;

        std::span<TUtf8Counts::TPending> Counted() { return {Pending.data(), Keywords}; }
    };
    TRow rows[2];
    std::vector<std::uint32_t> commas;
    int row = 0;
    const auto step = [&](int last) {
        counts.Fetch(rows[last % 2].Counted());
        TRow& counted = rows[(last + 1) % 2];
        counts.Count(counted.Counted(), counted.Written.data(), counted.Row);
    };
    while (statement.step()) {
        if (cancel != nullptr && (row % 256) == 0 && cancel->load(std::memory_order_relaxed)) {
            break;
        }
        ++row;
        TRow& current = rows[row % 2];
        std::string& written = current.Written;
        std::vector<TUtf8Counts::TPending>& pending = current.Pending;
        const std::string_view text = statement.columnUtf8(0);
        if (written.size() < text.size() + Padding) {
            written.resize(text.size() + Padding);
        }
        // Apart from the row's own buffer: the two rows' buffers grow at different rows.
        if (commas.size() < text.size() + 2) {
            commas.resize(text.size() + 2);
        }
        if (!text.empty()) {  // a null keywords column has no data at all
            std::memcpy(written.data(), text.data(), text.size());
        }
        std::memset(written.data() + text.size(), 0, Padding);
        std::size_t commaCount = findCommas(written.data(), text.size(), commas.data());
        commas[commaCount++] = static_cast<std::uint32_t>(text.size());
        if (pending.size() < commaCount) {
            pending.resize(commaCount);
        }
        std::size_t keywords = 0;
        const char* const start = written.data();
        const char* from = start;
        for (std::size_t comma = 0; comma < commaCount; ++comma) {
            // The entry loses the blanks around it. It ends at a comma or at the padding, neither
            // of them blank, which stops the first loop.
            const char* to = start + commas[comma];
            while (isBlankByte(*from)) {
                ++from;
            }
            while (to != from && isBlankByte(to[-1])) {
                --to;
            }
            const char* const spelling = from;
            from = start + commas[comma] + 1;
            if (spelling == to) {
                continue;
            }
            const auto size = static_cast<std::size_t>(to - spelling);
            // Field by field: a whole struct made apart and copied in stalls on the copy.
            TUtf8Counts::TPending& keyword = pending[keywords++];
            const TFingerprint fingerprint = fingerprintOf(TWords(spelling, size), spelling, size);
            keyword.Hash = fingerprint.Hash;
            keyword.Check = fingerprint.Check;
            keyword.At = static_cast<std::uint32_t>(spelling - start);
            keyword.Size = static_cast<std::uint32_t>(size);
        }
        current.Keywords = keywords;
        current.Row = row;
        step(row);
    }
    // The last row's remaining step.
    rows[(row + 1) % 2].Keywords = 0;
    step(row + 1);
}

void prepareToRead(SqliteDatabase& database) {
    // The window's connection may be writing for a moment.
    database.setBusyTimeout(5000);
    // The store is read once from end to end: a few pages kept, used again and again, stay in
    // the processor's cache with the counts, where SQLite's usual 2 MB would push them out.
    database.exec(QStringLiteral("PRAGMA cache_size = 32"));
}

// Per entry: the spelling shown and its votes, played back run by run, and the key's uses in the
// first half.
struct TVote {
    std::string_view Display;
    int Votes = 0;
    int Uses = 0;

    // Texts of the counts, each followed by Padding readable bytes. Most often the very text
    // shown, which needs no comparing.
    static bool same(std::string_view a, std::string_view b) {
        return (a.data() == b.data() && a.size() == b.size()) || sameText(a, b);
    }

    void Add(std::string_view spelling, int pictures) {
        if (same(Display, spelling)) {
            Votes += pictures;
        } else if (Votes >= pictures) {
            Votes -= pictures;
        } else {
            Display = spelling;
            Votes = pictures - Votes;
        }
    }
};

}  // namespace

TKeywordIndex TKeywordIndex::FromDatabase(const QString& fileName,
                                          const std::atomic<bool>* cancel) {
    // The store is read in two halves by rowid, on two connections and two threads; the second
    // half's counts are then added to the first's.
    // Each half's counts are made on the thread that reads it, so that neither waits for the
    // other's table to be cleared.
    std::optional<TUtf8Counts> laterCounts;
    std::optional<TUtf8Counts> counts;
    // The second half's keys as entries of the first.
    std::optional<TUtf8Counts::TMerged> merged;
    // The vote for each keyword's spelling, in the order of the pictures.
    std::vector<TVote> votes;
    // Both lookup arrays are sorted by their first eight letters, then by the whole text.
    struct TSorted {
        TPrefix Prefix;
        TWordStart Start;
    };
    TKeywordIndex index;
    std::vector<TSorted> byKey;
    {
        // The second half's connection opens while the first finds where the halves meet: the
        // row it starts at (none when the first half holds every row), or nothing at all when
        // there is nothing to read.
        struct TSecondHalf {
            std::optional<std::int64_t> From;
        };
        std::promise<std::optional<TSecondHalf>> secondStart;
        std::future<std::optional<TSecondHalf>> secondStarts = secondStart.get_future();
        bool told = false;
        // The first half is counted (or not, when it failed).
        std::promise<bool> firstRead;
        std::future<bool> firstIsRead = firstRead.get_future();
        bool toldRead = false;
        std::exception_ptr failed;
        std::thread secondHalf([&] {
            try {
                SqliteDatabase other(fileName, SqliteDatabase::OpenMode::ReadOnlyOneThread);
                prepareToRead(other);
                // Rows added meanwhile are read too, as by a single pass.
                laterCounts.emplace();
                if (const std::optional<TSecondHalf> half = secondStarts.get()) {
                    if (half->From) {
                        readRows(other, *half->From, std::nullopt, cancel, *laterCounts);
                    }
                    // While the first half's thread plays back its own votes.
                    if (firstIsRead.get()) {
                        merged = counts->Merge(*laterCounts);
                        // Room for the index, part of it made here and part on the first half's
                        // thread, while the other thread is busy.
                        const std::size_t size = counts->Size() + merged->NewKeys.size();
                        index.FUses.resize(size);
                        byKey.resize(size, TSorted{TPrefix({}), {0, 0}});
                    }
                }
            } catch (...) {
                failed = std::current_exception();
            }
        });
        try {
            TUtf8Counts& counted = counts.emplace();
            SqliteDatabase database(fileName, SqliteDatabase::OpenMode::ReadOnlyOneThread);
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
                told = true;
                secondStart.set_value(std::nullopt);
            } else {
                // Halfway, without overflow however far apart the ends are.
                const auto middle = static_cast<std::int64_t>(
                    static_cast<std::uint64_t>(first) +
                    (static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first)) / 2);
                // One row: the first half reads it, and any added meanwhile.
                const bool split = middle < last;
                told = true;
                secondStart.set_value(
                    TSecondHalf{split ? std::optional<std::int64_t>(middle + 1) : std::nullopt});
                readRows(database, first,
                         split ? std::optional<std::int64_t>(middle) : std::nullopt, cancel,
                         counted);
                toldRead = true;
                firstRead.set_value(true);
                // While the second half is still being read: this half's uses, and its part of
                // the votes, with room for the keys that only the second half may add.
                const std::size_t known = counted.Size();
                votes.reserve(known + known / 2);
                votes.resize(known);
                // Keys written one way only (most are) have no runs but the last.
                const bool played = !counted.Runs().empty();
                if (played) {
                    for (std::uint32_t at = 0; at < known; ++at) {
                        votes[at].Display = counted.KeyAt(at);
                    }
                    for (const TUtf8Counts::TRun& run : counted.Runs()) {
                        votes[run.Entry].Add(run.Spelling, run.Length);
                    }
                }
                for (std::uint32_t at = 0; at < known; ++at) {
                    counted.FetchCounts(at + TUtf8Counts::FetchAhead);
                    const TUtf8Counts::TEntry entry = counted.EntryAt(at);
                    TVote& vote = votes[at];
                    if (!played) {
                        vote.Display = entry.Key;
                    }
                    vote.Uses = entry.Uses;
                    vote.Add(entry.LastRun.Spelling, entry.LastRun.Length);
                }
                // This half's part of the index's room, with room for more.
                index.FEntries.reserve(votes.capacity());
                index.FEntries.resize(known);
            }
        } catch (...) {
            if (!told) {
                secondStart.set_value(std::nullopt);
            }
            if (!toldRead) {
                firstRead.set_value(false);
            }
            secondHalf.join();
            throw;
        }
        secondHalf.join();
        if (failed) {
            std::rethrow_exception(failed);
        }
    }
    if (!merged) {
        return {};  // nothing was read
    }
    const std::size_t known = counts->Size();
    // The second half's keywords new to the first have no uses and no runs there.
    for (const std::string_view key : merged->NewKeys) {
        votes.push_back({key, 0, 0});
    }
    const std::size_t size = votes.size();
    const auto keyOf = [&](std::size_t entry) {
        return entry < known ? counts->KeyAt(static_cast<std::uint32_t>(entry))
                             : merged->NewKeys[entry - known];
    };
    // The second half's runs that ended; those still going at its end are played back with the
    // entries below, on two threads.
    for (const TUtf8Counts::TRun& run : laterCounts->Runs()) {
        votes[merged->Entries[run.Entry]].Add(run.Spelling, run.Length);
    }

    index.FEntries.resize(size);
    index.FUses.resize(size);
    byKey.resize(size, TSorted{TPrefix({}), {0, 0}});
    // The texts are made in two parts at once, each with its own word starts, into a buffer per
    // part that the index keeps: a few allocations instead of one a keyword, made and freed.
    const std::size_t half = size / 2;
    // Narrow prefixes while every key is Latin-1; each part notes whether its keys are.
    bool latin1Parts[2] = {true, true};
    // Per entry: its key starts with a word.
    std::vector<char> startsWithWord(size, 0);
    const auto makeEntries = [&](std::size_t from, std::size_t to, bool& latin1, QString& texts,
                                 std::size_t room, std::vector<TSorted>& startsMade) {
        // Made here and handed over at the end, like the flag: the two parts' vectors and flags
        // lie side by side, and writing them from both threads would share their cache lines.
        std::vector<TSorted> wordStarts;
        wordStarts.reserve(room);
        const QStringDecoder measure(QStringDecoder::Utf8);
        qsizetype space = 0;
        for (std::size_t at = from; at < to; ++at) {
            if (const TUtf8Counts::TRun& run = merged->LastRuns[at]; run.Length != 0) {
                votes[at].Add(run.Spelling, run.Length);
            }
            const std::string_view key = keyOf(at);
            space += measure.requiredSpace(static_cast<qsizetype>(key.size()));
            if (!TVote::same(votes[at].Display, key)) {
                space += measure.requiredSpace(static_cast<qsizetype>(votes[at].Display.size()));
            }
        }
        texts = QString(space, Qt::Uninitialized);
        QChar* out = texts.data();
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                        QStringDecoder::Flag::ConvertInitialBom);
        // ASCII texts, most of them, are widened here; any other through the decoder, which
        // writes over what the widening wrote (each byte gives a unit at most).
        bool ascii = true;  // the last text made
        const auto made = [&](std::string_view text) {
            QChar* const start = out;
            unsigned bytes = 0;
            for (std::size_t at = 0; at < text.size(); ++at) {
                const auto byte = static_cast<unsigned char>(text[at]);
                bytes |= byte;
                start[at] = QChar(byte);
            }
            ascii = (bytes & 0x80u) == 0;
            out = ascii ? start + text.size() : decode.appendToBuffer(start, text);
            return QString::fromRawData(start, out - start);
        };
        bool allLatin1 = true;
        for (std::size_t at = from; at < to; ++at) {
            const std::string_view key = keyOf(at);
            const std::string_view display = votes[at].Display;
            TEntry& entry = index.FEntries[at];
            entry.Key = made(key);
            const bool asciiKey = ascii;
            entry.Display = TVote::same(display, key) ? entry.Key : made(display);
            entry.Vote = votes[at].Votes;
            index.FUses[at] = votes[at].Uses + merged->Uses[at];
            byKey[at] = {TPrefix::Narrow(entry.Key), {static_cast<int>(at), 0}};
            // A word at the start is the key itself, in byKey; the later ones are sorted apart.
            forEachWordStart(entry.Key, [&](qsizetype start) {
                if (start == 0) {
                    startsWithWord[at] = 1;
                } else {
                    wordStarts.push_back({TPrefix::Narrow(QStringView(entry.Key).sliced(start)),
                                          {static_cast<int>(at), static_cast<int>(start)}});
                }
            });
            if (!asciiKey) {
                char16_t units = 0;
                // As a view: the text lies in `texts`, and a QString would copy it to be written.
                for (const QChar letter : QStringView(entry.Key)) {
                    units |= letter.unicode();
                }
                allLatin1 = allLatin1 && units < 0x100;
            }
        }
        latin1 = allLatin1;
        startsMade = std::move(wordStarts);
    };
    std::vector<TSorted> wordStarts;
    std::vector<TSorted> laterWordStarts;
    {
        std::thread laterEntries([&] {
            makeEntries(half, size, latin1Parts[1], index.FTexts[1], (size - half) * 3 / 2,
                        laterWordStarts);
        });
        // With room for the later part's too, which is added to these before the sort.
        makeEntries(0, half, latin1Parts[0], index.FTexts[0], size, wordStarts);
        laterEntries.join();
    }
    wordStarts.insert(wordStarts.end(), laterWordStarts.begin(), laterWordStarts.end());
    const bool narrow = latin1Parts[0] && latin1Parts[1];
    if (!narrow) {
        for (TSorted& item : byKey) {
            item.Prefix = TPrefix(index.FEntries[item.Start.Entry].Key);
        }
        for (TSorted& item : wordStarts) {
            item.Prefix = TPrefix(
                QStringView(index.FEntries[item.Start.Entry].Key).sliced(item.Start.Offset));
        }
    }
    index.FInUse = static_cast<int>(size);

    const auto textOf = [&index](const TSorted& item) {
        const QString& key = index.FEntries[static_cast<std::size_t>(item.Start.Entry)].Key;
        return std::u16string_view(reinterpret_cast<const char16_t*>(key.constData()),
                                   static_cast<std::size_t>(key.size()))
            .substr(static_cast<std::size_t>(item.Start.Offset));
    };
    const auto next = [&textOf](const TSorted& item) {
        const std::u16string_view text = textOf(item);
        return TPrefix(QStringView(text.substr(std::min<std::size_t>(text.size(), 8))));
    };
    // Only texts whose first sixteen letters are alike are compared (as QString compares them,
    // unit by unit), from there on.
    const auto before = [&textOf](const TSorted& a, const TSorted& b) {
        const std::u16string_view x = textOf(a);
        const std::u16string_view y = textOf(b);
        const std::size_t alike = std::min({x.size(), y.size(), std::size_t{16}});
        return x.substr(alike) < y.substr(alike);
    };
    // The later words are sorted while the keys are; the keys that start with a word are then
    // merged in among them.
    std::thread sortWords([&] { sortByPrefix(wordStarts, narrow, next, before); });
    // What the entries were made of is let go first, so that the sort's room can be made of it.
    votes = {};
    merged.reset();
    counts.reset();
    laterCounts.reset();
    sortByPrefix(byKey, narrow, next, before);
    index.FByKey.resize(size);
    index.FRank.resize(size);
    for (std::size_t rank = 0; rank < size; ++rank) {
        index.FByKey[rank] = byKey[rank].Start.Entry;
        index.FRank[byKey[rank].Start.Entry] = static_cast<int>(rank);
    }
    sortWords.join();
    index.FWordStarts.reserve(byKey.size() + wordStarts.size());
    auto laterWord = wordStarts.begin();
    for (const TSorted& key : byKey) {
        if (startsWithWord[static_cast<std::size_t>(key.Start.Entry)] == 0) {
            continue;
        }
        for (; laterWord != wordStarts.end() && sortsBefore(*laterWord, key, narrow, next, before);
             ++laterWord) {
            index.FWordStarts.push_back(laterWord->Start);
        }
        index.FWordStarts.push_back(key.Start);
    }
    for (; laterWord != wordStarts.end(); ++laterWord) {
        index.FWordStarts.push_back(laterWord->Start);
    }
    return index;
}
