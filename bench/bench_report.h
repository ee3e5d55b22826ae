#pragma once

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

// Every benchmark program times our code and a reference command in the same run with
// Google Benchmark, prints both times, and ends with one line
//   RESULT <name> ratio=<ours / reference> limit=<target>
// which holds where ratio <= limit.
namespace bench {

// Keeps the console output and remembers the fastest real time, in seconds, of every
// benchmark by name.
class FastestRunReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override;

    std::map<std::string, double> fastest;
};

struct Comparison {
    std::string name;                // the RESULT name, e.g. "content_hash"
    std::string oursBenchmark;       // the registered benchmark that times our code
    std::string referenceBenchmark;  // the registered benchmark that times the reference
    std::string referenceCommand;    // shown above the result
    double limit = 1.0;
};

// Runs every registered benchmark (each repeated a few times; the fastest repetition
// counts) and prints the comparison. Returns the process exit code.
int runAndCompare(int argc, char** argv, const Comparison& comparison);

// Registers a benchmark that calls body once per iteration, timed in real time.
void registerRepeated(const std::string& name, std::function<void()> body,
                      benchmark::IterationCount iterations, int repetitions,
                      benchmark::TimeUnit unit = benchmark::kMillisecond);

// The folder given as --data=DIR (bench/run passes build/bench-data), where generated input
// is kept between runs; the current folder when none is given.
std::string dataFolder(int argc, char** argv);

// Runs a shell command, failing the benchmark run when it does not exit with 0.
void runShell(const std::string& command);

// What a shell command prints; throws when it does not exit with 0.
std::string outputOf(const std::string& command);

// Generated input kept between runs: unless an earlier run finished the folder, empties it and
// calls make to fill it. A marker written last tells a finished folder, so a run cut short
// leaves none and the next one makes everything anew.
void makeOnce(const std::filesystem::path& folder, const std::function<void()>& make);

// Replaces the file with bytes, leaving the old one whole when writing fails; throws then.
void writeWhole(const std::filesystem::path& path, const QByteArray& bytes);

// A fresh image database (imagedata.db) made from the program's schema.
void createImageDatabase(const QString& path);

// Peak resident memory of this process so far, in bytes.
long peakResidentBytes();

// A "name:  N kB" line of /proc/self/status, such as VmRSS or VmHWM, in bytes.
long statusBytes(const std::string& name);

// Restarts the peak (VmHWM) from the current resident size, so that what the process touched
// earlier does not hide the growth under test. False where the kernel does not allow it.
bool resetPeakResident();

}  // namespace bench
