// Blocks whose bytes bound none of their rows (all missing, or one value
// repeated) claiming the most rows a block holds: their rows are decoded
// only where a read goes, and decoding all of them at once is refused where
// memory cannot hold them, never left to fail in the allocator.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <gridel/blocks/v2_block_manager.hpp>
#include <gridel/blocks/vellis_v2_type_encoding.hpp>

#include "block_test_util.hpp"
#include "common/hand_made_blocks.hpp"
#include "typed_block_util.hpp"

using namespace orvane;
using namespace orvane::v2_block_impl;

namespace {

constexpr uint64_t MOST_ROWS = (uint64_t(1) << 31) - 1;
constexpr uint64_t FAR_ROW = 1000000000;

bool memory_holds(uint64_t values) {
  const uint64_t bytes = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE));
  return bytes / sizeof(flexible_type) >= values;
}

struct runs_case {
  const char* name;
  hand_made_blocks::block block;
  flexible_type value;
};

std::vector<runs_case> runs_cases() {
  return {{"two bytes of missing values", hand_made_blocks::all_missing(MOST_ROWS), FLEX_UNDEFINED},
          {"one integer repeated", hand_made_blocks::repeated_integer(MOST_ROWS, 7), flexible_type(7)}};
}

::testing::AssertionResult all_are(const std::vector<flexible_type>& values, size_t n,
                                   const flexible_type& expected) {
  if (values.size() != n) return ::testing::AssertionFailure() << values.size() << " values";
  for (const auto& v : values) {
    if (v.get_type() != expected.get_type() || (expected.get_type() == flex_type_enum::INTEGER &&
                                                v.get<flex_int>() != expected.get<flex_int>())) {
      return ::testing::AssertionFailure() << "a value differs";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(BlocksOfRuns, RowsAreDecodedWhereAReadGoesAndAWholeDecodeIsRefusedWhenMemoryCannotHoldIt) {
  // Decoding every row at once takes 32 GiB: refused on a machine with less.
  const bool whole_is_refused = !memory_holds(MOST_ROWS);
  blocks_test::scratch_dir dir("runs");
  for (const auto& c : runs_cases()) {
    SCOPED_TRACE(c.name);
    const block_info info = blocks_test::typed_info(c.block.num_elem, c.block.bytes.size());
    const char* bytes = c.block.bytes.data();
    const size_t len = c.block.bytes.size();
    std::vector<flexible_type> rows;
    ASSERT_TRUE(typed_decode_rows(info, bytes, len, FAR_ROW, FAR_ROW + 5, rows));
    EXPECT_TRUE(all_are(rows, 5, c.value));
    typed_block_cursor cursor;
    ASSERT_TRUE(cursor.start(info, bytes, len));
    ASSERT_TRUE(cursor.skip(MOST_ROWS - 3));
    rows.assign(3, flexible_type());
    ASSERT_TRUE(cursor.next(3, rows.data()));
    EXPECT_TRUE(all_are(rows, 3, c.value));
    if (whole_is_refused) EXPECT_FALSE(typed_decode(info, bytes, len, rows));

    // The same block read from a segment file by the block manager.
    const std::string index = dir.file("runs.vidx");
    const auto files = hand_made_blocks::segment_file_names(index, 1);
    hand_made_blocks::write_column(index, files, {{c.block}});
    block_manager& manager = block_manager::get_instance();
    const column_locator column = manager.open_column(files[0]);
    const block_locator block(column.first, column.second, 0);
    rows.clear();
    EXPECT_TRUE(manager.read_typed_block_rows(block, FAR_ROW, FAR_ROW + 5, rows));
    EXPECT_TRUE(all_are(rows, 5, c.value));
    if (whole_is_refused) EXPECT_FALSE(manager.read_typed_block(block, rows));
    manager.close_column(column);
  }
}
