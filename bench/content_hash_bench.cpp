#include "bench_report.h"
#include "md5.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t FileSize = 512ull * 1024 * 1024;
constexpr std::size_t ChunkSize = 8 * 1024 * 1024;

// Pseudo-random bytes, so neither side profits from a pattern; written under a temporary
// name and renamed, so a run cut short never leaves a file of the right size behind.
std::string prepareFile(const std::string& dataFolder) {
    const fs::path folder = fs::path(dataFolder) / "content_hash";
    const fs::path file = folder / "random.bin";
    std::error_code error;
    if (fs::file_size(file, error) == FileSize) {
        return file.string();
    }
    fs::create_directories(folder);
    const fs::path partial = folder / "random.bin.part";
    FILE* output = std::fopen(partial.c_str(), "wb");
    if (!output) {
        throw std::runtime_error("cannot create " + partial.string());
    }
    std::vector<std::uint64_t> chunk(ChunkSize / sizeof(std::uint64_t));
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::uintmax_t written = 0; written < FileSize; written += ChunkSize) {
        for (std::uint64_t& word : chunk) {
            // xorshift64*: fast and plenty random for a hash input.
            state ^= state >> 12;
            state ^= state << 25;
            state ^= state >> 27;
            word = state * 0x2545F4914F6CDD1Dull;
        }
        if (std::fwrite(chunk.data(), 1, ChunkSize, output) != ChunkSize) {
            std::fclose(output);
            throw std::runtime_error("cannot write " + partial.string());
        }
    }
    if (std::fclose(output) != 0) {
        throw std::runtime_error("cannot write " + partial.string());
    }
    fs::rename(partial, file);
    return file.string();
}

// How the file came into the page cache decides how fast a mapping of it reads: writing and
// read() leave large folios, faults through a mapping small ones, which make the hash
// markedly slower. Each run therefore starts as the program meets a photo on disk: out of
// the cache, first read by ContentHash.
void dropFromCache(const std::string& file) {
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        throw std::runtime_error("cannot open " + file);
    }
    // Pages not yet written back cannot be dropped.
    const bool dropped =
        ::fdatasync(descriptor) == 0 && ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(descriptor);
    if (!dropped) {
        throw std::runtime_error("cannot drop " + file + " from the page cache");
    }
}

std::string md5sumHash(const std::string& file) {
    const std::string output = bench::outputOf("md5sum '" + file + "'");
    std::string hash = output.substr(0, output.find(' '));
    for (char& digit : hash) {
        digit = static_cast<char>(std::toupper(static_cast<unsigned char>(digit)));
    }
    return hash;
}

std::optional<long> peakGrowthHere(const QString& file) {
    if (!bench::resetPeakResident()) {
        return std::nullopt;
    }
    const long before = bench::statusBytes("VmRSS");
    benchmark::DoNotOptimize(ContentHash(file));
    return bench::statusBytes("VmHWM") - before;
}

// A fresh fork starts with its peak at its resident size, which gives the same measure
// where the peak cannot be reset.
long peakGrowthInChild(const QString& file) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        throw std::runtime_error("cannot create a pipe");
    }
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("cannot fork");
    }
    if (child == 0) {
        ::close(pipeEnds[0]);
        const long before = bench::peakResidentBytes();
        benchmark::DoNotOptimize(ContentHash(file));
        const long growth = bench::peakResidentBytes() - before;
        const bool sent = ::write(pipeEnds[1], &growth, sizeof growth) == sizeof growth;
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    long growth = 0;
    const bool received = ::read(pipeEnds[0], &growth, sizeof growth) == sizeof growth;
    ::close(pipeEnds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        !received) {
        throw std::runtime_error("the hashing child failed");
    }
    return growth;
}

}  // namespace

// No QCoreApplication: hashing uses only QtCore's strings and file-name encoding.
int main(int argc, char** argv) {
    const std::string file = prepareFile(bench::dataFolder(argc, argv));
    const QString qFileName = QFile::decodeName(file.c_str());
    const std::string reference = "md5sum '" + file + "' > /dev/null";

    dropFromCache(file);
    // Both hashes also bring the file back into the cache, so no timed run reads the disk.
    const std::string ours = ContentHash(qFileName).toStdString();
    const std::string expected = md5sumHash(file);
    if (ours != expected) {
        std::fprintf(stderr, "content_hash: ContentHash gives %s, md5sum %s\n", ours.c_str(),
                     expected.c_str());
        return 1;
    }
    std::printf("content_hash: %s of %s\n", ours.c_str(), file.c_str());

    // Measured before the benchmark library allocates anything of its own.
    const std::optional<long> growthHere = peakGrowthHere(qFileName);
    const long growth = growthHere ? *growthHere : peakGrowthInChild(qFileName);
    std::printf("content_hash peak memory growth: %ld MB for a %ju MB file\n",
                growth / (1024 * 1024), FileSize / (1024 * 1024));

    bench::registerRepeated(
        "content_hash_ours", [&qFileName] { benchmark::DoNotOptimize(ContentHash(qFileName)); },
        /*iterations=*/1, /*repetitions=*/5);
    bench::registerRepeated(
        "content_hash_md5sum", [&reference] { bench::runShell(reference); }, /*iterations=*/1,
        /*repetitions=*/5);

    return bench::runAndCompare(argc, argv,
                                {.name = "content_hash",
                                 .oursBenchmark = "content_hash_ours",
                                 .referenceBenchmark = "content_hash_md5sum",
                                 .referenceCommand = reference,
                                 .limit = 1.1});
}
