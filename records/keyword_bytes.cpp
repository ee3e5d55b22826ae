#include "keyword_bytes.h"

namespace keyword_index_detail {

bool lowerRow(std::string_view text, char* out, std::uint32_t* commas, std::size_t& found) {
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
