#include "bench_report.h"
#include "md5.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
std::string PrepareFile(const std::string& DataFolder) {
    const fs::path Folder = fs::path(DataFolder) / "content_hash";
    const fs::path File = Folder / "random.bin";
    std::error_code Error;
    if (fs::file_size(File, Error) == FileSize) {
        return File.string();
    }
    fs::create_directories(Folder);
    const fs::path Partial = Folder / "random.bin.part";
    FILE* Output = std::fopen(Partial.c_str(), "wb");
    if (!Output) {
        throw std::runtime_error("cannot create " + Partial.string());
    }
    std::vector<std::uint64_t> Chunk(ChunkSize / sizeof(std::uint64_t));
    std::uint64_t State = 0x9E3779B97F4A7C15ull;
    for (std::uintmax_t Written = 0; Written < FileSize; Written += ChunkSize) {
        for (std::uint64_t& Word : Chunk) {
            // xorshift64*: fast and plenty random for a hash input.
            State ^= State >> 12;
            State ^= State << 25;
            State ^= State >> 27;
            Word = State * 0x2545F4914F6CDD1Dull;
        }
        if (std::fwrite(Chunk.data(), 1, ChunkSize, Output) != ChunkSize) {
            std::fclose(Output);
            throw std::runtime_error("cannot write " + Partial.string());
        }
    }
    if (std::fclose(Output) != 0) {
        throw std::runtime_error("cannot write " + Partial.string());
    }
    fs::rename(Partial, File);
    return File.string();
}

// How the file came into the page cache decides how fast a mapping of it reads: writing and
// read() leave large folios, faults through a mapping small ones, which make the hash
// markedly slower. Each run therefore starts as the program meets a photo on disk: out of
// the cache, first read by ContentHash.
void DropFromCache(const std::string& File) {
    const int Descriptor = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
    if (Descriptor < 0) {
        throw std::runtime_error("cannot open " + File);
    }
    // Pages not yet written back cannot be dropped.
    const bool Dropped =
        ::fdatasync(Descriptor) == 0 && ::posix_fadvise(Descriptor, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(Descriptor);
    if (!Dropped) {
        throw std::runtime_error("cannot drop " + File + " from the page cache");
    }
}

std::string Md5sumHash(const std::string& File) {
    const std::string Command = "md5sum '" + File + "'";
    FILE* Output = popen(Command.c_str(), "r");
    if (!Output) {
        throw std::runtime_error("cannot run " + Command);
    }
    char Digits[33] = {};
    const bool Read = std::fscanf(Output, "%32s", Digits) == 1;
    if (pclose(Output) != 0 || !Read) {
        throw std::runtime_error("command failed: " + Command);
    }
    std::string Hash = Digits;
    for (char& Digit : Hash) {
        Digit = static_cast<char>(std::toupper(static_cast<unsigned char>(Digit)));
    }
    return Hash;
}

// A "Name:  N kB" line of /proc/self/status, in bytes.
long StatusBytes(const std::string& Name) {
    std::ifstream Status("/proc/self/status");
    std::string Line;
    while (std::getline(Status, Line)) {
        if (Line.starts_with(Name + ":")) {
            return std::stol(Line.substr(Name.size() + 1)) * 1024;
        }
    }
    throw std::runtime_error("no " + Name + " in /proc/self/status");
}

// "5" makes the kernel restart the peak (VmHWM) from the current resident size, so
// whatever the process touched earlier does not hide the growth under test.
bool ResetPeak() {
    const int Descriptor = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (Descriptor < 0) {
        return false;
    }
    const bool Written = ::write(Descriptor, "5", 1) == 1;
    ::close(Descriptor);
    return Written;
}

std::optional<long> PeakGrowthHere(const QString& File) {
    if (!ResetPeak()) {
        return std::nullopt;
    }
    const long Before = StatusBytes("VmRSS");
    benchmark::DoNotOptimize(ContentHash(File));
    return StatusBytes("VmHWM") - Before;
}

// A fresh fork starts with its peak at its resident size, which gives the same measure
// where the peak cannot be reset.
long PeakGrowthInChild(const QString& File) {
    int Pipe[2];
    if (::pipe(Pipe) != 0) {
        throw std::runtime_error("cannot create a pipe");
    }
    const pid_t Child = ::fork();
    if (Child < 0) {
        throw std::runtime_error("cannot fork");
    }
    if (Child == 0) {
        ::close(Pipe[0]);
        const long Before = bench::peakResidentBytes();
        benchmark::DoNotOptimize(ContentHash(File));
        const long Growth = bench::peakResidentBytes() - Before;
        const bool Sent = ::write(Pipe[1], &Growth, sizeof Growth) == sizeof Growth;
        ::_exit(Sent ? 0 : 1);
    }
    ::close(Pipe[1]);
    long Growth = 0;
    const bool Received = ::read(Pipe[0], &Growth, sizeof Growth) == sizeof Growth;
    ::close(Pipe[0]);
    int Status = 0;
    if (::waitpid(Child, &Status, 0) != Child || !WIFEXITED(Status) || WEXITSTATUS(Status) != 0 ||
        !Received) {
        throw std::runtime_error("the hashing child failed");
    }
    return Growth;
}

}  // namespace

// No QCoreApplication: hashing uses only QtCore's strings and file-name encoding.
int main(int argc, char** argv) {
    const std::string File = PrepareFile(bench::dataFolder(argc, argv));
    const QString QFileName = QFile::decodeName(File.c_str());
    const std::string Reference = "md5sum '" + File + "' > /dev/null";

    DropFromCache(File);
    // Both hashes also bring the file back into the cache, so no timed run reads the disk.
    const std::string Ours = ContentHash(QFileName).toStdString();
    const std::string Expected = Md5sumHash(File);
    if (Ours != Expected) {
        std::fprintf(stderr, "content_hash: ContentHash gives %s, md5sum %s\n", Ours.c_str(),
                     Expected.c_str());
        return 1;
    }
    std::printf("content_hash: %s of %s\n", Ours.c_str(), File.c_str());

    // Measured before the benchmark library allocates anything of its own.
    const std::optional<long> GrowthHere = PeakGrowthHere(QFileName);
    const long Growth = GrowthHere ? *GrowthHere : PeakGrowthInChild(QFileName);
    std::printf("content_hash peak memory growth: %ld MB for a %ju MB file\n",
                Growth / (1024 * 1024), FileSize / (1024 * 1024));

    benchmark::RegisterBenchmark("content_hash_ours",
                                 [&QFileName](benchmark::State& State) {
                                     for (auto _ : State) {
                                         benchmark::DoNotOptimize(ContentHash(QFileName));
                                     }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(5);
    benchmark::RegisterBenchmark("content_hash_md5sum",
                                 [&Reference](benchmark::State& State) {
                                     for (auto _ : State) {
                                         bench::runShell(Reference);
                                     }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(5);

    return bench::runAndCompare(argc, argv,
                                {.name = "content_hash",
                                 .oursBenchmark = "content_hash_ours",
                                 .referenceBenchmark = "content_hash_md5sum",
                                 .referenceCommand = Reference,
                                 .limit = 1.1});
}
