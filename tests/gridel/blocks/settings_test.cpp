/*
 * Checks the table settings registered as globals. Each default's name must appear in list_globals
 * in the order given here, with the listed type and value. set_global must refuse out-of-range
 * values and leave the stored value, accept the value just inside each limit, and pass accepted
 * values on to the variables that code reads.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <globals/globals.hpp>
#include <gridel/tables/gridel_config.hpp>
#include <gridel/tables/gridel_constants.hpp>

using namespace orvane;

namespace {

// The order here is the expected registration order. int64_t is needed for 3221225472, which
// exceeds int.
const std::vector<std::pair<std::string, flexible_type>> DEFAULTS = {
    {"ORVANE_LIBODBC_PREFIX", flexible_type("")},
    {"ORVANE_GRIDEL_DEFAULT_NUM_SEGMENTS", 16},
    {"ORVANE_GRIDEL_FILE_HANDLE_POOL_SIZE", 128},
    {"ORVANE_GRIDEL_DEFAULT_BLOCK_SIZE", 65536},
    {"ORVANE_GRIDEL_MAX_BLOCKS_IN_CACHE", 32},
    {"ORVANE_GRIDEL_CSV_PARSER_READ_SIZE", 52428800},
    {"ORVANE_GRIDEL_GROUPBY_BUFFER_NUM_ROWS", 1048576},
    {"ORVANE_GRIDEL_JOIN_BUFFER_NUM_CELLS", 52428800},
    {"ORVANE_GRIDEL_WRITER_MAX_BUFFERED_CELLS", 33554432},
    {"ORVANE_GRIDEL_WRITER_MAX_BUFFERED_CELLS_PER_BLOCK", 262144},
    {"ORVANE_GRIDEL_IO_READ_LOCK", 0},
    {"ORVANE_GRIDEL_SORT_PIVOT_ESTIMATION_SAMPLE_SIZE", 100000},
    {"ORVANE_ODBC_BUFFER_SIZE", int64_t(3221225472)},
    {"ORVANE_ODBC_BUFFER_MAX_ROWS", 2000},
    {"ORVANE_GRIDEL_SORT_BUFFER_NUM_CELLS", 52428800},
    {"ORVANE_GRIDEL_READ_BATCH_SIZE", 128},
};

}  // namespace

TEST(TableSettings, DefaultsInRegistrationOrder) {
  std::vector<std::string> order;
  // Collects the known names in the order list_globals reports them, skipping every other global,
  // so the sequence can be compared with DEFAULTS position by position.
  for (const auto& entry : globals::list_globals(true)) {
    for (const auto& d : DEFAULTS) {
      if (entry.first == d.first) order.push_back(entry.first);
    }
  }
  ASSERT_EQ(order.size(), DEFAULTS.size());
  for (size_t i = 0; i < DEFAULTS.size(); ++i) {
    SCOPED_TRACE(DEFAULTS[i].first);
    EXPECT_EQ(order[i], DEFAULTS[i].first);
    flexible_type v = globals::get_global(DEFAULTS[i].first);
    // The type must match as well as the value, for example string for the empty prefix.
    EXPECT_EQ(v.get_type(), DEFAULTS[i].second.get_type());
    EXPECT_TRUE(v == DEFAULTS[i].second);
  }
  // gridel_config holds the read batch size too, matching its global's default of 128.
  EXPECT_EQ(gridel_config::GRIDEL_READ_BATCH_SIZE, 128);
  EXPECT_EQ(COMPRESSION_DISABLE_THRESHOLD, 0.9f);
  EXPECT_EQ(GRIDEL_IO_LOCK_FILE_SIZE_THRESHOLD, 4194304u);
}

TEST(TableSettings, AcceptanceChecks) {
  // Each case pairs a refused value with an accepted one just inside the limit. The I/O read lock
  // takes only 0 or 1, the pivot sample size must exceed 128, ODBC max rows must lie from 1 to
  // 1000000, and the size settings must be at least 1024, 64 or 1.
  struct Case {
    const char* key;
    int64_t refused;
    int64_t accepted;
  } cases[] = {
      {"ORVANE_GRIDEL_IO_READ_LOCK", 2, 1},
      {"ORVANE_GRIDEL_IO_READ_LOCK", -1, 0},
      {"ORVANE_GRIDEL_SORT_PIVOT_ESTIMATION_SAMPLE_SIZE", 128, 129},
      {"ORVANE_ODBC_BUFFER_MAX_ROWS", 0, 1},
      {"ORVANE_ODBC_BUFFER_MAX_ROWS", 1000001, 1000000},
      {"ORVANE_ODBC_BUFFER_MAX_ROWS", INT64_MIN, 2000},
      {"ORVANE_GRIDEL_FILE_HANDLE_POOL_SIZE", 63, 64},
      {"ORVANE_GRIDEL_GROUPBY_BUFFER_NUM_ROWS", 63, 64},
      {"ORVANE_GRIDEL_DEFAULT_BLOCK_SIZE", 1023, 1024},
      {"ORVANE_GRIDEL_CSV_PARSER_READ_SIZE", 1023, 1024},
      {"ORVANE_GRIDEL_JOIN_BUFFER_NUM_CELLS", 1023, 1024},
      {"ORVANE_GRIDEL_WRITER_MAX_BUFFERED_CELLS", 1023, 1024},
      {"ORVANE_GRIDEL_WRITER_MAX_BUFFERED_CELLS_PER_BLOCK", 1023, 1024},
      {"ORVANE_ODBC_BUFFER_SIZE", 1023, 1024},
      {"ORVANE_GRIDEL_SORT_BUFFER_NUM_CELLS", 1023, 1024},
      {"ORVANE_GRIDEL_DEFAULT_NUM_SEGMENTS", 0, 1},
      {"ORVANE_GRIDEL_MAX_BLOCKS_IN_CACHE", 0, 1},
      {"ORVANE_GRIDEL_READ_BATCH_SIZE", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const flexible_type before = globals::get_global(c.key);
    // A refusal returns 3 and leaves the stored value as it was; an accepted value returns 0.
    EXPECT_EQ(globals::set_global(c.key, flexible_type(c.refused)), 3);
    EXPECT_TRUE(globals::get_global(c.key) == before);
    EXPECT_EQ(globals::set_global(c.key, flexible_type(c.accepted)), 0);
    EXPECT_EQ(globals::get_global(c.key).get<flex_int>(), c.accepted);
    // Restores the original so that later cases and tests see the default.
    EXPECT_EQ(globals::set_global(c.key, before), 0);
  }
  EXPECT_EQ(globals::set_global("ORVANE_LIBODBC_PREFIX", flexible_type("")), 0);
  EXPECT_EQ(globals::set_global("ORVANE_LIBODBC_PREFIX", flexible_type("/opt/x")), 0);
  // Setting the prefix global updates LIBODBC_PREFIX directly.
  EXPECT_EQ(LIBODBC_PREFIX, "/opt/x");
  EXPECT_EQ(globals::set_global("ORVANE_LIBODBC_PREFIX", flexible_type("")), 0);
  EXPECT_EQ(globals::set_global("ORVANE_GRIDEL_READ_BATCH_SIZE", flexible_type(7)), 0);
  EXPECT_EQ(gridel_config::GRIDEL_READ_BATCH_SIZE, 7);
  // Restored to the default of 128; the result is not checked.
  globals::set_global("ORVANE_GRIDEL_READ_BATCH_SIZE", flexible_type(128));
}
