#include "bench_report.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <stdexcept>

namespace bench {
namespace {

// Keeps the console output and remembers the fastest real time of every benchmark.
class FastestRunReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            const double seconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            auto [it, inserted] = fastest.try_emplace(run.run_name.function_name, seconds);
            if (!inserted) {
                it->second = std::min(it->second, seconds);
            }
        }
    }

    std::map<std::string, double> fastest;
};

}  // namespace

int runAndCompare(int argc, char** argv, const Comparison& comparison) {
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
    std::printf("RESULT %s ratio=%.3f limit=%.2f\n", comparison.name.c_str(),
                ours->second / reference->second, comparison.limit);
    return 0;
}

std::string dataFolder(int argc, char** argv) {
    const std::string prefix = "--data=";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.starts_with(prefix)) {
            return argument.substr(prefix.size());
        }
    }
    return ".";
}

void runShell(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("command failed: " + command);
    }
}

long peakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss * 1024L;
}

}  // namespace bench
