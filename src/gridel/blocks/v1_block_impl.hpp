#ifndef ORVANE_GRIDEL_V1_BLOCK_IMPL_HPP
#define ORVANE_GRIDEL_V1_BLOCK_IMPL_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gridel/columns/vellis_index_file.hpp>

namespace orvane {
class general_ifstream;
class general_ofstream;

namespace v1_block_impl {

enum block_flags : uint64_t {
  /// The stored bytes are LZ4-compressed.
  FLAG_LZ4 = 1,
};

/// The 24-byte header before every version-1 block (and repeated in the
/// footer): three little-endian unsigned 64-bit words.
struct block_header {
  uint64_t num_elem = 0;
  uint64_t length = 0;
  uint64_t flags = 0;
};
static_assert(sizeof(block_header) == 24, "block_header is a 24-byte file record");

/// (segment number, block number); all ones for "no block".
typedef std::pair<size_t, size_t> block_id;

/// Held around every read of block bytes from any version-1 segment file.
extern std::mutex iolock;

/// Reader of version-1 segment files of one column.
class block_reader {
 public:
  struct block_info {
    uint64_t offset = 0;  // position of the block's header in the file
    uint64_t length = 0;
    uint64_t start_row = 0;
    uint64_t num_elem = 0;
    uint64_t flags = 0;
  };
  struct segment_info {
    std::mutex lock;
    bool loaded = false;
    size_t start_row = 0;
    size_t end_row = 0;
    size_t num_rows = 0;
    std::vector<block_info> blocks;
  };
  struct segment_io_data {
    std::mutex lock;
    std::shared_ptr<general_ifstream> fin;
    uint64_t file_size = 0;
    std::vector<char> compressed;
  };

  block_reader();
  ~block_reader();
  block_reader(const block_reader&) = delete;
  block_reader& operator=(const block_reader&) = delete;

  /// Takes the record and lays out the segments' row ranges; reads nothing.
  void init(index_file_information info);

  /// Segment holding the row, or -1.
  int64_t segment_containing_row(size_t row);
  /// Block holding the row, or (-1, -1) when none does.
  block_id block_containing_row(size_t row);
  size_t first_row_of_block(block_id block);
  size_t num_elem_in_block(block_id block);
  size_t num_blocks_in_segment(size_t segmentid);

  /// Reads the blocks in order; each output vector is resized to the bytes
  /// of its block (decompressed when flagged). Each result is the byte count,
  /// or -1 when the block could not be read or decompressed.
  std::vector<int64_t> read_blocks(const std::vector<block_id>& blocks,
                                   std::vector<std::vector<char>>& out);
  int64_t read_block(block_id block, std::vector<char>& out);

  const index_file_information& get_index_info() const { return index_info; }

 private:
  void load_segment_block_info(size_t segmentid);

  index_file_information index_info;
  std::unique_ptr<segment_info[]> segments;
  std::unique_ptr<segment_io_data[]> io_data;
};

/// Writer of the version-1 layout (the system itself writes version 2).
class block_writer {
 public:
  block_writer();
  ~block_writer();
  block_writer(const block_writer&) = delete;
  block_writer& operator=(const block_writer&) = delete;

  void set_num_segments(size_t nsegments);
  void open_segment(size_t segmentid, std::string filename);
  /// Writes one block; with FLAG_LZ4 the bytes are compressed whatever the gain.
  /// Returns the stored length. Write errors are raised.
  size_t write_block(size_t segmentid, const char* data, size_t len, size_t num_elem,
                     uint64_t flags);
  void emit_footer(size_t segmentid);
  void close_segment(size_t segmentid);

 private:
  std::vector<std::vector<char>> m_buffers;
  std::vector<std::unique_ptr<general_ofstream>> m_output_files;
  std::vector<std::vector<block_header>> m_headers;
};

}  // namespace v1_block_impl
}  // namespace orvane

#endif
