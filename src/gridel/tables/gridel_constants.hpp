#ifndef ORVANE_GRIDEL_GRIDEL_CONSTANTS_HPP
#define ORVANE_GRIDEL_GRIDEL_CONSTANTS_HPP

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane {

// Tunables of the table library. Each is registered in the configuration
// registry as "ORVANE_" + its name and read directly at the moment of use.
extern std::string LIBODBC_PREFIX;
extern int64_t GRIDEL_DEFAULT_NUM_SEGMENTS;
extern int64_t GRIDEL_FILE_HANDLE_POOL_SIZE;
extern int64_t GRIDEL_DEFAULT_BLOCK_SIZE;
extern int64_t GRIDEL_MAX_BLOCKS_IN_CACHE;
extern int64_t GRIDEL_CSV_PARSER_READ_SIZE;
extern int64_t GRIDEL_GROUPBY_BUFFER_NUM_ROWS;
extern int64_t GRIDEL_JOIN_BUFFER_NUM_CELLS;
extern int64_t GRIDEL_WRITER_MAX_BUFFERED_CELLS;
extern int64_t GRIDEL_WRITER_MAX_BUFFERED_CELLS_PER_BLOCK;
extern int64_t GRIDEL_IO_READ_LOCK;
extern int64_t GRIDEL_SORT_PIVOT_ESTIMATION_SAMPLE_SIZE;
extern int64_t ODBC_BUFFER_SIZE;
extern int64_t ODBC_BUFFER_MAX_ROWS;

// Fixed constants of the table library.
constexpr size_t GRIDEL_IO_LOCK_FILE_SIZE_THRESHOLD = 4 * 1024 * 1024;
constexpr size_t VELLIS_WRITER_INITAL_ELEMENTS_PER_BLOCK = 16;
constexpr size_t VELLIS_WRITER_MIN_ELEMENTS_PER_BLOCK = 8;
/// Compressed blocks are kept only when smaller than this share of the raw size.
constexpr float COMPRESSION_DISABLE_THRESHOLD = 0.9f;
constexpr size_t GRIDEL_BLOCK_MANAGER_BLOCK_BUFFER_COUNT = 128;
constexpr size_t GRIDEL_WRITER_BUFFER_HARD_LIMIT = 10240;
constexpr size_t GRIDEL_WRITER_BUFFER_SOFT_LIMIT = 4096;
constexpr size_t DEFAULT_VELLIS_READER_BUFFER_SIZE = 1024;

}  // namespace orvane

#endif
