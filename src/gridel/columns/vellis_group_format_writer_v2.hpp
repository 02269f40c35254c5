#ifndef ORVANE_GRIDEL_VELLIS_GROUP_FORMAT_WRITER_V2_HPP
#define ORVANE_GRIDEL_VELLIS_GROUP_FORMAT_WRITER_V2_HPP

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <gridel/columns/vellis_group_format_writer.hpp>
#include <gridel/blocks/v2_block_writer.hpp>
#include <gridel/columns/value_run.hpp>
#include <parallel/pthread_tools.hpp>

namespace orvane {

template <typename T>
class vellis_group_format_writer_v2;

/**
 * Version-2 writer of a column group. Values are buffered per column and
 * segment and written as one typed block whenever a buffer holds enough of
 * them; the count per block is tuned per column from the bytes its blocks
 * took, aiming at GRIDEL_DEFAULT_BLOCK_SIZE stored bytes per block.
 */
template <>
class vellis_group_format_writer_v2<flexible_type>
    : public vellis_group_format_writer<flexible_type> {
 public:
  using value_type = flexible_type;

  vellis_group_format_writer_v2();
  ~vellis_group_format_writer_v2() override;
  vellis_group_format_writer_v2(const vellis_group_format_writer_v2&) = delete;
  vellis_group_format_writer_v2& operator=(const vellis_group_format_writer_v2&) = delete;

  void open(std::string group_index_file, uint64_t segments_to_create,
            uint64_t columns_to_create) override;
  group_index_file_information& get_index_info() override;
  void close() override;
  void write_index_file() override;
  void write_segment(uint64_t segmentid, const std::vector<flexible_type>& row) override;
  void write_segment(uint64_t segmentid, std::vector<flexible_type>&& row) override;
  void write_segment(uint64_t columnid, uint64_t segmentid, const flexible_type& value) override;
  void write_segment(uint64_t columnid, uint64_t segmentid, flexible_type&& value) override;
  /// Writes the values of `run` to the end of column columnid in segment
  /// segmentid: the same blocks as writing them one by one. Whole blocks are
  /// encoded straight from the run; only the values that begin the next
  /// block are copied and kept. The run may change once this returns.
  void write_column_run(uint64_t columnid, uint64_t segmentid, const value_run& run);
  uint64_t num_segments() const override;
  uint64_t num_columns() const override;

  /// Values of a column per block at this moment (for tests and tuning).
  uint64_t elements_per_block(uint64_t columnid) const;

 private:
  struct column_buffer {
    simple_spinlock lock;
    std::vector<std::vector<flexible_type>> segment_data;
    // Read without the lock when deciding to flush; a value tuned a moment
    // earlier by another segment's flush is fine.
    std::atomic<uint64_t> elements_per_block;
    uint64_t total_written_bytes = 0;
    uint64_t total_written_values = 0;
    column_buffer();
  };

  void open_segment(uint64_t segmentid);
  void flush_block(uint64_t columnid, uint64_t segmentid);
  // Counts a written block in its column and tunes the column's block size.
  void note_block(uint64_t columnid, uint64_t bytes, uint64_t values);
  void check_address(uint64_t columnid, uint64_t segmentid) const;

  bool m_array_open = false;
  uint64_t m_nsegments = 0;
  v2_block_impl::block_writer m_writer;
  // Column buffers hold a spin lock and never move once made.
  std::vector<std::unique_ptr<column_buffer>> m_column_buffers;
};

}  // namespace orvane

#endif
