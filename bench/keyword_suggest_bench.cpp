// Keyword suggestions over a store of 100,000 pictures with 30 keywords each, from a vocabulary
// of 50,000: reading the index from the database, against the sqlite3 shell reading the
// keywords column of the same file; and a lookup as the user types, against a 16 ms frame.

#include "bench_report.h"
#include "keyword_index.h"
#include "sqlite_db.h"

#include <QFile>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int Pictures = 100'000;
constexpr int KeywordsPerPicture = 30;
constexpr int Vocabulary = 50'000;
constexpr int Lookups = 1'000;
constexpr double FrameSeconds = 0.016;

// Made-up words from syllables; about one keyword in four has two words ("old harbour").
QStringList makeVocabulary() {
    static const char* const syllables[] = {"ka",  "lo",  "mi",  "ne",  "ru",  "sa",   "to",
                                            "vi",  "bra", "der", "fel", "gon", "har",  "jus",
                                            "ker", "lin", "mor", "pa",  "qui", "sten", "tur",
                                            "wel", "xo",  "yen", "zu",  "ö",   "é"};
    constexpr int count = sizeof syllables / sizeof syllables[0];
    // The seed is fixed, so every run rebuilds the same vocabulary the database was filled from,
    // even when makeOnce skips making the database.
    std::mt19937 random(17);
    std::uniform_int_distribution<int> syllable(0, count - 1);
    // Each word has two to four syllables. A quarter of keywords get a second word and a tenth get
    // an upper-case first letter.
    std::uniform_int_distribution<int> length(2, 4);
    const auto word = [&] {
        QString text;
        for (int n = length(random); n > 0; --n) {
            text += QString::fromUtf8(syllables[syllable(random)]);
        }
        return text;
    };
    QStringList words;
    QSet<QString> seen;
    while (words.size() < Vocabulary) {
        QString keyword = word();
        if (random() % 4 == 0) {
            keyword += QLatin1Char(' ') + word();
        }
        if (random() % 10 == 0) {
            keyword[0] = keyword[0].toUpper();
        }
        // Duplicates are judged in lower case, so "Harbour" is dropped if "harbour" is already in.
        // The loop runs until there are 50,000 distinct keywords.
        if (!seen.contains(keyword.toLower())) {
            seen.insert(keyword.toLower());
            words.append(keyword);
        }
    }
    return words;
}

// Some keywords are used far more than others, as in a real collection.
int pick(std::mt19937& random) {
    const double u = std::uniform_real_distribution<double>(0, 1)(random);
    // Squaring u crowds the picks toward the front: u < 0.5 gives an index below 12,500, so half
    // of all picks fall in the first quarter of the vocabulary. std::min keeps the index at most
    // 49,999.
    return std::min(Vocabulary - 1, static_cast<int>(Vocabulary * u * u));
}

void makeDatabase(const QString& file, const QStringList& vocabulary) {
    bench::createImageDatabase(file);
    SqliteDatabase database(file, SqliteDatabase::OpenMode::ExistingOnly);
    // All 100,000 inserts go into one transaction, with one prepared statement reused per row.
    database.exec(QStringLiteral("BEGIN"));
    SqliteStatement insert(database.handle(),
                           QStringLiteral("INSERT INTO images (content_hash, filename, description,"
                                          " keywords, price, release_option, allow_resized,"
                                          " upload_date, upload_result) VALUES (?1, ?2, ?3, ?4,"
                                          " 5, 3, 1, 0, '')"));
    std::mt19937 random(4711);
    for (int picture = 0; picture < Pictures; ++picture) {
        QStringList keywords;
        // Draws until the picture has 30 different keywords. Exact comparison is enough because
        // the vocabulary holds no two keywords that differ only in case.
        while (keywords.size() < KeywordsPerPicture) {
            const QString& keyword = vocabulary[pick(random)];
            if (!keywords.contains(keyword)) {
                keywords.append(keyword);
            }
        }
        // The content hash is the picture number as 32 upper-case hex digits, zero-padded; for
        // example, 255 becomes 30 zeros followed by "FF".
        insert.bind(1, QStringLiteral("%1").arg(picture, 32, 16, QLatin1Char('0')).toUpper());
        insert.bind(2, QStringLiteral("/photos/IMG_%1.JPG").arg(picture));
        insert.bind(3, QStringLiteral("A picture"));
        // Keywords are stored as one text column joined by ", ", which the sqlite3 reference reads
        // back unsplit.
        insert.bind(4, keywords.join(QStringLiteral(", ")));
        insert.step();
        // reset makes the statement ready for the next row's bindings.
        insert.reset();
    }
    database.exec(QStringLiteral("COMMIT"));
}

double percentile99(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // The index is (n − 1) · 0.99, rounded down. For the 1,000 lookups that is 989.01 → 989, the
    // 990th smallest time.
    return values[static_cast<std::size_t>(static_cast<double>(values.size() - 1) * 0.99)];
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path base = fs::path(bench::dataFolder(argc, argv)) / "keyword_suggest";
    const fs::path databasePath = base / "imagedata.db";
    const QString database = QFile::decodeName(databasePath.c_str());
    const QStringList vocabulary = makeVocabulary();
    bench::makeOnce(base, [&] { makeDatabase(database, vocabulary); });

    // The lookups: the first one to four letters of keywords picked as the collection uses
    // them; one letter gives the longest lists to choose from.
    const TKeywordIndex index = TKeywordIndex::FromDatabase(database);
    std::printf("keyword_suggest: %d pictures, %d keywords in use\n", Pictures, index.Size());
    // The check fails if the index holds fewer than 25,000 keywords, half the vocabulary.
    if (index.Size() < Vocabulary / 2) {
        std::fprintf(stderr, "keyword_suggest: the index holds only %d keywords\n", index.Size());
        return 1;
    }
    std::mt19937 random(99);
    std::vector<QString> typed;
    for (int n = 0; n < Lookups; ++n) {
        const QString& keyword = vocabulary[pick(random)];
        // Each typed text is the first one to four characters of a keyword, picked with the same
        // skew as the stored pictures.
        typed.push_back(keyword.left(1 + static_cast<int>(random() % 4)));
    }
    std::vector<double> seconds;
    std::size_t shown = 0;
    for (const QString& text : typed) {
        // Each Suggest call is timed on its own with the steady clock, so the percentile covers
        // single lookups.
        const auto start = std::chrono::steady_clock::now();
        const QStringList suggestions = index.Suggest(text);
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        shown += static_cast<std::size_t>(suggestions.size());
    }
    // Fails if all 1,000 lookups came back empty.
    if (shown == 0) {
        std::fprintf(stderr, "keyword_suggest: no lookup found anything\n");
        return 1;
    }
    const double p99 = percentile99(seconds);
    std::printf("lookups: %d, %.1f suggestions each on average, 99th percentile %.3f ms\n", Lookups,
                static_cast<double>(shown) / Lookups, p99 * 1000);

    // The reference reads the whole keywords column and throws the text away.
    const std::string reference = "sqlite3 -readonly '" + databasePath.string() +
                                  "' 'SELECT keywords FROM images' > /dev/null";
    // Each sample rebuilds the index from the database once; five repetitions are run.
    bench::registerRepeated(
        "keyword_index_ours",
        [&database] { benchmark::DoNotOptimize(TKeywordIndex::FromDatabase(database)); },
        /*iterations=*/1, /*repetitions=*/5);
    bench::registerRepeated(
        "keyword_index_sqlite3", [&reference] { bench::runShell(reference); }, /*iterations=*/1,
        /*repetitions=*/5);
    // The exit code is kept so that the suggest line is still printed after the comparison.
    const int code = bench::runAndCompare(argc, argv,
                                          {.name = "keyword_index",
                                           .oursBenchmark = "keyword_index_ours",
                                           .referenceBenchmark = "keyword_index_sqlite3",
                                           .referenceCommand = reference,
                                           .limit = 2});
    // The ratio is p99 divided by 16 ms; for example, a p99 of 0.8 ms gives 0.05, against the
    // limit of 0.1.
    std::printf("RESULT keyword_suggest ratio=%.4f limit=0.1\n", p99 / FrameSeconds);
    return code;
}
