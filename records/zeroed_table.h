#pragma once

// A table of a fixed size in memory that the system hands over zeroed, on large pages where it
// can: a table read at random across megabytes then costs the processor a few address
// translations instead of one per 4 KB page.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace keyword_index_detail {

template <typename T>
class TZeroedTable {
    // Its objects are the zero bytes the system hands over, and are let go with the memory.
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

  public:
    TZeroedTable() = default;
    explicit TZeroedTable(std::size_t size) : FSize(size) {
        const std::size_t bytes = size * sizeof(T);
        if (bytes == 0) {
            return;
        }
#if defined(__linux__)
        // Large pages are this size and aligned on it; a smaller table stays on small pages.
        constexpr std::size_t LargePage = std::size_t{2} << 20;
        const std::size_t room = bytes >= LargePage ? bytes + LargePage : bytes;
        void* const mapped =
            mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            throw std::bad_alloc();
        }
        FMapped = mapped;
        FMappedSize = room;
        auto start = reinterpret_cast<std::uintptr_t>(mapped);
        if (bytes >= LargePage) {
            start = (start + LargePage - 1) & ~(LargePage - 1);
            // Only a hint: without large pages the table works as well, a little slower.
            madvise(reinterpret_cast<void*>(start), bytes - bytes % LargePage, MADV_HUGEPAGE);
        }
        FData = reinterpret_cast<T*>(start);
#else
        const std::size_t alignment =
            alignof(T) < alignof(std::max_align_t) ? alignof(std::max_align_t) : alignof(T);
        void* const memory =
            std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
        if (memory == nullptr) {
            throw std::bad_alloc();
        }
        std::memset(memory, 0, bytes);
        FMapped = memory;
        FData = static_cast<T*>(memory);
#endif
    }
    TZeroedTable(const TZeroedTable&) = delete;
    TZeroedTable& operator=(const TZeroedTable&) = delete;
    TZeroedTable(TZeroedTable&& other) noexcept {
        swap(other);
    }
    TZeroedTable& operator=(TZeroedTable&& other) noexcept {
        TZeroedTable gone(std::move(other));
        swap(gone);
        return *this;
    }
    ~TZeroedTable() {
        if (FMapped == nullptr) {
            return;
        }
#if defined(__linux__)
        munmap(FMapped, FMappedSize);
#else
        std::free(FMapped);
#endif
    }

    std::size_t size() const {
        return FSize;
    }
    T* data() {
        return FData;
    }
    const T* data() const {
        return FData;
    }
    T& operator[](std::size_t at) {
        return FData[at];
    }
    const T& operator[](std::size_t at) const {
        return FData[at];
    }
    T* begin() {
        return FData;
    }
    T* end() {
        return FData + FSize;
    }
    const T* begin() const {
        return FData;
    }
    const T* end() const {
        return FData + FSize;
    }

  private:
    void swap(TZeroedTable& other) noexcept {
        std::swap(FData, other.FData);
        std::swap(FSize, other.FSize);
        std::swap(FMapped, other.FMapped);
        std::swap(FMappedSize, other.FMappedSize);
    }

    T* FData = nullptr;
    std::size_t FSize = 0;
    void* FMapped = nullptr;
    std::size_t FMappedSize = 0;
};

}  // namespace keyword_index_detail
