/*
 * Defines the table library's tunable settings with their defaults and registers each one in the
 * global configuration registry. Every integer setting carries a check lambda that returns true
 * only for values in its range. The two settings declared in gridel_config keep their own
 * namespace and are registered last, at the end of this file.
 */
#include <gridel/tables/gridel_constants.hpp>

#include <globals/globals.hpp>
#include <gridel/tables/gridel_config.hpp>

namespace orvane {

std::string LIBODBC_PREFIX;
int64_t GRIDEL_DEFAULT_NUM_SEGMENTS = 16;
int64_t GRIDEL_FILE_HANDLE_POOL_SIZE = 128;
int64_t GRIDEL_DEFAULT_BLOCK_SIZE = 64 * 1024;
int64_t GRIDEL_MAX_BLOCKS_IN_CACHE = 32;
int64_t GRIDEL_CSV_PARSER_READ_SIZE = 50 * 1024 * 1024;
int64_t GRIDEL_GROUPBY_BUFFER_NUM_ROWS = 1024 * 1024;
int64_t GRIDEL_JOIN_BUFFER_NUM_CELLS = 50 * 1024 * 1024;
int64_t GRIDEL_WRITER_MAX_BUFFERED_CELLS = 32 * 1024 * 1024;
int64_t GRIDEL_WRITER_MAX_BUFFERED_CELLS_PER_BLOCK = 256 * 1024;
int64_t GRIDEL_IO_READ_LOCK = 0;
int64_t GRIDEL_SORT_PIVOT_ESTIMATION_SAMPLE_SIZE = 100000;
// The int64_t cast comes first because 3 * 1024 * 1024 * 1024 is 3221225472, past the 32-bit int
// range, and would overflow before widening.
int64_t ODBC_BUFFER_SIZE = int64_t(3) * 1024 * 1024 * 1024;
int64_t ODBC_BUFFER_MAX_ROWS = 2000;

// Registered in this order; every one may change at run time.
REGISTER_GLOBAL(std::string, LIBODBC_PREFIX, true);
REGISTER_GLOBAL_WITH_CHECKS(int64_t, GRIDEL_DEFAULT_NUM_SEGMENTS, true,
                            [](int64_t v) { return v > 0; });
// Strictly above 63, so at least 64.
REGISTER_GLOBAL_WITH_CHECKS(int64_t, GRIDEL_FILE_HANDLE_POOL_SIZE, true,
                            [](int64_t v) { return v > 63; });
REGISTER_GLOBAL_WITH_CHECKS(int64_t, GRIDEL_DEFAULT_BLOCK_SIZE, true,
                            [](int64_t v) { return v > 1023; });
REGISTER_GLOBAL_WITH_CHECKS(int64_t, GRIDEL_MAX_BLOCKS_IN_CACHE, true,
                            [](int64_t v) { return v > 0; });
REGISTER_GLOBAL_WITH_CHECKS(int64_t, GRIDEL_CSV_PARSER_READ_SIZE, true,
                            [](int64_t v) { return v >= 1024; });
REGISTER_GLOBAL_WITH_CHECKS(int64_t, GRIDEL_GROUPBY_BUFFER_NUM_ROWS, true,
                            [](int64_t v) { return v >= 64; });
REGISTER_GLOBAL_WITH_CHECKS(int64_t, GRIDEL_JOIN_BUFFER_NUM_CELLS, true,
                            [](int64_t v) { return v >= 1024; });
REGISTER_GLOBAL_WITH_CHECKS(int64_t, GRIDEL_WRITER_MAX_BUFFERED_CELLS, true,
                            [](int64_t v) { return v >= 1024; });
REGISTER_GLOBAL_WITH_CHECKS(int64_t, GRIDEL_WRITER_MAX_BUFFERED_CELLS_PER_BLOCK, true,
                            [](int64_t v) { return v >= 1024; });
// A switch: 0 or 1 only (compared as unsigned, so negatives are refused).
REGISTER_GLOBAL_WITH_CHECKS(int64_t, GRIDEL_IO_READ_LOCK, true,
                            [](int64_t v) { return uint64_t(v) <= 1; });
// Strictly above 128, so the smallest sample accepted is 129.
REGISTER_GLOBAL_WITH_CHECKS(int64_t, GRIDEL_SORT_PIVOT_ESTIMATION_SAMPLE_SIZE, true,
                            [](int64_t v) { return v > 128; });
REGISTER_GLOBAL_WITH_CHECKS(int64_t, ODBC_BUFFER_SIZE, true,
                            [](int64_t v) { return v >= 1024; });
// 1 to 1000000 inclusive.
REGISTER_GLOBAL_WITH_CHECKS(int64_t, ODBC_BUFFER_MAX_ROWS, true,
                            [](int64_t v) { return uint64_t(v) - 1 <= 999999; });

namespace gridel_config {
// Default 50 * 1024 * 1024 = 52428800 cells; accepted from 1024 up.
REGISTER_GLOBAL_WITH_CHECKS(int64_t, GRIDEL_SORT_BUFFER_NUM_CELLS, true,
                            [](int64_t v) { return v >= 1024; });
REGISTER_GLOBAL_WITH_CHECKS(int64_t, GRIDEL_READ_BATCH_SIZE, true,
                            [](int64_t v) { return v > 0; });
}  // namespace gridel_config

}  // namespace orvane
