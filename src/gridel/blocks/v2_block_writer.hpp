#ifndef ORVANE_GRIDEL_V2_BLOCK_WRITER_HPP
#define ORVANE_GRIDEL_V2_BLOCK_WRITER_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gridel/blocks/buffer_pool.hpp>
#include <gridel/blocks/v2_block_types.hpp>
#include <gridel/columns/value_run.hpp>
#include <gridel/columns/vellis_index_file.hpp>

namespace orvane {
class flexible_type;
class general_ofstream;

namespace v2_block_impl {

/// Writes the segment files of one column group in the version-2 layout:
/// blocks aligned to 4096 bytes, then a footer listing every column's block
/// records, then the footer's length. Blocks of different segments, and of
/// different columns of one segment, may be written concurrently; writes to
/// one segment file are serialised.
class block_writer {
 public:
  block_writer();
  ~block_writer();
  block_writer(const block_writer&) = delete;
  block_writer& operator=(const block_writer&) = delete;

  void init(std::string group_index_file, size_t nsegments, size_t ncolumns);
  void open_segment(size_t segment_id, std::string filename);

  /// Stores `block.block_size` bytes from `data` (compressed when that saves
  /// more than 10%); sets offset, length and FLAG_LZ4 of the record.
  /// Returns the number of bytes stored, without padding.
  size_t write_block(size_t segment_id, size_t column_id, const char* data, block_info block);

  /// Encodes the values as a typed block and writes it.
  size_t write_typed_block(size_t segment_id, size_t column_id,
                           const std::vector<flexible_type>& data, block_info block);
  /// The same from values where they lie (value_run.hpp).
  size_t write_typed_run(size_t segment_id, size_t column_id, const value_run& data,
                         block_info block);

  /// Writes the footer and closes the segment file (failures are raised).
  void close_segment(size_t segment_id);

  group_index_file_information& get_index_info();
  void write_index_file();

 private:
  void emit_footer(size_t segment_id);

  std::unique_ptr<buffer_pool<std::vector<char>>> m_buffer_pool;
  std::vector<std::shared_ptr<general_ofstream>> m_output_files;
  std::vector<std::unique_ptr<std::mutex>> m_output_file_locks;
  std::vector<size_t> m_output_bytes_written;
  group_index_file_information m_index_info;
  /// Per segment, per column: the footer records in write order.
  std::vector<std::vector<std::vector<block_info>>> m_blocks;
};

}  // namespace v2_block_impl
}  // namespace orvane

#endif
