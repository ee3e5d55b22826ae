#pragma once

#include <QStringView>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace keyword_index_detail {

// The first eight UTF-16 units of a text, in two numbers whose order agrees with QString's: a
// cheap first comparison for the sorts below.
struct TPrefix {
    std::uint64_t High = 0;
    std::uint64_t Low = 0;

    explicit TPrefix(QStringView text) {
        for (qsizetype at = 0; at < 8; ++at) {
            std::uint64_t& part = at < 4 ? High : Low;
            part = (part << 16) | (at < text.size() ? text[at].unicode() : 0u);
        }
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

// Sorts items that each have a Prefix by their prefixes a byte at a time, least significant
// first and skipping the bytes all have alike; then each run with the same prefix by the next
// eight letters, which `next` gives; then what is still alike by `before`, which may take the
// first sixteen letters as alike. Most of the work has no comparison to mispredict, and each
// text is read once more at most for the runs.
template <typename T, typename NextOf, typename Before>
void sortByPrefix(std::vector<T>& items, const NextOf& next, const Before& before) {
    constexpr int Bytes = 16;
    const auto digit = [](const TPrefix& prefix, int byte) {
        const std::uint64_t part = byte < 8 ? prefix.Low : prefix.High;
        return static_cast<std::size_t>((part >> (8 * (byte % 8))) & 0xFF);
    };
    std::vector<std::array<std::size_t, 256>> counts(Bytes);
    for (const T& item : items) {
        for (int byte = 0; byte < Bytes; ++byte) {
            ++counts[byte][digit(item.Prefix, byte)];
        }
    }
    std::vector<T> sorted = items;
    for (int byte = 0; byte < Bytes; ++byte) {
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
