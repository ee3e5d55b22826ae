#include "mapped_file.h"

#include <QFile>

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Large enough that mapping costs nothing next to reading, small enough to keep memory flat.
constexpr std::uint64_t kWindowSize = 32 * 1024 * 1024;

struct WindowUnmapper {
    void* address;
    std::size_t length;
    ~WindowUnmapper() { ::munmap(address, length); }
};

// Reading a mapped page that is no longer backed by the file (another program truncated it,
// or the disk could not read it) raises SIGBUS. While this thread reads a window, the signal
// jumps back to the reader instead of ending the program.
thread_local sigjmp_buf* tBusErrorTarget = nullptr;
struct sigaction gPreviousBusErrorAction {};

void onBusError(int) {
    if (tBusErrorTarget != nullptr) {
        siglongjmp(*tBusErrorTarget, 1);
    }
    // Not ours: the faulting access repeats and meets whatever handled it before.
    ::sigaction(SIGBUS, &gPreviousBusErrorAction, nullptr);
}

void installBusErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = onBusError;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &gPreviousBusErrorAction);
    });
}

// False when the window's pages could not all be read. Nothing with a destructor may live in
// this frame after sigsetjmp: the jump back skips it.
bool visitGuarded(const std::uint8_t* window, std::size_t length,
                  const std::function<void(const std::uint8_t*, std::size_t)>& visit) {
    sigjmp_buf target;
    if (sigsetjmp(target, 1) != 0) {
        tBusErrorTarget = nullptr;
        return false;
    }
    tBusErrorTarget = &target;
    try {
        visit(window, length);
    } catch (...) {
        tBusErrorTarget = nullptr;
        throw;
    }
    tBusErrorTarget = nullptr;
    return true;
}
}  // namespace

MappedFile::MappedFile(const QString& fileName) {
    const QByteArray path = QFile::encodeName(fileName);
    // Without O_NONBLOCK, opening a FIFO waits for a writer; only regular files are kept.
    descriptor_ = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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
    installBusErrorHandler();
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
        if (!visitGuarded(static_cast<const std::uint8_t*>(window), length, visit)) {
            return false;
        }
    }
    return true;
}
