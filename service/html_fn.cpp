/*
 * URLDecode scans the bytes once, using IsHexPair to test each "%XX" and HexToInt to get its
 * value.
 */
#include "html_fn.h"

std::int32_t HexToInt(const QByteArray& Digits) {
    const QByteArray upper = Digits.toUpper();
    // Wraps like the 32-bit arithmetic it stands for when given more than eight digits.
    std::uint32_t value = 0;
    for (const char c : upper) {
        const auto code = static_cast<unsigned char>(c);
        // After toUpper, 'A' to 'F' give 65-55=10 to 70-55=15, so "1F" gives 1*16+15 = 31.
        const std::uint32_t digit = (c >= '0' && c <= '9') ? code - '0' : code - 55u;
        value = value * 16u + digit;
    }
    return static_cast<std::int32_t>(value);
}

bool IsHexPair(const QByteArray& Text) {
    const auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    return Text.size() == 2 && isHex(Text[0]) && isHex(Text[1]);
}

QByteArray URLDecode(const QByteArray& Text) {
    QByteArray result = Text;
    for (qsizetype position = 0; position < result.size(); ++position) {
        if (result[position] == '+') {
            result[position] = ' ';
        } else if (result[position] == '%') {
            const QByteArray pair = result.mid(position + 1, 2);
            if (IsHexPair(pair)) {
                // Three bytes become one, and the loop moves past it, so the new byte is never
                // decoded again. A '%' near the end gets a short pair and stays.
                result.replace(position, 3, QByteArray(1, static_cast<char>(HexToInt(pair))));
            }
        }
    }
    return result;
}
