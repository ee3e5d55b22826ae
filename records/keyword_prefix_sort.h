#pragma once

#include <QStringView>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace keyword_index_detail {

// The first UTF-16 units of a text, in two numbers whose order agrees with QString's: a cheap
// first comparison for the sorts below. Wide: eight units of sixteen bits. Narrow, for texts
// whose units are all below 256 (Latin-1), which is most keywords: sixteen units of eight bits.
// Prefixes of one kind only are compared with each other.
struct TPrefix {
    std::uint64_t High = 0;
    std::uint64_t Low = 0;

    explicit TPrefix(QStringView text) {
        for (qsizetype at = 0; at < 8; ++at) {
            std::uint64_t& part = at < 4 ? High : Low;
            part = (part << 16) | (at < text.size() ? text[at].unicode() : 0u);
        }
    }
    static TPrefix Narrow(QStringView text) {
        unsigned char bytes[16] = {};
        const qsizetype size = std::min<qsizetype>(text.size(), 16);
        const char16_t* const units = text.utf16();
        for (qsizetype at = 0; at < size; ++at) {
            bytes[at] = static_cast<unsigned char>(units[at]);
        }
        TPrefix prefix({});
        prefix.High = bigEndian(bytes);
        prefix.Low = bigEndian(bytes + 8);
        return prefix;
    }
    static std::uint64_t bigEndian(const unsigned char* bytes) {
        std::uint64_t word = 0;
        for (int at = 0; at < 8; ++at) {
            word = (word << 8) | bytes[at];
        }
        return word;
    }
    // -1, 0 (the same or not known yet) or 1.
    int Compare(const TPrefix& other) const {
        if (High != other.High) {
            return High < other.High ? -1 : 1;
        }
        if (Low != other.Low) {
            return Low < other.Low ? -1 : 1;
        }
        return 0;
    }
};

// The order sortByPrefix gives, for two items sorted apart and merged.
template <typename T, typename NextOf, typename Before>
bool sortsBefore(const T& a, const T& b, bool narrow, const NextOf& next, const Before& before) {
    if (narrow) {
        if (a.Prefix.High != b.Prefix.High) {
            return a.Prefix.High < b.Prefix.High;
        }
        return a.Prefix.Low != b.Prefix.Low ? a.Prefix.Low < b.Prefix.Low : before(a, b);
    }
    if (const int order = a.Prefix.Compare(b.Prefix); order != 0) {
        return order < 0;
    }
    const int order = next(a).Compare(next(b));
    return order != 0 ? order < 0 : before(a, b);
}

// Sorts items that each have a Prefix by their prefixes a byte at a time, least significant
// first and skipping the bytes all have alike (for narrow prefixes, only their first eight
// letters, in High); then each run with the same first eight letters by the next eight, held in
// Low for narrow prefixes and given by `next` for wide ones; then what is still alike by
// `before`, which may take the first sixteen letters as alike. Most of the work has no
// comparison to mispredict, and each text is read once more at most for the runs.
template <typename Items, typename NextOf, typename Before>
void sortByPrefix(Items& items, bool narrow, const NextOf& next, const Before& before) {
    using T = typename Items::value_type;
    const int firstByte = narrow ? 8 : 0;
    constexpr int Bytes = 16;
    const auto digit = [](const TPrefix& prefix, int byte) {
        const std::uint64_t part = byte < 8 ? prefix.Low : prefix.High;
        return static_cast<std::size_t>((part >> (8 * (byte % 8))) & 0xFF);
    };
    std::vector<std::array<std::size_t, 256>> counts(Bytes);
    for (const T& item : items) {
        for (int byte = firstByte; byte < Bytes; ++byte) {
            ++counts[byte][digit(item.Prefix, byte)];
        }
    }
    Items sorted = items;
    for (int byte = firstByte; byte < Bytes; ++byte) {
        std::array<std::size_t, 256>& count = counts[byte];
        if (std::find(count.begin(), count.end(), items.size()) != count.end()) {
            continue;
        }
        std::size_t place = 0;
        for (std::size_t& n : count) {
            place += std::exchange(n, place);
        }
        for (const T& item : items) {
            sorted[count[digit(item.Prefix, byte)]++] = item;
        }
        items.swap(sorted);
    }
    if (narrow) {
        // Runs with the same first eight letters, by the next eight, then by `before`.
        const auto inRun = [&](const T& a, const T& b) {
            return sortsBefore(a, b, true, next, before);
        };
        for (std::size_t from = 0; from < items.size();) {
            std::size_t to = from + 1;
            while (to < items.size() && items[to].Prefix.High == items[from].Prefix.High) {
                ++to;
            }
            if (to - from > 1) {
                std::sort(items.begin() + static_cast<std::ptrdiff_t>(from),
                          items.begin() + static_cast<std::ptrdiff_t>(to), inRun);
            }
            from = to;
        }
        return;
    }
    struct TTied {
        TPrefix Next;
        T Item;
    };
    std::vector<TTied> tied;
    for (std::size_t from = 0; from < items.size();) {
        std::size_t to = from + 1;
        while (to < items.size() && items[to].Prefix.Compare(items[from].Prefix) == 0) {
            ++to;
        }
        if (to - from > 1) {
            tied.clear();
            for (std::size_t at = from; at < to; ++at) {
                tied.push_back({next(items[at]), items[at]});
            }
            std::sort(tied.begin(), tied.end(), [&before](const TTied& a, const TTied& b) {
                const int order = a.Next.Compare(b.Next);
                return order != 0 ? order < 0 : before(a.Item, b.Item);
            });
            for (std::size_t at = from; at < to; ++at) {
                items[at] = tied[at - from].Item;
            }
        }
        from = to;
    }
}

}  // namespace keyword_index_detail
