#ifndef ORVANE_GRIDEL_V2_BLOCK_MANAGER_HPP
#define ORVANE_GRIDEL_V2_BLOCK_MANAGER_HPP

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <flexible_type/flexible_type_base_types.hpp>
#include <gridel/blocks/buffer_pool.hpp>
#include <parallel/unfair_lock.hpp>
#include <gridel/blocks/v2_block_types.hpp>

namespace orvane {
class flexible_type;
class general_ifstream;

namespace v2_block_impl {

/// The 16 per-disk io locks, indexed by a segment's io id.
unfair_lock* get_io_locks();

class decompression_scratch;

/// The process-wide reader of version-2 segment files. Every segment file is
/// opened once, its footer read once; open streams are shared through a
/// bounded pool; blocks are read into pooled buffers and LZ4-decompressed
/// outside all locks. All members may be called from any thread.
class block_manager {
 public:
  static block_manager& get_instance();

  block_manager();
  ~block_manager();
  block_manager(const block_manager&) = delete;
  block_manager& operator=(const block_manager&) = delete;

  /// Opens column N of the segment file "file[:N]" (no suffix: column 0).
  /// Fails when the file cannot be opened or its footer is malformed; a
  /// failed open leaves nothing behind.
  column_locator open_column(std::string column_file);

  /// Undoes one open_column; the last close forgets the segment file.
  void close_column(column_locator loc);

  /// Number of columns that the footer of the column's segment file holds.
  size_t num_columns_in_segment(column_locator loc);

  /// Number of blocks of that column in its segment file.
  size_t num_blocks_in_column(column_locator loc);

  /// The manager's record of that block (valid while the column is open).
  block_info* get_block_info(block_locator loc);

  /// The block's bytes after decompression, or an empty pointer when the
  /// read failed. `ret_info`, when given, receives the block's record.
  std::shared_ptr<std::vector<char>> read_block(block_locator loc,
                                                block_info** ret_info = nullptr);

  /// Reads and decodes a typed block into `ret`. False (ret untouched) when
  /// the bytes cannot be read; false when decoding fails. `kind`, when
  /// given, receives the kind the block records (typed_decode).
  bool read_typed_block(block_locator loc, std::vector<flexible_type>& ret,
                        block_info** ret_info = nullptr, flex_type_enum* kind = nullptr);

  /// The block's bytes after decompression, in the caller's scratch storage
  /// (a block stored without compression is copied there), for decoding
  /// over time. False when the bytes cannot be read or do not decompress to
  /// the recorded size; `info` then may be unset.
  bool read_block_into(block_locator loc, decompression_scratch& scratch, const char*& bytes,
                       size_t& length, block_info*& info);
  /// The same, decompressing only a prefix that likely holds the block's
  /// rows before row_end (block-relative); the whole block when it is stored
  /// raw or the guess reaches its end.
  bool read_block_prefix_into(block_locator loc, uint64_t row_end, decompression_scratch& scratch,
                              const char*& bytes, size_t& length, block_info*& info);

  /// Reads a typed block and decodes only its rows [row_begin, row_end)
  /// (block-relative) into `ret`. Only the part of the block up to the
  /// window's last value is decompressed, read and checked when that part
  /// decodes; otherwise the whole block is, and refused as read_typed_block
  /// refuses it.
  bool read_typed_block_rows(block_locator loc, uint64_t row_begin, uint64_t row_end,
                             std::vector<flexible_type>& ret, flex_type_enum* kind = nullptr);

  /// Returns a buffer obtained from read_block to the pool.
  void release_buffer(std::shared_ptr<std::vector<char>>&& buf);

  // Introspection for tests and diagnostics.
  size_t num_open_segments();
  size_t num_pooled_handles();
  size_t open_column_count(size_t segment_id);
  /// Bytes of storage held by the pooled read buffers, idle ones included.
  size_t pooled_buffer_bytes();

  /// Read buffers that grew past this capacity are freed, not pooled.
  static constexpr size_t MAX_POOLED_BUFFER_BYTES = size_t(1) << 20;

 private:
  struct segment {
    std::mutex lock;
    std::string filename;
    uint64_t file_size = 0;
    int64_t io_id = -1;
    std::weak_ptr<general_ifstream> handle;
    bool inited = false;
    std::vector<std::vector<block_info>> blocks;
    std::atomic<uint64_t> open_columns{0};
  };

  using segment_map = std::map<size_t, std::shared_ptr<segment>>;

  /// The block's bytes as stored in the file (compressed or not).
  std::shared_ptr<std::vector<char>> read_stored_bytes(block_locator loc, block_info** ret_info);
  /// LZ4-decompresses stored bytes into out (block_size bytes); false unless
  /// exactly the recorded size comes out.
  static bool decompress(const block_info& info, const std::vector<char>& stored, char* out);
  bool read_and_decode(block_locator loc, uint64_t row_begin, uint64_t row_end,
                       std::vector<flexible_type>& ret, block_info** ret_info,
                       flex_type_enum* kind);
  std::shared_ptr<segment> get_segment(size_t segment_id);
  /// Gives a read buffer back to the pool, without its storage when large.
  void recycle_buffer(std::shared_ptr<std::vector<char>>&& buf);
  /// The entry of an open segment; an id that is not open fails a check and
  /// leaves the map as it was. Call with m_global_lock held.
  segment_map::iterator find_open_segment(size_t segment_id);
  void init_segment(const std::shared_ptr<segment>& seg);
  std::shared_ptr<general_ifstream> get_segment_file_handle(const std::shared_ptr<segment>& seg);
  std::shared_ptr<general_ifstream> get_new_file_handle(const std::string& filename);

  std::mutex m_global_lock;
  std::mutex m_handle_lock;
  size_t m_next_segment_id = 0;
  segment_map m_segments;
  std::map<std::string, size_t> m_file_to_segments;
  std::deque<std::shared_ptr<general_ifstream>> m_file_handle_pool;
  buffer_pool<std::vector<char>> m_buffer_pool;
};

}  // namespace v2_block_impl
}  // namespace orvane

#endif
