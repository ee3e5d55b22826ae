/*
 * Builds a fixed tree of empty files once, then checks that TFolderScan finds as many "*.jpg"
 * files as `find -iname` does, and times a scan by each. prepareTree keeps the tree under the data
 * folder, and fillTree fills it through fillFolder. main compares the two counts before anything
 * is timed, and a mismatch ends the program with 1. The two timings are registered as repeated
 * benchmarks and handed to bench::runAndCompare with a limit of 2.0.
 */
#include "FolderScan.h"
#include "bench_report.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// 10 top folders, each with 9 folders holding 10 more: 1,000 folders of 100 files each.
constexpr int TopFolders = 10;
constexpr int MiddleFolders = 9;
constexpr int BottomFolders = 10;
constexpr int FilesPerFolder = 100;

// Mostly "*.jpg", with upper-case ".JPG" that must be found and other extensions that not.
const char* extensionOf(int file) {
    // Of every ten files, the one ending in 3 gets ".JPG", 7 gets ".png", 9 gets ".txt" and the
    // other seven get ".jpg". So 80 of a folder's 100 files match case-insensitively.
    switch (file % 10) {
        case 3:
            return ".JPG";
        case 7:
            return ".png";
        case 9:
            return ".txt";
        default:
            return ".jpg";
    }
}

void fillFolder(const fs::path& folder) {
    fs::create_directories(folder);
    for (int file = 0; file < FilesPerFolder; ++file) {
        const fs::path path = folder / ("img_" + std::to_string(file) + extensionOf(file));
        // Each file is only created and left empty, since the scan looks at names alone. O_TRUNC
        // empties a file that already exists, and a failed open throws with the path.
        const int descriptor = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (descriptor < 0) {
            throw std::runtime_error("cannot create " + path.string());
        }
        ::close(descriptor);
    }
}

void fillTree(const fs::path& root) {
    // This gives 10 + 10·9 + 10·9·10 = 1,000 folders of 100 files each: 100,000 files, of which
    // 80,000 match.
    for (int top = 0; top < TopFolders; ++top) {
        const fs::path topFolder = root / ("d" + std::to_string(top));
        fillFolder(topFolder);
        for (int middle = 0; middle < MiddleFolders; ++middle) {
            const fs::path middleFolder = topFolder / ("e" + std::to_string(middle));
            fillFolder(middleFolder);
            for (int bottom = 0; bottom < BottomFolders; ++bottom) {
                fillFolder(middleFolder / ("f" + std::to_string(bottom)));
            }
        }
    }
}

// Makes the tree once and keeps it for later runs.
std::string prepareTree(const std::string& dataFolder) {
    const fs::path base = fs::path(dataFolder) / "folder_scan";
    const fs::path root = base / "tree";
    bench::makeOnce(base, [&root] { fillTree(root); });
    return root.string();
}

std::int64_t countWithOurs(const QString& root) {
    std::int64_t found = 0;
    TFolderScan scan;
    scan.OnFileFound = [&found](TFolderScan&, const QString& filename, bool&) {
        benchmark::DoNotOptimize(filename);
        ++found;
    };
    // The pattern is lower-case, so the counts agree only if the scan, like `find -iname`, also
    // takes the ".JPG" files.
    scan.Search(root, QStringLiteral("*.jpg"), true);
    return found;
}

std::int64_t countWithFind(const std::string& root) {
    // `wc -l` prints one number, the count of matching paths, and std::stoll skips its leading
    // blanks.
    return std::stoll(bench::outputOf("find '" + root + "' -iname '*.jpg' | wc -l"));
}

}  // namespace

// No QCoreApplication: the scan uses only QtCore's string and file-name functions, which
// need none.
int main(int argc, char** argv) {
    const std::string root = prepareTree(bench::dataFolder(argc, argv));
    // decodeName turns the local 8-bit path into a QString, so both sides scan the same folder.
    const QString qRoot = QFile::decodeName(root.c_str());
    // The timed reference discards find's output instead of counting it, so only the walk itself
    // is compared.
    const std::string reference = "find '" + root + "' -iname '*.jpg' > /dev/null";

    // Both counts also warm the cache, so neither timed run pays for the first disk read.
    const std::int64_t ours = countWithOurs(qRoot);
    const std::int64_t expected = countWithFind(root);
    if (ours != expected) {
        std::fprintf(stderr, "folder_scan: TFolderScan found %lld files, find found %lld\n",
                     static_cast<long long>(ours), static_cast<long long>(expected));
        return 1;
    }
    std::printf("folder_scan: %lld matching files in %s\n", static_cast<long long>(ours),
                root.c_str());

    // Each sample runs the scan three times and is repeated five times, the same as for find
    // below.
    bench::registerRepeated(
        "folder_scan_ours", [&qRoot] { benchmark::DoNotOptimize(countWithOurs(qRoot)); },
        /*iterations=*/3, /*repetitions=*/5);
    bench::registerRepeated(
        "folder_scan_find", [&reference] { bench::runShell(reference); }, /*iterations=*/3,
        /*repetitions=*/5);

    return bench::runAndCompare(argc, argv,
                                {.name = "folder_scan",
                                 .oursBenchmark = "folder_scan_ours",
                                 .referenceBenchmark = "folder_scan_find",
                                 .referenceCommand = reference,
                                 .limit = 2.0});
}
