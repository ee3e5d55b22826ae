#pragma once

#include <QString>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

// MD5 message digest (RFC 1321) and the content hash that keys the image information store.

using MD5Digest = std::array<std::uint8_t, 16>;

// The incremental context of RFC 1321: MD5Init, any number of MD5Update calls, MD5Final.
struct MD5Context {
    std::array<std::uint32_t, 4> state{};
    std::uint64_t byteCount = 0;
    std::array<std::uint8_t, 64> buffer{};
};

void MD5Init(MD5Context& context);
void MD5Update(MD5Context& context, const void* data, std::size_t length);
MD5Digest MD5Final(MD5Context& context);

// Digest of a byte range in one call.
MD5Digest MD5Buffer(const void* data, std::size_t length);

// Digest of every byte the file holds when it is opened. A file that cannot be opened
// or mapped gives the digest of empty input, as does an empty file.
MD5Digest FileDigest(const QString& fileName);
// The same digest, or nothing when stop was set before the whole file was read. readWhole,
// when given, tells whether the file was opened and read to its end.
std::optional<MD5Digest> FileDigestUnlessStopped(const QString& fileName,
                                                 const std::atomic<bool>& stop,
                                                 bool* readWhole = nullptr);

// Files read for their digest so far in this process, on every thread.
std::uint64_t FilesDigested();

// 32 lower-case hexadecimal digits, high nibble first.
QString DigestToHex(const MD5Digest& digest);

// 32 upper-case hexadecimal digits of the file's digest: the key of the stored information.
// Taken from the digest pool of this thread or the digest cache when they hold it for the file
// as it is now; otherwise the file is read.
QString ContentHash(const QString& fileName);
