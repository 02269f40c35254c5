// The rows a version-2 column's block records claim: blocks of runs (all
// missing, or one value repeated), whose bytes bound none of their rows, are
// decoded only where reads go, and counts that the column index contradicts
// are refused when the column is opened.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flexible_type/flexible_type.hpp>
#include <gridel/blocks/v2_block_manager.hpp>
#include <gridel/columns/vellis_format_reader_v2.hpp>

#include "column_test_util.hpp"
#include "common/hand_made_blocks.hpp"

namespace orvane {
namespace {

using reader_v2 = vellis_format_reader_v2<flexible_type>;

constexpr uint64_t MOST_ROWS = (uint64_t(1) << 31) - 1;
constexpr uint64_t FAR_ROW = 1000000000;
// Far more than any read below asks for, far fewer than a block of runs
// claims: what a column may hold while reading one.
constexpr uint64_t HELD_SLOTS_LIMIT = uint64_t(1) << 24;

std::unique_ptr<reader_v2> open_reader(const index_file_information& info) {
  std::unique_ptr<reader_v2> reader(new reader_v2(v2_block_impl::block_manager::get_instance()));
  reader->open(info);
  return reader;
}

::testing::AssertionResult all_are(const std::vector<flexible_type>& values, size_t n,
                                   const flexible_type& expected) {
  if (values.size() != n) return ::testing::AssertionFailure() << values.size() << " values";
  for (const auto& v : values) {
    if (column_test::value_bytes(v) != column_test::value_bytes(expected)) {
      return ::testing::AssertionFailure() << "a value differs";
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(ClaimedCounts, BlocksOfRunsAreDecodedOnlyWhereReadsGo) {
  struct runs_case {
    const char* name;
    hand_made_blocks::block block;
    flexible_type value;
  };
  const runs_case cases[] = {
      {"two bytes of missing values", hand_made_blocks::all_missing(MOST_ROWS), FLEX_UNDEFINED},
      {"one integer repeated", hand_made_blocks::repeated_integer(MOST_ROWS, 7), flexible_type(7)},
  };
  column_test::scratch_dir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string index = dir.path("runs.vidx");
    auto reader = open_reader(hand_made_blocks::write_column(
        index, hand_made_blocks::segment_file_names(index, 1), {{c.block}}));
    std::vector<flexible_type> rows;
    // Short reads anywhere, without a read window: each alone in its block.
    for (uint64_t first : {uint64_t(5), FAR_ROW, MOST_ROWS - 5}) {
      SCOPED_TRACE(first);
      ASSERT_EQ(reader->read_rows(first, first + 5, rows), 5u);
      EXPECT_TRUE(all_are(rows, 5, c.value));
      EXPECT_LE(reader->held_value_slots(), HELD_SLOTS_LIMIT);
    }
    // Batches in order inside a read window, then a jump within it.
    reader->set_read_window(FAR_ROW, FAR_ROW + 3000);
    for (uint64_t first = FAR_ROW; first < FAR_ROW + 640; first += 128) {
      ASSERT_EQ(reader->read_rows(first, first + 128, rows), 128u);
      EXPECT_TRUE(all_are(rows, 128, c.value));
    }
    ASSERT_EQ(reader->read_rows(FAR_ROW + 2500, FAR_ROW + 2510, rows), 10u);
    EXPECT_TRUE(all_are(rows, 10, c.value));
    EXPECT_LE(reader->held_value_slots(), HELD_SLOTS_LIMIT);
  }
}

TEST(ClaimedCounts, CountsTheColumnIndexContradictsAreRefused) {
  using hand_made_blocks::all_missing;
  const uint64_t half_wrap = (uint64_t(1) << 63) + 5;
  struct contradiction {
    const char* name;
    std::vector<std::vector<hand_made_blocks::block>> segments;
    std::vector<uint64_t> index_rows;
    // The message after "Row count of ", and the file it names (the index,
    // or the numbered segment's file).
    std::string message;
    int named_segment;
  };
  const contradiction cases[] = {
      {"a block claims more rows than the index gives",
       {{all_missing(MOST_ROWS)}},
       {10},
       "the column index differs from its blocks: 10 rows in the index, 2147483647 in the blocks.",
       -1},
      {"segments trade rows that the totals hide",
       {{all_missing(15)}, {all_missing(5)}},
       {10, 10},
       "segment 0 in the column index differs from its blocks: 10 rows in the index, 15 in the "
       "blocks.",
       0},
      {"block counts whose sum wraps round to the index's",
       {{all_missing(half_wrap), all_missing(half_wrap)}},
       {10},
       "the column index differs from its blocks: 10 rows in the index, 18446744073709551615 in "
       "the blocks.",
       -1},
  };
  column_test::scratch_dir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string index = dir.path("counts.vidx");
    index_file_information info = hand_made_blocks::write_column(
        index, hand_made_blocks::segment_file_names(index, c.segments.size()), c.segments);
    info.segment_sizes = c.index_rows;
    const std::string file = c.named_segment < 0 ? info.index_file : info.segment_files[c.named_segment];
    std::string refusal = "<none>";
    try {
      open_reader(info);
    } catch (const std::string& text) {
      refusal = text;
    }
    EXPECT_EQ(refusal, "Row count of " + c.message + " Bad file? (" + file + ")");
  }
}

}  // namespace
}  // namespace orvane
