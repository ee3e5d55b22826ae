/*
 * Computes MD5 digests incrementally, and from them the digest of a file and the upper-case
 * hexadecimal content hash. MD5Init, MD5Update and MD5Final share one MD5Context: its buffer holds
 * the start of an unfinished 64-byte block, and transform folds each whole block into the four
 * state words. File digests feed each mapped window to MD5Update in one-megabyte pieces, so that a
 * stop flag is checked between pieces. A content hash comes first from the current digest pool,
 * then from the digest cache for the file's present identity, and only otherwise from reading the
 * file. The cache remembers a hash only when the file's identity did not change during the read.
 */
#include "md5.h"

#include "digest_cache.h"
#include "digest_pool.h"

#include "mapped_file.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr std::size_t kBlockSize = 64;
// Largest piece handed to MD5Update between two checks of the stop flag.
constexpr std::size_t kStopCheckBytes = 1024 * 1024;
// Counts every call of FileDigestUnlessStopped, stopped and unreadable files included; it is only
// ever added to or read, so relaxed order is enough.
std::atomic<std::uint64_t> gFilesDigested{0};

// Reads a 32-bit word stored low byte first; memcpy accepts an unaligned pointer, and big-endian
// hosts swap the bytes so that the value is the same on every host.
inline std::uint32_t loadLittleEndian(const std::uint8_t* p) {
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::big) {
        value = __builtin_bswap32(value);
    }
    return value;
}

inline void storeLittleEndian(std::uint8_t* p, std::uint32_t value) {
    if constexpr (std::endian::native == std::endian::big) {
        value = __builtin_bswap32(value);
    }
    std::memcpy(p, &value, sizeof value);
}

// The four auxiliary functions and the step of RFC 1321, section 3.4.
inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    // Same as (x & y) | (~x & z): each bit comes from y where x is set and from z where it is not.
    return z ^ (x & (y ^ z));
}
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    // Same as (x & z) | (y & ~z): each bit comes from x where z is set and from y where it is not.
    return y ^ (z & (x ^ y));
}
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return x ^ y ^ z;
}
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return y ^ (x | ~z);
}

template <std::uint32_t (*Fn)(std::uint32_t, std::uint32_t, std::uint32_t)>
inline void step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                 std::uint32_t x, std::uint32_t t, int s) {
    // The callers rotate which variable is passed as a, so consecutive steps update a, d, c, b in
    // turn; unsigned additions wrap modulo 2^32.
    a = b + std::rotl(a + Fn(b, c, d) + x + t, s);
}

// Processes whole 64-byte blocks.
void transform(std::array<std::uint32_t, 4>& state, const std::uint8_t* data, std::size_t blocks) {
    // Working copies stay in locals across all blocks and are written back once; with zero blocks
    // the state is left as it was.
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks > 0; --blocks, data += kBlockSize) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i) {
            x[i] = loadLittleEndian(data + 4 * i);
        }
        // Values at the start of the block, added back after the 64 steps.
        const std::uint32_t aa = a, bb = b, cc = c, dd = d;

        step<F>(a, b, c, d, x[0], 0xd76aa478, 7);
        step<F>(d, a, b, c, x[1], 0xe8c7b756, 12);
        step<F>(c, d, a, b, x[2], 0x242070db, 17);
        step<F>(b, c, d, a, x[3], 0xc1bdceee, 22);
        step<F>(a, b, c, d, x[4], 0xf57c0faf, 7);
        step<F>(d, a, b, c, x[5], 0x4787c62a, 12);
        step<F>(c, d, a, b, x[6], 0xa8304613, 17);
        step<F>(b, c, d, a, x[7], 0xfd469501, 22);
        step<F>(a, b, c, d, x[8], 0x698098d8, 7);
        step<F>(d, a, b, c, x[9], 0x8b44f7af, 12);
        step<F>(c, d, a, b, x[10], 0xffff5bb1, 17);
        step<F>(b, c, d, a, x[11], 0x895cd7be, 22);
        step<F>(a, b, c, d, x[12], 0x6b901122, 7);
        step<F>(d, a, b, c, x[13], 0xfd987193, 12);
        step<F>(c, d, a, b, x[14], 0xa679438e, 17);
        step<F>(b, c, d, a, x[15], 0x49b40821, 22);

        step<G>(a, b, c, d, x[1], 0xf61e2562, 5);
        step<G>(d, a, b, c, x[6], 0xc040b340, 9);
        step<G>(c, d, a, b, x[11], 0x265e5a51, 14);
        step<G>(b, c, d, a, x[0], 0xe9b6c7aa, 20);
        step<G>(a, b, c, d, x[5], 0xd62f105d, 5);
        step<G>(d, a, b, c, x[10], 0x02441453, 9);
        step<G>(c, d, a, b, x[15], 0xd8a1e681, 14);
        step<G>(b, c, d, a, x[4], 0xe7d3fbc8, 20);
        step<G>(a, b, c, d, x[9], 0x21e1cde6, 5);
        step<G>(d, a, b, c, x[14], 0xc33707d6, 9);
        step<G>(c, d, a, b, x[3], 0xf4d50d87, 14);
        step<G>(b, c, d, a, x[8], 0x455a14ed, 20);
        step<G>(a, b, c, d, x[13], 0xa9e3e905, 5);
        step<G>(d, a, b, c, x[2], 0xfcefa3f8, 9);
        step<G>(c, d, a, b, x[7], 0x676f02d9, 14);
        step<G>(b, c, d, a, x[12], 0x8d2a4c8a, 20);

        step<H>(a, b, c, d, x[5], 0xfffa3942, 4);
        step<H>(d, a, b, c, x[8], 0x8771f681, 11);
        step<H>(c, d, a, b, x[11], 0x6d9d6122, 16);
        step<H>(b, c, d, a, x[14], 0xfde5380c, 23);
        step<H>(a, b, c, d, x[1], 0xa4beea44, 4);
        step<H>(d, a, b, c, x[4], 0x4bdecfa9, 11);
        step<H>(c, d, a, b, x[7], 0xf6bb4b60, 16);
        step<H>(b, c, d, a, x[10], 0xbebfbc70, 23);
        step<H>(a, b, c, d, x[13], 0x289b7ec6, 4);
        step<H>(d, a, b, c, x[0], 0xeaa127fa, 11);
        step<H>(c, d, a, b, x[3], 0xd4ef3085, 16);
        step<H>(b, c, d, a, x[6], 0x04881d05, 23);
        step<H>(a, b, c, d, x[9], 0xd9d4d039, 4);
        step<H>(d, a, b, c, x[12], 0xe6db99e5, 11);
        step<H>(c, d, a, b, x[15], 0x1fa27cf8, 16);
        step<H>(b, c, d, a, x[2], 0xc4ac5665, 23);

        step<I>(a, b, c, d, x[0], 0xf4292244, 6);
        step<I>(d, a, b, c, x[7], 0x432aff97, 10);
        step<I>(c, d, a, b, x[14], 0xab9423a7, 15);
        step<I>(b, c, d, a, x[5], 0xfc93a039, 21);
        step<I>(a, b, c, d, x[12], 0x655b59c3, 6);
        step<I>(d, a, b, c, x[3], 0x8f0ccc92, 10);
        step<I>(c, d, a, b, x[10], 0xffeff47d, 15);
        step<I>(b, c, d, a, x[1], 0x85845dd1, 21);
        step<I>(a, b, c, d, x[8], 0x6fa87e4f, 6);
        step<I>(d, a, b, c, x[15], 0xfe2ce6e0, 10);
        step<I>(c, d, a, b, x[6], 0xa3014314, 15);
        step<I>(b, c, d, a, x[13], 0x4e0811a1, 21);
        step<I>(a, b, c, d, x[4], 0xf7537e82, 6);
        step<I>(d, a, b, c, x[11], 0xbd3af235, 10);
        step<I>(c, d, a, b, x[2], 0x2ad7d2bb, 15);
        step<I>(b, c, d, a, x[9], 0xeb86d391, 21);

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state = {a, b, c, d};
}

}  // namespace

void MD5Init(MD5Context& context) {
    // A context must come through here before its first update, and again after MD5Final, which
    // zeroes it.
    context.state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    context.byteCount = 0;
}

void MD5Update(MD5Context& context, const void* data, std::size_t length) {
    auto input = static_cast<const std::uint8_t*>(data);
    // byteCount modulo 64 is the number of bytes waiting in buffer, because each block is
    // transformed as soon as it is complete; the count is raised at once so that it covers
    // buffered input too.
    std::size_t used = context.byteCount % kBlockSize;
    context.byteCount += length;

    if (used != 0) {
        // Tops up the waiting block. Example: 60 bytes waiting and 10 arriving gives take 4; the
        // block is transformed and the other 6 bytes go through the code below.
        const std::size_t take = std::min(length, kBlockSize - used);
        std::memcpy(context.buffer.data() + used, input, take);
        input += take;
        length -= take;
        // Still short of a block: all the input fit into the buffer.
        if (used + take < kBlockSize) {
            return;
        }
        transform(context.state, context.buffer.data(), 1);
    }
    const std::size_t blocks = length / kBlockSize;
    // Whole blocks are hashed straight from the caller's memory, without a copy.
    transform(context.state, input, blocks);
    input += blocks * kBlockSize;
    length -= blocks * kBlockSize;
    if (length != 0) {
        // The leftover, under 64 bytes, starts a new block at the buffer's start.
        std::memcpy(context.buffer.data(), input, length);
    }
}

MD5Digest MD5Final(MD5Context& context) {
    // Taken before the padding, because MD5Update raises byteCount for the padding as well; the
    // product wraps modulo 2^64.
    const std::uint64_t bitCount = context.byteCount * 8;
    // The first byte is 0x80 and all others are zero; 128 bytes cover the longest padding, which
    // is 64.
    std::uint8_t padding[kBlockSize * 2] = {0x80};
    const std::size_t used = context.byteCount % kBlockSize;
    // Brings the length to 56 modulo 64, leaving room for the 8 length bytes; at least one byte is
    // needed. Examples: used 0 gives 56, used 55 gives 1 (only the 0x80), used 56 gives 64.
    const std::size_t padLength = (used < 56) ? (56 - used) : (120 - used);
    MD5Update(context, padding, padLength);

    std::uint8_t lengthBytes[8];
    storeLittleEndian(lengthBytes, static_cast<std::uint32_t>(bitCount));
    storeLittleEndian(lengthBytes + 4, static_cast<std::uint32_t>(bitCount >> 32));
    // These 8 bytes complete the last block, so state now holds the result.
    MD5Update(context, lengthBytes, sizeof lengthBytes);

    MD5Digest digest;
    for (int i = 0; i < 4; ++i) {
        // The digest is the four state words, each stored low byte first.
        storeLittleEndian(digest.data() + 4 * i, context.state[i]);
    }
    context = MD5Context{};  // no trace of the input stays behind
    return digest;
}

MD5Digest MD5Buffer(const void* data, std::size_t length) {
    MD5Context context;
    MD5Init(context);
    MD5Update(context, data, length);
    return MD5Final(context);
}

MD5Digest FileDigest(const QString& fileName) {
    const std::atomic<bool> never{false};
    // stop is never set, so the optional always holds a digest.
    return *FileDigestUnlessStopped(fileName, never);
}

std::optional<MD5Digest> FileDigestUnlessStopped(const QString& fileName,
                                                 const std::atomic<bool>& stop, bool* readWhole) {
    // Counted before anything else, so a stopped or unreadable file is counted too.
    gFilesDigested.fetch_add(1, std::memory_order_relaxed);
    if (readWhole != nullptr) {
        *readWhole = false;
    }
    MD5Context context;
    MD5Init(context);
    // Mapping fails for a missing, unreadable or empty file: then nothing is digested.
    if (MappedFile file(fileName); file.isOpen()) {
        bool stopped = false;
        // The lambda's return leaves only the current window, so stopped also keeps the loop of
        // each later window from hashing anything.
        const bool whole = file.forEachWindow([&](const std::uint8_t* data, std::size_t length) {
            // In pieces, so that a stop is seen within a few milliseconds even in a large file.
            for (std::size_t done = 0; done < length && !stopped; done += kStopCheckBytes) {
                if (stop.load(std::memory_order_relaxed)) {
                    stopped = true;
                    return;
                }
                MD5Update(context, data + done, std::min(kStopCheckBytes, length - done));
            }
        });
        if (stopped) {
            // The digest would cover only part of the file.
            return std::nullopt;
        }
        if (!whole) {
            // An incomplete read drops what was hashed: the result is the digest of empty input,
            // as for a file that could not be opened.
            MD5Init(context);
        } else if (readWhole != nullptr) {
            *readWhole = true;
        }
    }
    return MD5Final(context);
}

std::uint64_t FilesDigested() {
    return gFilesDigested.load(std::memory_order_relaxed);
}

QString DigestToHex(const MD5Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Two digits per byte, and every character is written below. Example: byte 0x3c gives '3' from
    // the high nibble, then 'c'.
    QString hex(static_cast<qsizetype>(digest.size() * 2), Qt::Uninitialized);
    for (std::size_t i = 0; i < digest.size(); ++i) {
        hex[static_cast<qsizetype>(2 * i)] = QLatin1Char(kDigits[digest[i] >> 4]);
        hex[static_cast<qsizetype>(2 * i + 1)] = QLatin1Char(kDigits[digest[i] & 0x0f]);
    }
    return hex;
}

std::optional<TIdentifiedHash> CachedOrReadContentHash(const QString& fileName,
                                                       const std::atomic<bool>& stop) {
    const std::shared_ptr<TDigestCache> cache = DigestCache();
    const std::optional<TFileIdentity> before = TFileIdentity::Of(fileName);
    // Judged before the read: a file that settles while it is read may have been written
    // during it without its identity moving.
    const bool settled = before && before->Settled();
    // A hit is returned with the identity taken now, without reading the file.
    if (before && cache) {
        if (std::optional<QString> known = cache->Find(fileName, *before)) {
            return TIdentifiedHash{*known, before};
        }
    } else if (cache) {
        // Gone or no longer a regular file: what was remembered under its name is of no use.
        cache->Forget(fileName);
    }
    bool readWhole = false;
    const std::optional<MD5Digest> digest = FileDigestUnlessStopped(fileName, stop, &readWhole);
    if (!digest) {
        return std::nullopt;
    }
    // Upper case, and with no identity until the checks below allow one.
    TIdentifiedHash result{DigestToHex(*digest).toUpper(), std::nullopt};
    // The hash holds for the identity only when the file was read whole (a failed read gives
    // the digest of nothing), did not change meanwhile, and had settled before.
    if (settled && (readWhole || before->Size == 0) && TFileIdentity::Of(fileName) == before) {
        result.Identity = before;
        if (cache) {
            cache->Remember(fileName, *before, result.Hash);
        }
    }
    return result;
}

TIdentifiedHash IdentifiedContentHash(const QString& fileName) {
    // A hash that the current pool already holds for this file comes before the cache or a read.
    if (TDigestPool* pool = TDigestPool::Current()) {
        if (std::optional<TIdentifiedHash> ahead = pool->Take(fileName)) {
            return *ahead;
        }
    }
    const std::atomic<bool> never{false};
    // With a stop that is never set the optional always has a value.
    return *CachedOrReadContentHash(fileName, never);
}

QString ContentHash(const QString& fileName) {
    return IdentifiedContentHash(fileName).Hash;
}
