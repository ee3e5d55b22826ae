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
const char* ExtensionOf(int File) {
    switch (File % 10) {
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

void FillFolder(const fs::path& Folder) {
    fs::create_directories(Folder);
    for (int File = 0; File < FilesPerFolder; ++File) {
        const fs::path Path = Folder / ("img_" + std::to_string(File) + ExtensionOf(File));
        const int Descriptor = ::open(Path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (Descriptor < 0) {
            throw std::runtime_error("cannot create " + Path.string());
        }
        ::close(Descriptor);
    }
}

// Makes the tree once and keeps it for later runs. The marker is written last, so a run
// cut short leaves none and the next run makes the tree anew.
std::string PrepareTree(const std::string& DataFolder) {
    const fs::path Base = fs::path(DataFolder) / "folder_scan";
    const fs::path Root = Base / "tree";
    const fs::path Marker = Base / "complete";
    if (fs::exists(Marker)) {
        return Root.string();
    }
    fs::remove_all(Base);
    for (int Top = 0; Top < TopFolders; ++Top) {
        const fs::path TopFolder = Root / ("d" + std::to_string(Top));
        FillFolder(TopFolder);
        for (int Middle = 0; Middle < MiddleFolders; ++Middle) {
            const fs::path MiddleFolder = TopFolder / ("e" + std::to_string(Middle));
            FillFolder(MiddleFolder);
            for (int Bottom = 0; Bottom < BottomFolders; ++Bottom) {
                FillFolder(MiddleFolder / ("f" + std::to_string(Bottom)));
            }
        }
    }
    FILE* MarkerFile = std::fopen(Marker.c_str(), "w");
    if (!MarkerFile) {
        throw std::runtime_error("cannot create " + Marker.string());
    }
    std::fclose(MarkerFile);
    return Root.string();
}

std::int64_t CountWithOurs(const QString& Root) {
    std::int64_t Found = 0;
    TFolderScan Scan;
    Scan.OnFileFound = [&Found](TFolderScan&, const QString& Filename, bool&) {
        benchmark::DoNotOptimize(Filename);
        ++Found;
    };
    Scan.Search(Root, QStringLiteral("*.jpg"), true);
    return Found;
}

std::int64_t CountWithFind(const std::string& Root) {
    const std::string Command = "find '" + Root + "' -iname '*.jpg' | wc -l";
    FILE* Output = popen(Command.c_str(), "r");
    if (!Output) {
        throw std::runtime_error("cannot run " + Command);
    }
    long long Count = -1;
    const bool Read = std::fscanf(Output, "%lld", &Count) == 1;
    if (pclose(Output) != 0 || !Read) {
        throw std::runtime_error("command failed: " + Command);
    }
    return Count;
}

}  // namespace

// No QCoreApplication: the scan uses only QtCore's string and file-name functions, which
// need none.
int main(int argc, char** argv) {
    const std::string Root = PrepareTree(bench::dataFolder(argc, argv));
    const QString QRoot = QFile::decodeName(Root.c_str());
    const std::string Reference = "find '" + Root + "' -iname '*.jpg' > /dev/null";

    // Both counts also warm the cache, so neither timed run pays for the first disk read.
    const std::int64_t Ours = CountWithOurs(QRoot);
    const std::int64_t Expected = CountWithFind(Root);
    if (Ours != Expected) {
        std::fprintf(stderr, "folder_scan: TFolderScan found %lld files, find found %lld\n",
                     static_cast<long long>(Ours), static_cast<long long>(Expected));
        return 1;
    }
    std::printf("folder_scan: %lld matching files in %s\n", static_cast<long long>(Ours),
                Root.c_str());

    benchmark::RegisterBenchmark("folder_scan_ours",
                                 [&QRoot](benchmark::State& State) {
                                     for (auto _ : State) {
                                         benchmark::DoNotOptimize(CountWithOurs(QRoot));
                                     }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3)
        ->Repetitions(5);
    benchmark::RegisterBenchmark("folder_scan_find",
                                 [&Reference](benchmark::State& State) {
                                     for (auto _ : State) {
                                         bench::runShell(Reference);
                                     }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3)
        ->Repetitions(5);

    return bench::runAndCompare(argc, argv,
                                {.name = "folder_scan",
                                 .oursBenchmark = "folder_scan_ours",
                                 .referenceBenchmark = "folder_scan_find",
                                 .referenceCommand = Reference,
                                 .limit = 2.0});
}
