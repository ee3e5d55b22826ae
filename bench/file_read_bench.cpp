// How a file is best read for its digest: the program's FileDigest against a mapping filled in
// one go (MAP_POPULATE) and against pread into a buffer used again and again, for pictures of
// 1 MB and of 20 MB already in the page cache.

#include "bench_report.h"
#include "md5.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A set of generated files of one size; count times size gives its total, 200 × 1 MB or 10 × 20
// MB.
struct FileSet {
    const char* name;
    int count;
    qint64 size;
};
// About 200 MB each, so that both sets take the same time to hash.
constexpr FileSet kSets[] = {{"1MB", 200, 1024 * 1024}, {"20MB", 10, 20 * 1024 * 1024}};
// The buffer size for the pread way; one buffer is reused for every file of a pass.
constexpr std::size_t kReadBufferBytes = 256 * 1024;
constexpr double Limit = 1.05;

QStringList prepareSet(const std::string& dataFolder, const FileSet& set) {
    const fs::path folder = fs::path(dataFolder) / "file_read" / set.name;
    QStringList files;
    for (int index = 0; index < set.count; ++index) {
        // The names are built before makeOnce, so they are returned whether or not the files are
        // made in this run.
        files.append(QFile::decodeName(folder.c_str()) + QStringLiteral("/f%1.jpg").arg(index));
    }
    bench::makeOnce(folder, [&files, &set] {
        // A fixed seed gives the same bytes each time a set is remade, and each file takes the
        // next numbers from the generator, so the files differ from one another.
        QRandomGenerator random(20261215);
        QByteArray bytes(set.size, Qt::Uninitialized);
        for (const QString& file : files) {
            // size / 4 words fill the buffer exactly, since both set sizes are multiples of four.
            random.fillRange(reinterpret_cast<quint32*>(bytes.data()),
                             static_cast<qsizetype>(bytes.size() / sizeof(quint32)));
            bench::writeWhole(QFile::encodeName(file).constData(), bytes);
        }
    });
    return files;
}

int openForReading(const QString& file) {
    const int descriptor = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        throw std::runtime_error("cannot open " + file.toStdString());
    }
    return descriptor;
}

MD5Digest digestPopulated(const QString& file) {
    const int descriptor = openForReading(file);
    struct stat info {};
    ::fstat(descriptor, &info);
    const auto length = static_cast<std::size_t>(info.st_size);
    // MAP_POPULATE has the kernel fault in the whole mapping during mmap; closing the descriptor
    // right after leaves the mapping valid.
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, descriptor, 0);
    ::close(descriptor);
    if (map == MAP_FAILED) {
        throw std::runtime_error("cannot map " + file.toStdString());
    }
    const MD5Digest digest = MD5Buffer(map, length);
    ::munmap(map, length);
    return digest;
}

MD5Digest digestRead(const QString& file, std::vector<std::uint8_t>& buffer) {
    const int descriptor = openForReading(file);
    MD5Context context;
    MD5Init(context);
    off_t offset = 0;
    while (true) {
        // Reads at explicit offsets until pread returns 0 at the end of the file; a negative
        // return on an error also ends the loop, and the digest then covers what was read so far.
        const ssize_t got = ::pread(descriptor, buffer.data(), buffer.size(), offset);
        if (got <= 0) {
            break;
        }
        MD5Update(context, buffer.data(), static_cast<std::size_t>(got));
        offset += got;
    }
    ::close(descriptor);
    return MD5Final(context);
}

// Digest is any callable that takes a QString; DoNotOptimize keeps each result from being
// discarded as unused.
template <typename Digest>
void digestAll(const QStringList& files, Digest digest) {
    for (const QString& file : files) {
        benchmark::DoNotOptimize(digest(file));
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const std::string data = bench::dataFolder(argc, argv);
    std::vector<QStringList> sets;
    for (const FileSet& set : kSets) {
        sets.push_back(prepareSet(data, set));
        // Every way must give the program's digest; this also brings the files into the cache.
        std::vector<std::uint8_t> buffer(kReadBufferBytes);
        for (const QString& file : sets.back()) {
            // The program's FileDigest sets the expected value, checked once per file before
            // anything is timed.
            const MD5Digest expected = FileDigest(file);
            if (digestPopulated(file) != expected || digestRead(file, buffer) != expected) {
                throw std::runtime_error("file_read: the ways disagree on " + file.toStdString());
            }
        }
    }

    for (std::size_t index = 0; index < sets.size(); ++index) {
        const QStringList& files = sets[index];
        const std::string name = kSets[index].name;
        // Three benchmarks per set, each one iteration over all its files repeated five times; the
        // names end in the set name, which the summary below looks up.
        bench::registerRepeated(
            "file_read_ours_" + name, [&files] { digestAll(files, FileDigest); }, 1, 5);
        bench::registerRepeated(
            "file_read_populate_" + name, [&files] { digestAll(files, digestPopulated); }, 1, 5);
        bench::registerRepeated(
            "file_read_pread_" + name,
            [&files] {
                // The buffer is allocated once per timed pass, inside the timing, and shared by
                // every file of the set.
                std::vector<std::uint8_t> buffer(kReadBufferBytes);
                digestAll(files,
                          [&buffer](const QString& file) { return digestRead(file, buffer); });
            },
            1, 5);
    }

    // The library is run directly rather than through runAndCompare, because the result here
    // combines six benchmarks into one sum.
    benchmark::Initialize(&argc, argv);
    bench::FastestRunReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Ours against the fastest way for each size, summed over the sizes.
    double ours = 0;
    double best = 0;
    for (const FileSet& set : kSets) {
        const std::string name = set.name;
        // operator[] inserts 0 for a name that never ran, which the check below treats as missing.
        const double mine = reporter.fastest["file_read_ours_" + name];
        const double populate = reporter.fastest["file_read_populate_" + name];
        const double pread = reporter.fastest["file_read_pread_" + name];
        if (mine <= 0 || populate <= 0 || pread <= 0) {
            std::fprintf(stderr, "RESULT file_read missing: a benchmark did not run\n");
            return 1;
        }
        std::printf(
            "%s files (%d): FileDigest %.4f s, MAP_POPULATE %.4f s, pread into %zu KB %.4f s\n",
            set.name, set.count, mine, populate, kReadBufferBytes / 1024, pread);
        ours += mine;
        // best adds the fastest of the three ways for each size, and FileDigest is one of them, so
        // ours / best is never below 1; e.g. 0.10 + 0.11 against 0.09 + 0.11 gives 0.21 / 0.20 =
        // 1.050.
        best += std::min({mine, populate, pread});
    }
    std::printf("reference: for each size the fastest of the three ways\n");
    std::printf("RESULT file_read ratio=%.3f limit=%.2f\n", ours / best, Limit);
    return 0;
}
