#pragma once

#include <QByteArray>

#include <cstdint>

// URL decoding on 8-bit text, as the service writes the machine-readable part of its faults.

// The value of hexadecimal digits, the rightmost weighing 1; letters in either case.
// Characters outside 0-9A-F count as their code minus 55. Empty text gives 0.
std::int32_t HexToInt(const QByteArray& Digits);

// Two characters, each 0-9 or A-F (upper case only).
bool IsHexPair(const QByteArray& Text);

// '+' becomes a blank and '%' with an upper-case hexadecimal pair the byte it names. Each
// position is decoded once: "%252F" gives "%2F".
QByteArray URLDecode(const QByteArray& Text);
