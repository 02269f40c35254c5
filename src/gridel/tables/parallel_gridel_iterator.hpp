#ifndef ORVANE_GRIDEL_PARALLEL_GRIDEL_ITERATOR_HPP
#define ORVANE_GRIDEL_PARALLEL_GRIDEL_ITERATOR_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <flexible_type/flexible_type.hpp>

namespace orvane {

class gridel;
template <typename T>
class vellis_reader;

/**
 * Shared set-up of a partitioned walk over a row range of one or more
 * tables: the range, and one column reader per column (all columns of the
 * first table, then of the second, ...). Iterators share the readers.
 */
class parallel_gridel_iterator_initializer {
 public:
  parallel_gridel_iterator_initializer(const std::vector<gridel>& tables,
                                       const uint64_t& first_row, const uint64_t& end_row);
  parallel_gridel_iterator_initializer(gridel table, const uint64_t& first_row,
                                       const uint64_t& end_row);

  /// Sets the range; an end at or past the row count (all ones included)
  /// becomes the row count. A first row at or past the end gives an empty
  /// range.
  void set_global_block(uint64_t first_row, uint64_t end_row);

  uint64_t first_row() const { return row_start; }
  uint64_t end_row() const { return row_end; }
  uint64_t range_length() const { return global_block_size; }
  uint64_t row_count() const { return num_rows; }
  size_t num_column_readers() const { return column_data.size(); }

 private:
  friend class parallel_gridel_iterator;
  void build(const std::vector<gridel>& tables, uint64_t first_row, uint64_t end_row);

  uint64_t row_start = 0;
  uint64_t row_end = uint64_t(-1);
  uint64_t global_block_size = 0;
  uint64_t num_rows = 0;
  std::vector<std::shared_ptr<vellis_reader<flexible_type>>> column_data;
  // The index file of the table each column reader belongs to (empty for a
  // table that has none), named when a column turns out shorter than it.
  std::vector<std::string> table_files;
};

/**
 * Walks partition thread_idx of num_threads of the set-up's range, one
 * block of decoded values per column at a time. Partition i covers rows
 * [first + floor(i*len/n), first + floor((i+1)*len/n)), so the partitions
 * taken in order see every row once and in order.
 *
 * Usage:
 *   parallel_gridel_iterator it(init, i, n);
 *   for (; !it.done(); ++it) { it.fill(row); ... }
 */
class parallel_gridel_iterator {
 public:
  parallel_gridel_iterator(const parallel_gridel_iterator_initializer& initializer,
                           size_t thread_idx, size_t num_threads);
  ~parallel_gridel_iterator();

  /// Reads the block starting at the current row into the value buffers.
  void load_current_block();

  /// The current row's values, one per column reader.
  void fill(std::vector<flexible_type>& row) const;

  /// One value of the current row.
  const flexible_type& value(size_t column) const {
    return buffers[column][current_idx - block_start_idx];
  }

  bool done() const { return current_idx == end_idx; }

  /// Advances one row, loading the next block when the current one is used up.
  parallel_gridel_iterator& operator++() {
    ++current_idx;
    if (current_idx != end_idx && current_idx == block_end_idx) load_current_block();
    return *this;
  }

  uint64_t row_index() const { return current_idx; }
  uint64_t slice_start() const { return start_idx; }
  uint64_t slice_end() const { return end_idx; }
  uint64_t block_start() const { return block_start_idx; }
  uint64_t block_end() const { return block_end_idx; }
  uint64_t block_size() const { return max_block_size; }

 private:
  // " (column file <c>, table file <t>)" for column reader k, each file
  // sanitised; a part without a file is left out.
  std::string files_of_column(size_t k) const;

  uint64_t current_idx = 0;
  uint64_t start_idx = 0;
  uint64_t end_idx = 0;
  uint64_t block_start_idx = 0;
  uint64_t block_end_idx = 0;
  uint64_t max_block_size = 0;
  std::vector<std::vector<flexible_type>> buffers;
  std::vector<std::shared_ptr<vellis_reader<flexible_type>>> column_data;
  std::vector<std::string> table_files;
};

}  // namespace orvane

#endif
