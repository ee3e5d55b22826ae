// Select all and Apply a price in the main window with 2,500, 5,000 and 10,000 rows: the time
// must grow no faster than the number of rows. And the Apply to 10,000 rows against the same
// 10,000 rows written through the store alone, in one transaction: what the window adds to the
// writing must stay small.

#include "batch_list_un.h"
#include "bench_report.h"
#include "image_info_store.h"
#include "image_info_un.h"
#include "main_un.h"
#include "metadata_panel_un.h"
#include "sqlite_db.h"
#include "window_harness.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int Sizes[] = {2500, 5000, 10000};
constexpr int Rounds = 3;
constexpr double Limit = 1.2;
constexpr int CostRows = 10000;
constexpr double CostLimit = 3;
const std::string StoreBenchmark = "store_write_" + std::to_string(CostRows);

std::string benchmarkName(int rows) {
    return "window_apply_" + std::to_string(rows);
}

// The window after a finished apply: one row selected, or none.
void startAfresh(bench::BenchWindow& window) {
    TPTZevevUduduviMainForm& form = window.Form();
    form.BatchList().ClearSelection();
    // Every apply saves pictures that have no stored row yet, as with a newly added batch.
    form.Store().Database().exec(QStringLiteral("DELETE FROM images"));
    bench::runEventsFor(20);
    if (!form.MetadataPanel().ebPrice->text().isEmpty() || form.BatchList().SelectedCount() != 0) {
        throw std::runtime_error("the panel kept a price or a selection");
    }
}

// Every row must show the price, and the store must hold it once for each picture.
void checkApplied(bench::BenchWindow& window, int rows, double price) {
    TPTZevevUduduviMainForm& form = window.Form();
    if (!window.Boxes.Asked.isEmpty()) {
        throw std::runtime_error("the window asked " +
                                 window.Boxes.Asked.join(" | ").toStdString());
    }
    for (int row = 0; row < rows; ++row) {
        const TPTImageInfo* record = form.BatchList().RecordAt(row);
        if (record == nullptr || record->Price != price) {
            throw std::runtime_error("row " + std::to_string(row) + " did not take the price");
        }
    }
    SqliteStatement count(form.Store().Database().handle(),
                          QStringLiteral("SELECT COUNT(*), MIN(price), MAX(price) FROM images"));
    if (!count.step() || count.columnInt64(0) != rows || count.columnDouble(1) != price ||
        count.columnDouble(2) != price) {
        throw std::runtime_error("the store does not hold the price for every picture");
    }
}

// One Select all and Apply, timed from the command to the end of the click's handling.
void applyRound(benchmark::State& state, bench::BenchWindow& window, int rows, int round) {
    TPTZevevUduduviMainForm& form = window.Form();
    TMetadataPanel& panel = form.MetadataPanel();
    // A price of its own in every round, so that a round cannot pass on an earlier one.
    const double price = 10.25 + round;
    const QString typed = QLocale().toString(price, 'f', 2);
    for (auto _ : state) {
        state.PauseTiming();
        startAfresh(window);
        bench::EventLoopTurns turns;
        turns.Start();
        state.ResumeTiming();

        form.Commands().SelectAllAction->trigger();
        // The field shows the first selected image's price: the user selects it in the field
        // (Ctrl+A outside it selects the rows) and types over it.
        panel.ebPrice->setFocus();
        panel.ebPrice->selectAll();
        QTest::keyClicks(panel.ebPrice, typed);
        QTest::mouseClick(panel.bbApplyChanges, Qt::LeftButton);
        QCoreApplication::processEvents();

        state.PauseTiming();
        turns.Stop();
        checkApplied(window, rows, price);
        state.counters["loop_gap_ms"] = turns.LongestTurnGapMs();
        state.ResumeTiming();
    }
}

// What the window's Apply writes for each picture, prepared before anything is timed.
struct StoreRow {
    QString Hash;
    TImageValues Values;
};

// The rows of the window's pictures as its Apply of a price writes them: resize "No", release
// not specified, not uploaded.
std::vector<StoreRow> storeRows(bench::BenchWindow& window, int rows) {
    std::vector<StoreRow> result;
    result.reserve(static_cast<std::size_t>(rows));
    TBatchList& list = window.Form().BatchList();
    for (int row = 0; row < rows; ++row) {
        TPTImageInfo* record = list.RecordAt(row);
        StoreRow stored;
        stored.Hash = record->CurrentContentHash();
        stored.Values.FileName = record->FileName;
        stored.Values.Description = record->Description;
        stored.Values.Keywords = record->Keywords;
        stored.Values.AllowResized = 2;
        result.push_back(std::move(stored));
    }
    return result;
}

// The same rows written through the store alone, in one transaction, each found by its hash
// first as a save does; the store starts empty, as the window's rounds do.
void storeRound(benchmark::State& state, TImageInfoStore& store, std::vector<StoreRow>& rows,
                int round) {
    const double price = 10.25 + round;
    for (auto& row : rows) {
        row.Values.Price = price;
    }
    for (auto _ : state) {
        state.PauseTiming();
        store.Database().exec(QStringLiteral("DELETE FROM images"));
        state.ResumeTiming();

        store.Database().exec(QStringLiteral("BEGIN"));
        for (const StoreRow& row : rows) {
            if (const auto id = store.FindIdByHash(row.Hash)) {
                store.UpdateImageRow(*id, row.Values);
            } else {
                store.InsertImageRow(row.Hash, row.Values);
            }
        }
        store.Database().exec(QStringLiteral("COMMIT"));

        state.PauseTiming();
        SqliteStatement count(store.Database().handle(),
                              QStringLiteral("SELECT COUNT(*), MIN(price) FROM images"));
        if (!count.step() || count.columnInt64(0) != static_cast<std::int64_t>(rows.size()) ||
            count.columnDouble(1) != price) {
            throw std::runtime_error("the store does not hold the price for every picture");
        }
        state.ResumeTiming();
    }
}

void registerRound(bench::BenchWindow& window, int rows, int round) {
    benchmark::RegisterBenchmark(
        benchmarkName(rows).c_str(),
        [&window, rows, round](benchmark::State& state) { applyRound(state, window, rows, round); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    const std::string data = bench::dataFolder(argc, argv);
    const bench::WindowPictures pictures = bench::prepareWindowPictures(data);
    const QStringList files = pictures.All();

    // One window for each size, filled before anything is timed.
    std::map<int, std::unique_ptr<bench::BenchWindow>> windows;
    for (const int rows : Sizes) {
        const fs::path appFolder =
            fs::path(data) / "window_apply" / ("app_" + std::to_string(rows));
        auto window = std::make_unique<bench::BenchWindow>(QFile::decodeName(appFolder.c_str()));
        TBatchList& list = window->Form().BatchList();
        for (int index = 0; index < rows; ++index) {
            list.AddImageFile(files.at(index));
        }
        list.UpdateStatusCounts();
        if (list.RowCount() != rows) {
            throw std::runtime_error("the window has " + std::to_string(list.RowCount()) +
                                     " rows instead of " + std::to_string(rows));
        }
        window->Form().MetadataPanel().rbSelectNextFile->setChecked(true);
        windows.emplace(rows, std::move(window));
    }
    std::printf("window_apply: windows of %d, %d and %d rows of small pictures\n", Sizes[0],
                Sizes[1], Sizes[2]);

    // The store alone, on a database of its own beside the windows'.
    const fs::path storeFolder = fs::path(data) / "window_apply" / "store_only";
    fs::create_directories(storeFolder);
    const QString storeFile = QFile::decodeName((storeFolder / "imagedata.db").c_str());
    QFile::remove(storeFile);
    bench::createImageDatabase(storeFile);
    TImageInfoStore store(storeFile);
    std::vector<StoreRow> rowsToStore = storeRows(*windows.at(CostRows), CostRows);

    // Rounds alternate the sizes, so that a busy moment of the machine does not fall on one.
    for (int round = 0; round < Rounds; ++round) {
        for (const int rows : Sizes) {
            registerRound(*windows.at(rows), rows, round);
        }
        benchmark::RegisterBenchmark(StoreBenchmark.c_str(),
                                     [&store, &rowsToStore, round](benchmark::State& state) {
                                         storeRound(state, store, rowsToStore, round);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
    }

    benchmark::Initialize(&argc, argv);
    bench::FastestRunReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::map<int, double> seconds;
    for (const int rows : Sizes) {
        const auto found = reporter.fastest.find(benchmarkName(rows));
        if (found == reporter.fastest.end()) {
            std::fprintf(stderr, "RESULT window_apply missing: a benchmark did not run\n");
            return 1;
        }
        seconds[rows] = found->second;
        std::printf(
            "Select all + Apply a price, %5d rows (fastest of %d): %.4f s (%.1f us a row)\n", rows,
            Rounds, found->second, found->second / rows * 1e6);
    }
    std::printf("ratio = time(%d) / (%d x time(%d))\n", Sizes[2], Sizes[2] / Sizes[0], Sizes[0]);
    std::printf("RESULT window_apply ratio=%.3f limit=%.2f\n",
                seconds[Sizes[2]] / (static_cast<double>(Sizes[2]) / Sizes[0] * seconds[Sizes[0]]),
                Limit);

    const auto storeOnly = reporter.fastest.find(StoreBenchmark);
    if (storeOnly == reporter.fastest.end()) {
        std::fprintf(stderr, "RESULT window_apply_cost missing: a benchmark did not run\n");
        return 1;
    }
    std::printf(
        "The same %d rows written through the store in one transaction (fastest of %d): "
        "%.4f s\n",
        CostRows, Rounds, storeOnly->second);
    std::printf("ratio = Select all + Apply of %d rows / the store alone\n", CostRows);
    std::printf("RESULT window_apply_cost ratio=%.3f limit=%.2f\n",
                seconds.at(CostRows) / storeOnly->second, CostLimit);
    return 0;
}
