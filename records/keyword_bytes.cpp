#include "keyword_bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace keyword_index_detail {

#if defined(__SSE2__)

namespace {

// Sixteen bytes lowered at once, their commas and any byte beyond ASCII noted as bit masks.
// `lead` says the byte before them was C3, whose letter is the first of these.
struct TLowered16 {
    unsigned Commas;
    bool Valid;  // every byte beyond ASCII a C3 and the letter after it
    bool LastIsLead;
};

inline TLowered16 lower16(__m128i bytes, char* out, bool lead) {
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    // Unsigned "x - low < count" as a signed comparison, bytes shifted by 0x80.
    const auto inRange = [&flip](__m128i x, char low, int count) {
        return _mm_cmplt_epi8(_mm_xor_si128(_mm_sub_epi8(x, _mm_set1_epi8(low)), flip),
                              _mm_set1_epi8(static_cast<char>(count - 0x80)));
    };
    const __m128i capitals = inRange(bytes, 'A', 26);
    const __m128i leads = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(0xC3)));
    const auto leadMask = static_cast<unsigned>(_mm_movemask_epi8(leads));
    __m128i afterLead = _mm_slli_si128(leads, 1);
    if (lead) {
        afterLead = _mm_or_si128(afterLead, _mm_cvtsi32_si128(0xFF));
    }
    // À..Þ but ×: 80..9E after C3, 97 left alone.
    const __m128i latinCapitals =
        _mm_andnot_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x97))),
                         _mm_and_si128(afterLead, inRange(bytes, static_cast<char>(0x80), 0x1F)));
    const __m128i lowered = _mm_or_si128(
        bytes, _mm_and_si128(_mm_or_si128(capitals, latinCapitals), _mm_set1_epi8(0x20)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lowered);

    const auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    const auto continuing = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_and_si128(bytes, _mm_set1_epi8(static_cast<char>(0xC0))), flip)));
    const unsigned seconds = ((leadMask << 1) | (lead ? 1u : 0u)) & 0xFFFFu;
    return {static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(',')))),
            high == (leadMask | seconds) && (seconds & ~continuing) == 0,
            (leadMask & 0x8000u) != 0};
}

}  // namespace

bool lowerRow(std::string_view text, char* out, std::uint32_t* commas, std::size_t& found) {
    const std::size_t size = text.size();
    const char* in = text.data();
    bool lead = false;
    // Counted here: `found` could be one of the commas as far as the compiler knows.
    std::size_t count = found;
    const auto take = [&](const TLowered16& part, std::size_t at) {
        for (unsigned bits = part.Commas; bits != 0; bits &= bits - 1) {
            commas[count++] =
                static_cast<std::uint32_t>(at + static_cast<std::size_t>(__builtin_ctz(bits)));
        }
        lead = part.LastIsLead;
        return part.Valid;
    };
    std::size_t at = 0;
    for (; at + 16 <= size; at += 16) {
        if (!take(
                lower16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at)), out + at, lead),
                at)) {
            return false;
        }
    }
    if (at < size) {
        // The last few bytes, zeros after them: those past the text are cleared as they are
        // read, not copied apart (a copy read back whole waits for the bytes written). `out` has
        // Padding bytes to spare.
        static constexpr unsigned char firstBytes[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                         0xFF, 0xFF, 0xFF, 0xFF};
        const __m128i keep =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(firstBytes + 16 - (size - at)));
        const __m128i last =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at)), keep);
        if (!take(lower16(last, out + at, lead), at)) {
            return false;
        }
    }
    found = count;
    // A C3 at the very end has no letter.
    return !lead;
}

std::size_t findCommas(const char* text, std::size_t size, std::uint32_t* commas) {
    const __m128i comma = _mm_set1_epi8(',');
    std::size_t found = 0;
    for (std::size_t at = 0; at < size; at += 16) {
        auto bits = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)), comma)));
        // The first two are written whether they are there or not, so that no branch depends
        // on how many there are: most steps hold one or two. Bit 16 stands for none.
        const unsigned second = bits & (bits - 1);
        commas[found] =
            static_cast<std::uint32_t>(at + static_cast<unsigned>(__builtin_ctz(bits | 0x10000u)));
        commas[found + 1] = static_cast<std::uint32_t>(
            at + static_cast<unsigned>(__builtin_ctz(second | 0x10000u)));
        found += static_cast<std::size_t>(bits != 0) + static_cast<std::size_t>(second != 0);
        for (bits = second & (second - 1); bits != 0; bits &= bits - 1) {
            commas[found++] =
                static_cast<std::uint32_t>(at + static_cast<unsigned>(__builtin_ctz(bits)));
        }
    }
    return found;
}

#else

bool lowerRow(std::string_view text, char* out, std::uint32_t* commas, std::size_t& found) {
    return lowerRowByWords(text, out, commas, found);
}

std::size_t findCommas(const char* text, std::size_t size, std::uint32_t* commas) {
    std::size_t found = 0;
    for (std::size_t at = 0; at < size; ++at) {
        if (text[at] == ',') {
            commas[found++] = static_cast<std::uint32_t>(at);
        }
    }
    return found;
}

#endif

bool lowerRowByWords(std::string_view text, char* out, std::uint32_t* commas, std::size_t& found) {
    const std::size_t size = text.size();
    const char* in = text.data();
    std::size_t i = 0;
    while (i < size) {
        if (i + 8 <= size) {
            std::uint64_t bytes;
            std::memcpy(&bytes, in + i, 8);
            std::uint64_t lower = lowerAscii(bytes);
            if constexpr (std::endian::native == std::endian::little) {
                if ((bytes & HighBits) == 0 || lowerLatin1(bytes, lower)) {
                    std::memcpy(out + i, &lower, 8);
                    // The first two commas are noted whether they are there or not (past the
                    // end of `commas` when not), so that no branch depends on how many.
                    std::uint64_t at = bytesEqualTo(bytes, ',');
                    const auto count = static_cast<std::size_t>(((at >> 7) * Ones) >> 56);
                    commas[found] = static_cast<std::uint32_t>(i + firstByte(at));
                    at &= at - 1;
                    commas[found + 1] = static_cast<std::uint32_t>(i + firstByte(at));
                    if (count > 2) {
                        for (at &= at - 1; at != 0; at &= at - 1) {
                            commas[found + 2] = static_cast<std::uint32_t>(i + firstByte(at));
                            ++found;
                        }
                        found += 2;
                    } else {
                        found += count;
                    }
                    i += 8;
                    continue;
                }
            }
        }
        const auto byte = static_cast<unsigned char>(in[i]);
        if (byte < 0x80) {
            out[i] = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
            if (byte == ',') {
                commas[found++] = static_cast<std::uint32_t>(i);
            }
            ++i;
            continue;
        }
        const auto next = i + 1 < size ? static_cast<unsigned char>(in[i + 1]) : 0;
        if (byte != 0xC3 || next < 0x80 || next > 0xBF) {
            return false;
        }
        out[i] = in[i];
        // À..Þ but ×
        out[i + 1] = static_cast<char>(next <= 0x9E && next != 0x97 ? next + 0x20 : next);
        i += 2;
    }
    return true;
}

}  // namespace keyword_index_detail
