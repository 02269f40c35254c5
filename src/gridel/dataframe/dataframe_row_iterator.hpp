#ifndef ORVANE_GRIDEL_DATAFRAME_ROW_ITERATOR_HPP
#define ORVANE_GRIDEL_DATAFRAME_ROW_ITERATOR_HPP

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gridel/dataframe/dataframe.hpp>

namespace orvane {

/**
 * Walks a frame cell by cell in row order: every column of row 0 in column
 * order, then row 1, and so on. Valid only while the frame is not changed.
 *
 *   for (auto it = dataframe_row_iterator::begin(f); it != end; ++it)
 *     use(it.row(), it.column(), *it);
 */
class dataframe_row_iterator {
 public:
  using column_iterator = std::vector<flexible_type>::const_iterator;

  /// At the first cell. Fails with std::out_of_range when a name lacks a
  /// type or a value vector, and refuses columns of unequal length.
  static dataframe_row_iterator begin(const dataframe_t& frame);
  /// Past the last cell.
  static dataframe_row_iterator end(const dataframe_t& frame);

  /// Moves `count` rows ahead, keeping the column; at or past the last row
  /// it becomes the end iterator.
  void skip_rows(size_t count);
  /// Next cell (the first cell of the next row after the last column).
  dataframe_row_iterator& operator++();
  /// The current cell.
  const flexible_type& operator*() const { return *column_positions[current_column].first; }
  const flexible_type* operator->() const { return &**this; }
  /// Iterators of one frame compare by their cell.
  bool operator==(const dataframe_row_iterator& other) const { return idx == other.idx; }
  bool operator!=(const dataframe_row_iterator& other) const { return idx != other.idx; }

  size_t row() const { return current_row; }
  size_t column() const { return current_column; }
  size_t cell_index() const { return idx; }
  size_t num_rows() const { return nrows; }
  size_t num_columns() const { return ncols; }
  const std::vector<std::string>& column_names() const { return names; }
  const std::vector<flex_type_enum>& column_types() const { return types; }

 private:
  void move_to_end();

  std::vector<std::string> names;
  std::vector<flex_type_enum> types;
  std::vector<std::pair<column_iterator, column_iterator>> column_positions;
  size_t nrows = 0;
  size_t ncols = 0;
  size_t current_column = 0;
  size_t current_row = 0;
  size_t num_el = 0;
  size_t idx = 0;
};

/// Calls fn(iterator, first row, end row) once per worker of the shared
/// pool, on that worker, each with its share of the rows (the last share
/// takes the rest); the iterator stands at the first row of the share.
/// Runs fn(iterator, 0, rows) on the calling thread when that thread is a
/// pool worker or the pool has fewer than two workers. The first error of
/// any call reaches the caller after all calls have ended.
void parallel_dataframe_iterate(
    const dataframe_t& frame,
    const std::function<void(dataframe_row_iterator&, size_t, size_t)>& fn);

}  // namespace orvane

#endif
