#pragma once

// Keyword bytes eight at a time: reading, hashing and lowering them without a branch on their
// length where that can be helped.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace keyword_index_detail {

// Keywords are read and hashed eight bytes at a time, with no branch on their length up to 24
// bytes, so the buffers that hold them keep this many bytes readable past their last text.
constexpr std::size_t Padding = 24;

inline std::uint64_t wordAt(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    return word;
}

// The bytes of a word of which `left` belong to the text (all for eight or more).
constexpr std::uint64_t maskOf(std::size_t left) {
    return left >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * left)) - 1;
}

// Which bytes of the first three words of a text belong to it, by its size up to Padding.
struct TMasks {
    std::uint64_t M[3];
};

constexpr std::array<TMasks, Padding + 1> makeMasks() {
    std::array<TMasks, Padding + 1> masks{};
    for (std::size_t size = 0; size <= Padding; ++size) {
        for (std::size_t word = 0; word < 3; ++word) {
            masks[size].M[word] = maskOf(size > 8 * word ? size - 8 * word : 0);
        }
    }
    return masks;
}

// From a table: a branch on the size would be mispredicted often.
inline const TMasks& masksOf(std::size_t size) {
    static constexpr std::array<TMasks, Padding + 1> masks = makeMasks();
    // min(size, Padding) by arithmetic, as a compiler may branch on std::min.
    const std::size_t over =
        (size - Padding) & (std::size_t{0} - static_cast<std::size_t>(size > Padding));
    return masks[size - over];
}

// The first 24 bytes of a text in three words, those past its end zeroed, read once to be
// hashed. The text must be followed by Padding readable bytes.
struct TWords {
    std::uint64_t W[3] = {};

    TWords() = default;
    TWords(const char* bytes, const TMasks& masks) {
        W[0] = wordAt(bytes) & masks.M[0];
        W[1] = wordAt(bytes + 8) & masks.M[1];
        W[2] = wordAt(bytes + 16) & masks.M[2];
    }
    TWords(const char* bytes, std::size_t size) : TWords(bytes, masksOf(size)) {}

    bool operator==(const TWords&) const = default;
};

// Two texts alike, each followed by Padding readable bytes: compared a word at a time, which also
// spares waiting on a text just written, as a byte-wise comparison could read it in pieces larger
// than were written.
inline bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    const TMasks& masks = masksOf(a.size());
    return TWords(a.data(), masks) == TWords(b.data(), masks) &&
           (a.size() <= Padding || a.substr(Padding) == b.substr(Padding));
}

// What tells texts apart while keywords are counted: a hash and a check of all their bytes,
// 93 bits in all (see fingerprintOf). Spellings and keys are told apart by these alone, which
// spares comparing each keyword with a stored text; two different texts agreeing on all 93 bits is
// too unlikely to matter (about one in 10^18 for a collection of 50,000 keywords).
struct TFingerprint {
    std::uint64_t Hash;   // also where the key is looked for
    std::uint32_t Check;  // never 0, and its lowest two bits are: the table keeps flags there
};
constexpr std::uint32_t FingerprintFlags = 3;

// A full product of two words, in two halves.
struct TProduct {
    std::uint64_t Low;
    std::uint64_t High;
};
__extension__ typedef unsigned __int128 TWideProduct;
inline TProduct multiply(std::uint64_t a, std::uint64_t b) {
#if defined(__x86_64__) && defined(__GNUC__)
    // One instruction gives both halves in two registers; as a 128-bit value, GCC stores the
    // product and reads its halves back, which the hashing of every keyword then waits on.
    TProduct product{a, 0};
    __asm__("mulq %[b]" : "+a"(product.Low), "=d"(product.High) : [b] "r"(b) : "cc");
    return product;
#else
    const TWideProduct product = static_cast<TWideProduct>(a) * b;
    return {static_cast<std::uint64_t>(product), static_cast<std::uint64_t>(product >> 64)};
#endif
}

// The high and low halves of a product folded together: every bit of either factor reaches
// most bits of the result, as a plain product's low bits do not.
inline std::uint64_t fold(std::uint64_t a, std::uint64_t b) {
    const TProduct product = multiply(a, b);
    return product.Low ^ product.High;
}

// The words of a text of `size` bytes at `bytes`, followed by Padding readable bytes. The first
// 24 bytes and the size go into two products of 128 bits, whose four halves folded together are
// the hash; the words are offset by odd constants first, which no word of UTF-8 text cancels.
// The check is made apart, as a sum of the words times odd numbers: it shares no structure with
// the products, so that texts whose products agree (a factor cancelled, or two swapped) still
// differ in it. Any bytes past 24 are folded into both in turn.
inline TFingerprint fingerprintOf(const TWords& words, const char* bytes, std::size_t size) {
    const TProduct first =
        multiply(words.W[0] ^ 0xA0761D6478BD642Full, words.W[1] ^ 0xE7037ED1A0B428DBull);
    const TProduct second =
        multiply(words.W[2] ^ 0x8EBC6AF09C88C6E3ull, size ^ 0x589965CC75374CC3ull);
    std::uint64_t hash = first.Low ^ first.High ^ second.Low ^ second.High;
    std::uint64_t check = words.W[0] * 0x1D8E4E27C47D124Full + words.W[1] * 0x8BB84B93962EACC9ull +
                          words.W[2] * 0x2D358DCCAA6C78A5ull + size * 0x4B33A62ED433D4A3ull;
    for (std::size_t at = Padding; at < size; at += 8) {
        const std::uint64_t word = wordAt(bytes + at) & maskOf(size - at);
        hash = fold(hash ^ word, 0x9E3779B97F4A7C15ull);
        check = fold(check ^ word, 0xC4CEB9FE1A85EC53ull);
    }
    return {hash, (static_cast<std::uint32_t>(check >> 32) & ~FingerprintFlags) | 4u};
}

constexpr std::uint64_t Ones = 0x0101010101010101ull;
constexpr std::uint64_t HighBits = Ones * 0x80;

// Eight bytes at once, their ASCII capitals lowered and the rest left alone.
inline std::uint64_t lowerAscii(std::uint64_t bytes) {
    const std::uint64_t low = bytes & ~HighBits;  // no carry from one byte into the next
    const std::uint64_t fromA = low + Ones * (0x80 - 'A');
    const std::uint64_t pastZ = low + Ones * (0x7F - 'Z');
    return bytes | (((fromA & ~pastZ & ~bytes) & HighBits) >> 2);
}

// The high bit of each byte of `bytes` that is `byte`.
inline std::uint64_t bytesEqualTo(std::uint64_t bytes, unsigned char byte) {
    const std::uint64_t zeroWhereEqual = bytes ^ (Ones * byte);
    const std::uint64_t low = ~HighBits;
    return ~(((zeroWhereEqual & low) + low) | zeroWhereEqual | low);
}

// Eight bytes lowered whole when their only bytes beyond ASCII are Latin-1 letters, each C3
// and the byte after it: À..Þ but × to à..þ. False otherwise, or when a letter runs past them.
inline bool lowerLatin1(std::uint64_t bytes, std::uint64_t& lower) {
    const std::uint64_t leads = bytesEqualTo(bytes, 0xC3);
    const std::uint64_t seconds = leads << 8;
    const std::uint64_t continuing = bytesEqualTo(bytes & (Ones * 0xC0), 0x80);
    if ((bytes & HighBits) != (leads | seconds) || (leads >> 56) != 0 ||
        (seconds & ~continuing) != 0) {
        return false;
    }
    const std::uint64_t low = bytes & ~HighBits;
    const std::uint64_t upTo9E = (Ones * 0x9E - low) & HighBits;
    const std::uint64_t times = bytesEqualTo(low, 0x17);
    lower = lowerAscii(bytes) | ((upTo9E & ~times & seconds) >> 2);
    return true;
}

// The place of the first byte whose high bit is set in `bits`; 7 when none is.
inline std::size_t firstByte(std::uint64_t bits) {
    // With no branch for the case of none, which std::countr_zero has where the processor's
    // instruction set does not define it.
    return static_cast<std::size_t>(__builtin_ctzll(bits | (std::uint64_t{1} << 63)) / 8);
}

// The places of the commas in `size` bytes at `text`, into `commas`, which has room for one per
// byte and two more; how many. Reads whole steps of sixteen bytes: the text must be followed by
// sixteen readable bytes that are not commas.
std::size_t findCommas(const char* text, std::size_t size, std::uint32_t* commas);

// Lowers a row's keyword list byte for byte into `out`, and notes where its commas are: ASCII
// capitals and the Latin-1 letters led by C3. False when the text holds any other letter (or is
// not UTF-8); such a row is lowered entry by entry through QString, which lowers these the
// same. The text must be followed by sixteen readable bytes, which are not part of it; `out`
// must have Padding bytes to spare past the text, and `commas` room for two more than the text
// has bytes. Sixteen bytes a step where the processor has SSE2 (every x86-64), else as
// lowerRowByWords.
bool lowerRow(std::string_view text, char* out, std::uint32_t* commas, std::size_t& found);
// The same, eight bytes a step in plain integers.
bool lowerRowByWords(std::string_view text, char* out, std::uint32_t* commas, std::size_t& found);

}  // namespace keyword_index_detail
