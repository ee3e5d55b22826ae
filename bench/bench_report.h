#pragma once

#include <string>

// Every benchmark program times our code and a reference command in the same run with
// Google Benchmark, prints both times, and ends with one line
//   RESULT <name> ratio=<ours / reference> limit=<target>
// which holds where ratio <= limit.
namespace bench {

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

// The folder given as --data=DIR (bench/run passes build/bench-data), where generated input
// is kept between runs; the current folder when none is given.
std::string dataFolder(int argc, char** argv);

// Runs a shell command, failing the benchmark run when it does not exit with 0.
void runShell(const std::string& command);

// Peak resident memory of this process so far, in bytes.
long peakResidentBytes();

}  // namespace bench
