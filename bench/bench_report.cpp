/*
 * Shared helpers for the benchmark programs: a console reporter that keeps each benchmark's
 * fastest real time, registration of repeated real-time benchmarks, and runAndCompare, which runs
 * everything registered and prints the two times and the RESULT line. Around that sit input
 * helpers: the --data folder, makeOnce and writeWhole for generated input kept between runs, two
 * shell command runners, and creation of an image database from the schema file. Linux memory
 * probes read getrusage and /proc/self so programs can report peak memory growth.
 */
#include "bench_report.h"
#include "sqlite_db.h"

#include <QFile>
#include <QSaveFile>

#include <sys/resource.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace bench {

// Every run is still printed by the console reporter first; only plain iteration runs without an
// error are kept, so aggregate rows such as the mean of the repetitions never replace a real
// repetition's time.
void FastestRunReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.run_type != Run::RT_Iteration || run.error_occurred) {
            continue;
        }
        // GetAdjustedRealTime is in the run's own time unit; dividing by that unit's multiplier
        // gives seconds, e.g. 250 ms divided by 1000 gives 0.25 s.
        const double seconds =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        // Repetitions of one benchmark share a function name, so they share one entry: the first
        // run is inserted as it is and later ones keep only the smaller time.
        auto [it, inserted] = fastest.try_emplace(run.run_name.function_name, seconds);
        if (!inserted) {
            it->second = std::min(it->second, seconds);
        }
    }
}

int runAndCompare(int argc, char** argv, const Comparison& comparison) {
    // Initialize takes the library's own flags out of argc and argv; a filter that leaves out
    // either benchmark leads to the missing branch below and exit code 1.
    benchmark::Initialize(&argc, argv);
    FastestRunReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto ours = reporter.fastest.find(comparison.oursBenchmark);
    const auto reference = reporter.fastest.find(comparison.referenceBenchmark);
    if (ours == reporter.fastest.end() || reference == reporter.fastest.end()) {
        std::fprintf(stderr, "RESULT %s missing: a benchmark did not run\n",
                     comparison.name.c_str());
        return 1;
    }
    std::printf("reference command: %s\n", comparison.referenceCommand.c_str());
    std::printf("ours:      %.4f s\n", ours->second);
    std::printf("reference: %.4f s\n", reference->second);
    // The ratio is ours over the reference, e.g. 0.55 s against 0.50 s prints ratio=1.100; the
    // limit is only printed, and nothing here compares the two.
    std::printf("RESULT %s ratio=%.3f limit=%.2f\n", comparison.name.c_str(),
                ours->second / reference->second, comparison.limit);
    return 0;
}

void registerRepeated(const std::string& name, std::function<void()> body,
                      benchmark::IterationCount iterations, int repetitions,
                      benchmark::TimeUnit unit) {
    // The body is moved into the lambda, which keeps it for the benchmark's lifetime; each
    // repetition makes exactly the given number of calls, timed by the wall clock because of
    // UseRealTime.
    benchmark::RegisterBenchmark(name.c_str(),
                                 [body = std::move(body)](benchmark::State& state) {
                                     for (auto _ : state) {
                                         body();
                                     }
                                 })
        ->Unit(unit)
        ->UseRealTime()
        ->Iterations(iterations)
        ->Repetitions(repetitions);
}

std::string dataFolder(int argc, char** argv) {
    const std::string prefix = "--data=";
    // The first --data= argument wins; a bare "--data=" gives an empty string rather than ".".
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.starts_with(prefix)) {
            return argument.substr(prefix.size());
        }
    }
    return ".";
}

void runShell(const std::string& command) {
    // std::system returns the shell's wait status, so a nonzero exit and a shell that cannot start
    // both throw.
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("command failed: " + command);
    }
}

std::string outputOf(const std::string& command) {
    FILE* output = popen(command.c_str(), "r");
    if (!output) {
        throw std::runtime_error("cannot run " + command);
    }
    std::string text;
    char buffer[4096];
    // Reading stops when fread returns 0, at the end of the output or on an error; pclose then
    // gives the command's exit status.
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, output)) {
        text.append(buffer, n);
    }
    if (pclose(output) != 0) {
        throw std::runtime_error("command failed: " + command);
    }
    return text;
}

void makeOnce(const std::filesystem::path& folder, const std::function<void()>& make) {
    const std::filesystem::path marker = folder / "complete";
    // Only the marker's existence is checked: a folder without it, however full, is wiped before
    // make runs, and the marker is written only once make returns without throwing.
    if (std::filesystem::exists(marker)) {
        return;
    }
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    make();
    writeWhole(marker, "done");
}

void writeWhole(const std::filesystem::path& path, const QByteArray& bytes) {
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a short
    // write or a failed commit leaves the earlier file in place.
    QSaveFile file(QFile::decodeName(path.c_str()));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void createImageDatabase(const QString& path) {
    QFile schema(QStringLiteral(PT_SCHEMA_FILE));
    if (!schema.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read the schema " PT_SCHEMA_FILE);
    }
    // The whole schema text goes through a single exec, and CreateIfMissing lets the database file
    // be made when it does not exist yet.
    SqliteDatabase(path, SqliteDatabase::OpenMode::CreateIfMissing)
        .exec(QString::fromUtf8(schema.readAll()));
}

long peakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in kilobytes, hence the factor 1024.
    return usage.ru_maxrss * 1024L;
}

long statusBytes(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The first line that starts with the name and a colon is used; stol skips the blanks and
        // stops at " kB", so "VmRSS:  1234 kB" gives 1234 × 1024 = 1,263,616.
        if (line.starts_with(name + ":")) {
            return std::stol(line.substr(name.size() + 1)) * 1024;
        }
    }
    throw std::runtime_error("no " + name + " in /proc/self/status");
}

// "5" is the clear_refs value that resets the peak.
bool resetPeakResident() {
    const int descriptor = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    // Anything but exactly one byte written counts as failure.
    const bool written = ::write(descriptor, "5", 1) == 1;
    ::close(descriptor);
    return written;
}

}  // namespace bench
