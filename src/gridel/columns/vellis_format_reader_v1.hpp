#ifndef ORVANE_GRIDEL_VELLIS_FORMAT_READER_V1_HPP
#define ORVANE_GRIDEL_VELLIS_FORMAT_READER_V1_HPP

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <gridel/blocks/v1_block_impl.hpp>
#include <gridel/columns/vellis_format_reader.hpp>
#include <gridel/columns/vellis_index_file.hpp>

namespace orvane {

template <typename T>
class vellis_format_reader_v1;

/**
 * Reader of a column stored in the version-1 format, whose blocks hold
 * serialised values one after another. Whole blocks are kept as bytes and
 * decoded on demand; byte positions inside a block are remembered so that a
 * read continuing where the last one stopped does not decode the block's
 * start again. A block leaves the cache once a read reaches its end; the
 * cache is trimmed to 512 blocks, least recently used first.
 *
 * read_rows may be called from several threads at once; open and close may not.
 */
template <>
class vellis_format_reader_v1<flexible_type> : public vellis_format_reader<flexible_type> {
 public:
  using value_type = flexible_type;
  using vellis_format_reader<flexible_type>::read_rows;

  /// Blocks kept cached beyond the moment of a large batch.
  static constexpr size_t MAX_CACHED_BLOCKS = 512;

  vellis_format_reader_v1();
  ~vellis_format_reader_v1() override;
  vellis_format_reader_v1(const vellis_format_reader_v1&) = delete;
  vellis_format_reader_v1& operator=(const vellis_format_reader_v1&) = delete;

  void open(index_file_information index) override;
  void open(std::string index_file) override;
  void close() override;
  uint64_t num_segments() const override;
  uint64_t segment_size(uint64_t segmentid) const override;
  uint64_t read_rows(uint64_t row_start, uint64_t row_end,
                     std::vector<flexible_type>& out) override;
  std::string get_index_file() const override;
  const index_file_information& get_index_info() const override;

  /// Number of blocks held in the cache (for tests).
  size_t num_cached_blocks();

 private:
  using block_address = v1_block_impl::block_id;

  struct block_cache_data {
    std::mutex lock;
    std::vector<char> buffer;
    /// Row number (over the whole column) -> byte position of its value.
    std::map<uint64_t, size_t> row_to_offset;
    double last_access = 0;
  };

  /// Checks the record and starts reading the column it describes.
  void open_record(index_file_information index);
  void cache_rows(uint64_t row_start, uint64_t row_end);
  std::vector<std::shared_ptr<block_cache_data>> cache_blocks(
      const std::vector<block_address>& blocks);
  std::shared_ptr<block_cache_data> fetch_block(block_address block);
  uint64_t add_rows_from_block(uint64_t row, uint64_t row_end, std::vector<flexible_type>& out);
  double seconds_since_start() const;

  bool array_open = false;
  std::string opened_index_file;
  index_file_information index_info;
  // The kind the column index names. Version-1 blocks record no kind, so
  // every value read is compared with it.
  flex_type_enum column_kind = flex_type_enum::UNDEFINED;
  v1_block_impl::block_reader reader;
  std::mutex cache_lock;
  std::map<block_address, std::shared_ptr<block_cache_data>> block_cache;
  std::chrono::steady_clock::time_point cache_timer;
};

}  // namespace orvane

#endif
