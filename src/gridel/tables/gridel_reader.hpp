#ifndef ORVANE_GRIDEL_GRIDEL_READER_HPP
#define ORVANE_GRIDEL_GRIDEL_READER_HPP

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <gridel/blocks/buffer_pool.hpp>
#include <gridel/tables/gridel_index_file.hpp>
#include <gridel/tables/gridel_rows.hpp>
#include <gridel/columns/siterable.hpp>
#include <gridel/columns/vellis_reader.hpp>

namespace orvane {

class gridel;
class gridel_reader;

/**
 * Sequential row iterator over one segment of a gridel_reader. Dereference
 * gives the current row (one value per column, in column order), valid
 * until the next dereference or increment.
 */
class gridel_iterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = std::vector<flexible_type>;
  using difference_type = std::ptrdiff_t;
  using pointer = const std::vector<flexible_type>*;
  using reference = const std::vector<flexible_type>&;

  gridel_iterator() = default;
  gridel_iterator(const gridel_iterator&) = default;
  gridel_iterator(gridel_iterator&&) = default;
  gridel_iterator& operator=(const gridel_iterator&) = default;
  gridel_iterator& operator=(gridel_iterator&&) = default;

  const std::vector<flexible_type>& operator*() const;
  const std::vector<flexible_type>* operator->() const { return &(**this); }
  gridel_iterator& operator++();

  bool operator==(const gridel_iterator& other) const {
    return source == other.source && segmentid == other.segmentid && position == other.position;
  }
  bool operator!=(const gridel_iterator& other) const { return !(*this == other); }

 private:
  friend class gridel_reader;
  const std::vector<std::shared_ptr<vellis_reader<flexible_type>>>* source = nullptr;
  std::vector<vellis_iterator<flexible_type>> column_iterators;
  uint64_t segmentid = 0;
  uint64_t position = 0;
  uint64_t segment_length = 0;
  mutable std::vector<flexible_type> row;
};

/**
 * Reads a whole table, segment by segment, through one column reader per
 * column. Made by gridel::get_reader.
 */
class gridel_reader : public siterable<gridel_iterator> {
 public:
  using iterator = gridel_iterator;
  using value_type = std::vector<flexible_type>;

  gridel_reader();
  ~gridel_reader() override;
  gridel_reader(const gridel_reader&) = delete;
  gridel_reader& operator=(const gridel_reader&) = delete;

  /// Segments of the first column when num_segments is all ones, else
  /// num_segments segments of near-equal length (segment j holds rows
  /// [j*N/n, (j+1)*N/n)).
  void init(const gridel& table, size_t num_segments = size_t(-1));
  /// Segments of the given lengths, which must add up to the row count.
  void init(const gridel& table, const std::vector<size_t>& segment_lengths);

  uint64_t num_segments() const override { return m_num_segments; }
  uint64_t segment_length(uint64_t segment) const override;
  gridel_iterator begin(uint64_t segmentid) override;
  gridel_iterator end(uint64_t segmentid) override;
  /// Rows [row_start, row_end) of the table, one vector per row.
  uint64_t read_rows(uint64_t row_start, uint64_t row_end,
                     std::vector<std::vector<flexible_type>>& out_obj) override;
  /// The same rows into a block, as decoded columns.
  uint64_t read_rows(uint64_t row_start, uint64_t row_end, gridel_rows& out_obj);
  void reset_iterators() override;

  size_t num_columns() const { return column_data.size(); }
  uint64_t size() const { return index_info.nrows; }

 private:
  gridel_iterator make_iterator(uint64_t segmentid, bool at_begin);

  bool inited = false;
  gridel_index_file_information index_info;
  std::vector<std::shared_ptr<vellis_reader<flexible_type>>> column_data;
  buffer_pool<std::vector<flexible_type>> pool;
  uint64_t m_num_segments = 0;
};

}  // namespace orvane

#endif
