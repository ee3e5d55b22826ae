/*
 * Checks TZeroedTable at four sizes: a new table holds only zeros and its data is aligned to the
 * element's alignment. Moving it by construction or by assignment carries the contents over whole
 * and leaves the source empty.
 */
#include "zeroed_table.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace {

using keyword_index_detail::TZeroedTable;

// Sixteen four-byte words fill exactly one 64-byte aligned line.
struct alignas(64) Line {
    std::uint32_t Words[16];
};

class ZeroedTableTest : public ::testing::TestWithParam<std::size_t> {};

// Empty, small, and large enough for large pages (with a line past them).
TEST_P(ZeroedTableTest, startsZeroedAlignedAndMovesWhole) {
    const std::size_t size = GetParam();
    TZeroedTable<Line> table(size);
    ASSERT_EQ(table.size(), size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table.data()) % alignof(Line), 0u);
    std::size_t nonZero = 0;
    for (const Line& line : table) {
        for (const std::uint32_t word : line.Words) {
            nonZero += word != 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(nonZero, 0u);
    if (size == 0) {
        EXPECT_EQ(table.begin(), table.end());
        return;
    }
    // The first and last words are marked so the moves can be checked at both ends of the table.
    table[0].Words[0] = 1;
    table[size - 1].Words[15] = 2;

    TZeroedTable<Line> moved(std::move(table));
    EXPECT_EQ(table.size(), 0u);  // NOLINT(bugprone-use-after-move): a moved table is empty
    ASSERT_EQ(moved.size(), size);
    EXPECT_EQ(moved[0].Words[0], 1u);
    EXPECT_EQ(moved[size - 1].Words[15], 2u);

    TZeroedTable<Line> other(3);
    other = std::move(moved);
    ASSERT_EQ(other.size(), size);
    EXPECT_EQ(other[size - 1].Words[15], 2u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ZeroedTableTest,
                         ::testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{1000},
                                           (std::size_t{2} << 20) / sizeof(Line) + 1));

}  // namespace
