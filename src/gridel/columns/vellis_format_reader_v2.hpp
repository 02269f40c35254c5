#ifndef ORVANE_GRIDEL_VELLIS_FORMAT_READER_V2_HPP
#define ORVANE_GRIDEL_VELLIS_FORMAT_READER_V2_HPP

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <gridel/blocks/buffer_pool.hpp>
#include <gridel/blocks/v2_block_manager_buffer.hpp>
#include <gridel/blocks/v2_block_types.hpp>
#include <gridel/columns/vellis_format_reader.hpp>
#include <gridel/columns/vellis_index_file.hpp>
#include <gridel/blocks/vellis_v2_type_encoding.hpp>
#include <parallel/pthread_tools.hpp>

namespace orvane {
namespace v2_block_impl {
class block_manager;
}

template <typename T>
class vellis_format_reader_v2;

/**
 * Reader of a column stored in the version-2 format. Blocks are decoded
 * into a per-reader cache, only the rows inside the read window when one is
 * set (a read that leaves the window decodes its whole blocks); a read that
 * continues exactly where the previous one stopped gets the values moved
 * out, and a block leaves the cache as soon as its last row was handed
 * over. Other reads get copies. A block is loaded one of two ways: whole,
 * or window by window: rows that a read enters at their first, inside the
 * read window, are decoded in windows of about a thousand rows as reads in
 * order reach them (their bytes checked as they are decoded), so that a walk over a
 * column holds the values of a window, not of a block; rows that are only
 * part of a block are decoded so too, in one window when not read in order.
 * A block whose bytes bound none of its rows (runs of one value or of
 * missing values, which can claim any count) is decoded so from wherever a
 * read enters it, never whole. The column index and the blocks' records
 * must agree on every segment's rows, and every block's kind must fit the
 * column's (a refusal names the column index).
 * At most GRIDEL_MAX_BLOCKS_IN_CACHE blocks stay cached beyond short
 * overshoots; eviction is random and never waits.
 *
 * read_rows may be called from several threads at once; open and close may not.
 */
template <>
class vellis_format_reader_v2<flexible_type> : public vellis_format_reader<flexible_type> {
 public:
  using value_type = flexible_type;
  using vellis_format_reader<flexible_type>::read_rows;

  explicit vellis_format_reader_v2(v2_block_impl::block_manager& block_manager);
  ~vellis_format_reader_v2() override;
  vellis_format_reader_v2(const vellis_format_reader_v2&) = delete;
  vellis_format_reader_v2& operator=(const vellis_format_reader_v2&) = delete;

  void open(index_file_information index) override;
  void open(std::string index_file) override;
  void close() override;
  uint64_t num_segments() const override;
  uint64_t segment_size(uint64_t segmentid) const override;
  uint64_t read_rows(uint64_t row_start, uint64_t row_end,
                     std::vector<flexible_type>& out) override;
  std::string get_index_file() const override;
  const index_file_information& get_index_info() const override;
  void set_read_window(uint64_t first, uint64_t end) override;

  // Introspection for tests and benchmarks.
  uint64_t num_blocks() const { return m_block_locators.size(); }
  uint64_t num_cached_blocks() const { return m_num_cached_blocks.load(); }
  /// First row of every block, then the row count.
  const std::vector<uint64_t>& block_first_rows() const { return m_block_first_rows; }
  /// Blocks decoded since open (every load counts, reloads included).
  uint64_t num_block_loads() const { return m_num_block_loads.load(); }
  /// Values decoded since open, over all loads.
  uint64_t num_decoded_values() const { return m_num_decoded_values.load(); }

  /// Rows decoded at a time for a block read in order from its first row;
  /// 0 decodes such blocks whole. Blocks of at most this many rows are
  /// decoded whole.
  void set_in_order_window(uint64_t rows) { m_window_rows = rows; }
  // Measured on exports of 1M-row tables: 1024 and 2048 rows cost the same
  // CPU, 512 more, 4096 and up more again (values of all columns of a window
  // no longer stay in the core's cache).
  static constexpr uint64_t DEFAULT_IN_ORDER_WINDOW = 1024;
  /// Value slots held by the cached blocks and the column's spare vectors
  /// (their capacity).
  uint64_t held_value_slots();

  /// The process-wide pool of decoded-value vectors shared by all readers.
  static buffer_pool<std::vector<flexible_type>>& value_buffer_pool();

 private:
  /// A block being decoded window by window: its decompressed bytes, the
  /// cursor over them and the table row up to which it decodes (the
  /// block's end, or the read window's inside it).
  struct block_stream {
    v2_block_impl::decompression_scratch bytes;
    v2_block_impl::typed_block_cursor cursor;
    uint64_t end = 0;
  };

  /// One block's cached rows. `values` is set exactly while the block's bit
  /// is set, and then holds rows [values_first, values_end) of the table, of
  /// which those before next_row were moved out to a read in order;
  /// `stream` is set exactly while rows [values_end, stream->end) of the
  /// block are still to be decoded. The lock is held across every change,
  /// the block's read and decoding included.
  struct cache_entry {
    simple_spinlock lock;
    uint64_t next_row = 0;
    uint64_t values_first = 0;
    uint64_t values_end = 0;
    std::shared_ptr<std::vector<flexible_type>> values;
    std::unique_ptr<block_stream> stream;
  };

  void fetch_rows_from_cache(uint64_t row_start, uint64_t row_end,
                             std::vector<flexible_type>& out);
  /// Loads the block's rows that the read window holds, or all its rows
  /// when rows [row_start, row_end) lie outside the window (into a vector of
  /// the column's when the entry has none): the whole block at once, only
  /// the rows wanted (a short read in the middle of a block keeps neither
  /// a stream nor the rows around it), or window by window for a walk in
  /// order or into a block of runs (load_windows). Fails, logged, for a
  /// block that cannot be read.
  void fetch_cache_from_file(uint64_t block_number, cache_entry& entry, uint64_t row_start,
                             uint64_t row_end);
  /// Loads rows [first, end) of the block for decoding window by window:
  /// checks them (the whole block when end is its end), steps over the
  /// rows before first and decodes the first window, or up to row_end when
  /// more. False for a block that cannot be read; `kind` receives the kind
  /// the block records.
  bool load_windows(uint64_t block_number, cache_entry& entry, uint64_t first, uint64_t end,
                    uint64_t row_end, flex_type_enum& kind);
  /// Decodes the next window of a block read in order, keeping the rows
  /// from row_start on that were decoded but not handed over; reaches at
  /// least row_end.
  void decode_next_window(cache_entry& entry, uint64_t row_start, uint64_t row_end);
  /// Lets go of the entry's values and stream (both kept for other blocks).
  void drop_entry(cache_entry& entry);
  std::unique_ptr<block_stream> take_stream();
  void give_back_stream(std::unique_ptr<block_stream>&& stream);
  void release_cache(uint64_t block_number);
  /// Evicts random cached blocks (never own_block) until at most limit
  /// remain or the attempts are spent; busy blocks are skipped, not waited for.
  void evict_blocks(uint64_t limit, uint64_t own_block);
  static uint64_t cache_limit();
  /// Releases a cached block unless another thread holds it; never waits.
  bool try_evict(uint64_t block_number);
  /// First cached block at or after `from`, wrapping around; the block
  /// count when none is cached.
  uint64_t next_cached_block(uint64_t from) const;
  uint64_t block_offset_containing_row(uint64_t row) const;
  bool cached_bit(uint64_t block_number) const;
  void set_cached_bit(uint64_t block_number);
  void clear_cached_bit(uint64_t block_number);
  void reset_cache(uint64_t nblocks);
  /// Marks a block as holding rows [first, values_end) after a load of
  /// rows [first, end).
  void note_loaded(uint64_t block_number, cache_entry& entry, uint64_t first,
                   uint64_t values_end, uint64_t end);
  /// An empty vector for `rows` decoded values: the column's spare one that
  /// fits best (spares have the capacity of the column's blocks), else one
  /// of the pool.
  std::shared_ptr<std::vector<flexible_type>> take_values_buffer(uint64_t rows);
  void give_back_values_buffer(std::shared_ptr<std::vector<flexible_type>>&& values);

  v2_block_impl::block_manager& m_block_manager;
  index_file_information m_index_info;
  // The kind the column index names; every block's must fit it.
  flex_type_enum m_column_kind = flex_type_enum::UNDEFINED;
  uint64_t m_num_rows = 0;
  uint64_t m_window_first = 0;
  uint64_t m_window_end = uint64_t(-1);
  std::vector<block_locator> m_block_locators;
  std::vector<uint64_t> m_block_first_rows;
  // One flag per block: it holds more rows than its bytes could hold other
  // than as runs, so it is only ever decoded window by window.
  std::vector<bool> m_run_blocks;
  std::vector<column_locator> m_segment_columns;
  // One bit per block, set while the block holds decoded values; changed
  // with atomic OR and AND on its word.
  std::unique_ptr<std::atomic<uint64_t>[]> m_cached_blocks;
  uint64_t m_cached_words = 0;
  std::atomic<uint64_t> m_num_cached_blocks{0};
  std::atomic<uint64_t> m_num_block_loads{0};
  std::atomic<uint64_t> m_num_decoded_values{0};
  std::unique_ptr<cache_entry[]> m_cache;

  // The vectors of the column's last released blocks, kept with their
  // capacity for the next ones (vectors of the shared pool come from columns
  // of other sizes, and growing one touches fresh pages).
  mutex m_spare_lock;
  std::vector<std::shared_ptr<std::vector<flexible_type>>> m_spare_values;
  // Block storage of finished windowed blocks, for the next ones.
  std::vector<std::unique_ptr<block_stream>> m_spare_streams;
  uint64_t m_window_rows = DEFAULT_IN_ORDER_WINDOW;
};

}  // namespace orvane

#endif
