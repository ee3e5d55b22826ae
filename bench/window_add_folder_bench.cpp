// Adding a folder of 5,000 pictures through the main window, against making the same records
// without one.

#include "FolderScan.h"
#include "adding_host.h"
#include "batch_list_un.h"
#include "bench_report.h"
#include "image_info_store.h"
#include "image_info_un.h"
#include "main_un.h"
#include "md5.h"
#include "window_harness.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Times adding a folder of pictures through the main window against making the same records with a
// host that has no window, and checks both results the same way. Both sides read a database in
// which every tenth picture already has a stored row, so checkRecords can tell whether each record
// took its stored information or its own caption. main registers window and plain rounds in turn
// and runs them through a reporter keyed by benchmark name. It then prints the ratio of window
// time to plain time beside Limit, with the event-loop and paint gaps that the window rounds
// gathered into Figures.
constexpr int Rounds = 5;
// Only printed beside the ratio on the RESULT line; main returns 0 whatever the ratio is.
constexpr double Limit = 1.3;
// Every tenth picture was given information earlier: both kinds of lookup are timed.
constexpr int StoredEvery = 10;
// A record carries this price exactly when its picture number is a multiple of StoredEvery, which
// checkRecords tests alongside the description.
constexpr double StoredPrice = 12.5;
const QString FolderMask = QStringLiteral("*.jpg");

QString storedDescription(int number) {
    return QStringLiteral("Typed earlier for picture %1").arg(number);
}

// Gives pictures 0, 10, 20 and so on a row, keyed by ContentHash of the file, inside one
// transaction, so the inserts are committed together rather than one by one.
void storeTypedRows(const QString& database, const QStringList& files) {
    TImageInfoStore store(database);
    store.Database().exec(QStringLiteral("BEGIN"));
    for (const QString& file : files) {
        const int number = bench::pictureNumber(file);
        if (number % StoredEvery != 0) {
            continue;
        }
        TImageValues values;
        values.FileName = file;
        values.Description = storedDescription(number);
        values.Keywords = QStringLiteral("typed, earlier");
        values.Price = StoredPrice;
        values.AllowResized = 2;
        values.ReleaseOption = 1;
        store.InsertImageRow(ContentHash(file), values);
    }
    store.Database().exec(QStringLiteral("COMMIT"));
}

// Each picture must be there once, with the stored information or else its own caption.
void checkRecords(const char* who, const std::vector<const TPTImageInfo*>& records,
                  int expectedCount) {
    // The count is checked first: with exactly expectedCount records, each in range and none
    // repeated, every number from 0 to expectedCount - 1 appears exactly once.
    if (static_cast<int>(records.size()) != expectedCount) {
        throw std::runtime_error(std::string(who) + ": " + std::to_string(records.size()) +
                                 " records instead of " + std::to_string(expectedCount));
    }
    std::vector<bool> seen(static_cast<std::size_t>(expectedCount), false);
    for (const TPTImageInfo* record : records) {
        // A null record gets -1, so the range test below rejects it before it is dereferenced.
        const int number = record ? bench::pictureNumber(record->FileName) : -1;
        if (number < 0 || number >= expectedCount || seen[static_cast<std::size_t>(number)]) {
            throw std::runtime_error(std::string(who) + ": an unexpected or repeated record " +
                                     (record ? record->FileName.toStdString() : "(none)"));
        }
        seen[static_cast<std::size_t>(number)] = true;
        const bool stored = number % StoredEvery == 0;
        const QString expected = stored ? storedDescription(number) : bench::pictureCaption(number);
        // The price test compares two truths: a stored picture must carry StoredPrice and an
        // unstored one must not.
        if (record->Description != expected || (record->Price == StoredPrice) != stored) {
            throw std::runtime_error(std::string(who) + ": " + record->FileName.toStdString() +
                                     " gave \"" + record->Description.toStdString() +
                                     "\" instead of \"" + expected.toStdString() + "\"");
        }
    }
}

// The same search the window makes, each file found becoming a record kept until the end.
void addPlain(bench::AddingHost& host, const QString& folder,
              std::vector<std::unique_ptr<TPTImageInfo>>& records) {
    // The records go into the caller's vector, so their destruction happens where the caller
    // chooses; registerPlainRound clears them while timing is paused.
    TFolderScan scan;
    scan.OnFileFound = [&host, &records](TFolderScan&, const QString& fileName, bool&) {
        auto record = std::make_unique<TPTImageInfo>(host, nullptr);
        record->SetFileName(fileName);
        records.push_back(std::move(record));
    };
    scan.Search(folder, FolderMask, true);
}

// One entry per window round, in the order the rounds ran; Paints[i] belongs to PaintGapsMs[i].
struct Figures {
    std::vector<double> TurnGapsMs;
    std::vector<double> PaintGapsMs;
    std::vector<int> Paints;
};

void registerWindowRound(const QString& appFolder, const bench::WindowPictures& pictures,
                         Figures& figures) {
    benchmark::RegisterBenchmark(
        "window_add_folder_window",
        [appFolder, &pictures, &figures](benchmark::State& state) {
            for (auto _ : state) {
                // Building the window, including seeding its database through storeTypedRows,
                // stays outside the timed span; the turn counter starts before timing resumes so
                // the first turn gap is measured from the command's start.
                state.PauseTiming();
                auto window = std::make_unique<bench::BenchWindow>(
                    appFolder, [&pictures](const QString& database) {
                        storeTypedRows(database, pictures.FolderFiles);
                    });
                window->Desktop.ChosenFolder = pictures.Folder;
                TPTZevevUduduviMainForm& form = window->Form();
                bench::EventLoopTurns turns;
                turns.Start();
                state.ResumeTiming();

                // The user's way: the command, its folder dialog, then the subfolder question.
                form.Commands().AddFolderAction->trigger();

                // The checks below read the rows right after trigger returns, so the timed span
                // covers the whole add, dialog and question included.
                state.PauseTiming();
                turns.Stop();
                // Exactly one question, the one about subfolders, is allowed; any other message
                // box fails the round.
                if (window->Boxes.Asked.size() != 1 ||
                    !window->Boxes.Asked.front().contains(QStringLiteral("subfolders"))) {
                    throw std::runtime_error("the window asked " +
                                             window->Boxes.Asked.join(" | ").toStdString());
                }
                std::vector<const TPTImageInfo*> records;
                for (int row = 0; row < form.BatchList().RowCount(); ++row) {
                    records.push_back(form.BatchList().RecordAt(row));
                }
                checkRecords("window", records, static_cast<int>(pictures.FolderFiles.size()));
                state.counters["loop_gap_ms"] = turns.LongestTurnGapMs();
                state.counters["paint_gap_ms"] = turns.LongestPaintGapMs();
                state.counters["paints"] = turns.Paints();
                figures.TurnGapsMs.push_back(turns.LongestTurnGapMs());
                figures.PaintGapsMs.push_back(turns.LongestPaintGapMs());
                figures.Paints.push_back(turns.Paints());
                // Destroying the window and its 5,000 rows is done while timing is paused.
                window.reset();
                state.ResumeTiming();
            }
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
}

void registerPlainRound(bench::AddingHost& host, const bench::WindowPictures& pictures) {
    benchmark::RegisterBenchmark(
        "window_add_folder_plain",
        [&host, &pictures](benchmark::State& state) {
            for (auto _ : state) {
                std::vector<std::unique_ptr<TPTImageInfo>> records;
                records.reserve(static_cast<std::size_t>(pictures.FolderFiles.size()));
                addPlain(host, pictures.Folder, records);
                state.PauseTiming();
                std::vector<const TPTImageInfo*> seen;
                for (const auto& record : records) {
                    seen.push_back(record.get());
                }
                checkRecords("plain", seen, static_cast<int>(pictures.FolderFiles.size()));
                // Freed while paused, so the plain side's time holds only the search and record
                // making, like the window's.
                records.clear();
                state.ResumeTiming();
            }
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
}

// The folder search alone, which both sides make: shown so its share is known.
double fastestScanSeconds(const QString& folder) {
    // Starts high so the first round always replaces it; the fastest of three searches is kept.
    double fastest = 1e9;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer clock;
        clock.start();
        TFolderScan scan;
        int found = 0;
        scan.OnFileFound = [&found](TFolderScan&, const QString&, bool&) { ++found; };
        scan.Search(folder, FolderMask, true);
        // Keeps the count alive so the callback's work cannot be dropped.
        benchmark::DoNotOptimize(found);
        fastest = std::min(fastest, static_cast<double>(clock.nsecsElapsed()) / 1e9);
    }
    return fastest;
}

}  // namespace

int main(int argc, char** argv) {
    // Set before QApplication is built, so the window needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    const std::string data = bench::dataFolder(argc, argv);
    const bench::WindowPictures pictures = bench::prepareWindowPictures(data);
    const fs::path base = fs::path(data) / "window_add_folder";
    const QString appFolder = QFile::decodeName((base / "app").c_str());
    const QString plainFolder = QFile::decodeName((base / "plain").c_str());

    // The records without a window read a database of their own with the same rows.
    QDir().mkpath(plainFolder);
    const QString plainDatabase = QDir(plainFolder).filePath(QStringLiteral("imagedata.db"));
    // Each run starts from an empty database holding only the rows storeTypedRows adds.
    QFile::remove(plainDatabase);
    bench::createImageDatabase(plainDatabase);
    storeTypedRows(plainDatabase, pictures.FolderFiles);
    bench::AddingHost host(plainDatabase);

    // Reading every file once brings it into the cache before anything is timed.
    {
        // The records live only inside this block and are destroyed at its end.
        std::vector<std::unique_ptr<TPTImageInfo>> records;
        addPlain(host, pictures.Folder, records);
    }
    const double scanSeconds = fastestScanSeconds(pictures.Folder);
    std::printf(
        "window_add_folder: %lld pictures of %lld KB (first one) in %s and its subfolders, "
        "one in %d with stored information\n",
        static_cast<long long>(pictures.FolderFiles.size()),
        static_cast<long long>(QFile(pictures.FolderFiles.front()).size() / 1024),
        qPrintable(pictures.Folder), StoredEvery);

    // Alternating rounds, so that a busy moment of the machine does not fall on one side only.
    Figures figures;
    // Every call registers one more single-iteration benchmark under the same name; registration
    // order is run order, so the two sides alternate over five rounds each.
    for (int round = 0; round < Rounds; ++round) {
        registerWindowRound(appFolder, pictures, figures);
        registerPlainRound(host, pictures);
    }

    benchmark::Initialize(&argc, argv);
    bench::FastestRunReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Looked up by name, which all rounds of one side share.
    const auto window = reporter.fastest.find("window_add_folder_window");
    const auto plain = reporter.fastest.find("window_add_folder_plain");
    if (window == reporter.fastest.end() || plain == reporter.fastest.end() ||
        figures.TurnGapsMs.empty()) {
        std::fprintf(stderr, "RESULT window_add_folder missing: a benchmark did not run\n");
        return 1;
    }
    std::printf(
        "reference: the same folder search making the same records with a host that has no "
        "window (TPTImageInfo::SetFileName)\n");
    std::printf("folder search alone (in both): %.4f s\n", scanSeconds);
    // The window count is the number of window rounds that actually ran, which a benchmark filter
    // on the command line can make smaller than Rounds.
    std::printf("window (fastest of %zu): %.4f s\n", figures.TurnGapsMs.size(), window->second);
    std::printf("plain  (fastest of %d): %.4f s\n", Rounds, plain->second);
    std::printf(
        "longest gap between two event-loop turns during a window add (0 ms timer; includes "
        "the start and the end): %.1f ms; per add:",
        *std::max_element(figures.TurnGapsMs.begin(), figures.TurnGapsMs.end()));
    for (const double gap : figures.TurnGapsMs) {
        std::printf(" %.1f", gap);
    }
    std::printf("\nlongest gap between two paints of the window during an add: %.1f ms; per add:",
                *std::max_element(figures.PaintGapsMs.begin(), figures.PaintGapsMs.end()));
    for (std::size_t run = 0; run < figures.PaintGapsMs.size(); ++run) {
        std::printf(" %.1f (%d paints)", figures.PaintGapsMs[run], figures.Paints[run]);
    }
    // For example, window 0.650 s and plain 0.500 s print ratio=1.300, exactly at the limit of
    // 1.30.
    std::printf("\nRESULT window_add_folder ratio=%.3f limit=%.2f\n",
                window->second / plain->second, Limit);
    return 0;
}
