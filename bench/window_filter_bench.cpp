// Typing into the batch list's search field over 10,000 rows, letter by letter, as the user
// does: one keystroke's filtering, with the redraw that follows, must fit in a 16 ms frame.
// The time of each keystroke counts from the key to the end of the events it caused, with the
// wait for the typing to pause left out (the filter is applied at once instead).

#include "batch_list_un.h"
#include "bench_report.h"
#include "main_un.h"
#include "window_harness.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int Rows = 10000;
constexpr int Rounds = 4;
constexpr double FrameMs = 16.0;
constexpr double Limit = 1.0;

// What is typed: words that keep every row, narrow to a few, or match none.
const char* const Words[] = {"harbour", "picture 12", "pic_99", "zebra", "DAWN, PICTURE 5"};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    const std::string data = bench::dataFolder(argc, argv);
    const bench::WindowPictures pictures = bench::prepareWindowPictures(data);
    const QStringList files = pictures.All();

    const fs::path appFolder = fs::path(data) / "window_filter";
    bench::BenchWindow window(QFile::decodeName(appFolder.c_str()));
    TBatchList& list = window.Form().BatchList();
    for (int index = 0; index < Rows; ++index) {
        list.AddImageFile(files.at(index));
    }
    list.UpdateStatusCounts();
    if (list.RowCount() != Rows) {
        throw std::runtime_error("the window has " + std::to_string(list.RowCount()) +
                                 " rows instead of " + std::to_string(Rows));
    }
    bench::runEventsFor(200);
    QLineEdit& search = list.SearchField();
    search.setFocus();

    std::vector<double> keystrokesMs;
    int narrowest = Rows;
    const auto timed = [&](const std::function<void()>& key) {
        QElapsedTimer clock;
        clock.start();
        key();
        list.ApplyFilterNow();
        QCoreApplication::processEvents();
        keystrokesMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        narrowest = std::min(narrowest, list.VisibleCount());
    };
    for (int round = 0; round < Rounds; ++round) {
        for (const char* word : Words) {
            for (const QChar letter : QString::fromLatin1(word)) {
                timed([&] { QTest::keyClick(&search, letter.toLatin1()); });
            }
            // Back to every row, as the clear button does.
            timed([&] {
                search.selectAll();
                QTest::keyClick(&search, Qt::Key_Backspace);
            });
            if (list.VisibleCount() != Rows) {
                throw std::runtime_error("the cleared search does not show every row");
            }
        }
    }
    if (narrowest != 0) {
        throw std::runtime_error("no word hid every row");
    }
    search.setText(QStringLiteral("picture 12"));
    list.ApplyFilterNow();
    const int shown = list.VisibleCount();
    search.clear();
    list.ApplyFilterNow();

    std::vector<double> sorted = keystrokesMs;
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&sorted](double share) {
        const auto index = static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1));
        return sorted.at(index);
    };
    std::printf(
        "list_filter: %d rows, %zu keystrokes (%d rounds of %zu words); \"picture 12\" "
        "shows %d rows\n",
        Rows, sorted.size(), Rounds, std::size(Words), shown);
    std::printf(
        "one keystroke's filtering and redraw: median %.2f ms, p99 %.2f ms, longest "
        "%.2f ms\n",
        at(0.5), at(0.99), sorted.back());
    std::printf("ratio = p99 of a keystroke / a %.0f ms frame\n", FrameMs);
    std::printf("RESULT list_filter ratio=%.3f limit=%.2f\n", at(0.99) / FrameMs, Limit);
    return 0;
}
