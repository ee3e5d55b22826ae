#include "mapped_file.h"

#include <QFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

namespace {
// Large enough that mapping costs nothing next to reading, small enough to keep memory flat.
constexpr std::uint64_t kWindowSize = 32 * 1024 * 1024;

struct WindowUnmapper {
    void* address;
    std::size_t length;
    ~WindowUnmapper() { ::munmap(address, length); }
};
}  // namespace

MappedFile::MappedFile(const QString& fileName) {
    const QByteArray path = QFile::encodeName(fileName);
    descriptor_ = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor_ < 0) {
        return;
    }
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor_);
        descriptor_ = -1;
        return;
    }
    size_ = static_cast<std::uint64_t>(info.st_size);
}

MappedFile::~MappedFile() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

bool MappedFile::forEachWindow(
    const std::function<void(const std::uint8_t*, std::size_t)>& visit) const {
    if (!isOpen()) {
        return false;
    }
    for (std::uint64_t offset = 0; offset < size_; offset += kWindowSize) {
        const auto length = static_cast<std::size_t>(std::min(kWindowSize, size_ - offset));
        void* window =
            ::mmap(nullptr, length, PROT_READ, MAP_SHARED, descriptor_, static_cast<off_t>(offset));
        if (window == MAP_FAILED) {
            return false;
        }
        const WindowUnmapper unmap{window, length};
        // Huge pages before the first touch: a file read into memory through this mapping is
        // then cached in large pieces, and mapping those costs far less than page by page.
        ::madvise(window, length, MADV_HUGEPAGE);
        ::madvise(window, length, MADV_SEQUENTIAL);
        ::madvise(window, length, MADV_WILLNEED);
        visit(static_cast<const std::uint8_t*>(window), length);
    }
    return true;
}
