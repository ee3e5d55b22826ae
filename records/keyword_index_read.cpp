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
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace keyword_index_detail;

namespace {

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
    // The store is read once from end to end: a few pages kept, used again and again, stay in
    // the processor's cache with the counts, where SQLite's usual 2 MB would push them out.
    database.exec(QStringLiteral("PRAGMA cache_size = 32"));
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

}  // namespace

TKeywordIndex TKeywordIndex::FromDatabase(const QString& fileName,
                                          const std::atomic<bool>* cancel) {
    // The store is read in two halves by rowid, on two connections and two threads; the second
    // half's counts are then added to the first's.
    TUtf8Counts counts[2];
    {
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
            return {};
        }
        const std::int64_t middle = first + (last - first) / 2;
        std::exception_ptr failed;
        std::thread secondHalf([&] {
            try {
                SqliteDatabase other(fileName, SqliteDatabase::OpenMode::ReadOnlyOneThread);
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
    // Room for the later part's too, which is added to these before the sort.
    wordStarts.reserve(size * 3);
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
