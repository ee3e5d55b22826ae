#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

// A file opened read-only (other programs may still read and write it) whose bytes are
// visited through read-only memory mappings. The file is mapped one window at a time and
// each window is released before the next, so a large file does not grow the process's
// memory. The size is taken once, when the file is opened.
class MappedFile {
  public:
    explicit MappedFile(const QString& fileName);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // False when the file could not be opened, is not a regular file, or is empty.
    bool isOpen() const { return descriptor_ >= 0 && size_ > 0; }
    std::uint64_t size() const { return size_; }

    // Calls visit for consecutive windows covering the whole file. Returns false when a
    // window could not be mapped or read (the file shrank meanwhile, or the disk failed); the
    // windows visited before stay visited.
    bool forEachWindow(const std::function<void(const std::uint8_t*, std::size_t)>& visit) const;

  private:
    int descriptor_ = -1;
    std::uint64_t size_ = 0;
};
