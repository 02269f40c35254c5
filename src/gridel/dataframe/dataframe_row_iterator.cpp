/*
 * Walks a frame cell by cell. begin copies the frame's names and types and keeps, for each column,
 * a pair of its current and end iterators. Each step moves the column index, and all column
 * iterators move together only when a row ends. idx counts cells from 0 to num_el = nrows * ncols
 * and alone decides equality, so move_to_end sets every counter to its limit.
 * parallel_dataframe_iterate builds one iterator per worker and skips it to the start of that
 * worker's rows.
 */
#include <gridel/dataframe/dataframe_row_iterator.hpp>

#include <logger/assertions.hpp>
#include <logger/logger.hpp>
#include <parallel/lambda_omp.hpp>
#include <util/tostr.hpp>

namespace orvane {

dataframe_row_iterator dataframe_row_iterator::begin(const dataframe_t& frame) {
  dataframe_row_iterator it;
  it.names = frame.names;
  it.types.reserve(frame.names.size());
  it.column_positions.reserve(frame.names.size());
  for (const std::string& name : frame.names) {
    it.types.push_back(frame.types.at(name));
    const std::vector<flexible_type>& column = frame.values.at(name);
    it.column_positions.emplace_back(column.begin(), column.end());
  }
  // A frame with no columns gets nrows 0, so its begin equals its end.
  it.nrows = it.column_positions.empty() ? 0 : frame.values.at(frame.names[0]).size();
  // Stepping a short column past its end would read outside it.
  for (size_t c = 0; c < it.names.size(); ++c) {
    const size_t length = frame.values.at(it.names[c]).size();
    if (length != it.nrows) {
      THROW_LOGGED(std::string("Dataframe column ") + it.names[c] + " has " + tostr(length) +
                   " values but column " + it.names[0] + " has " + tostr(it.nrows) + ".");
    }
  }
  it.ncols = it.names.size();
  it.num_el = it.nrows * it.ncols;
  return it;
}

dataframe_row_iterator dataframe_row_iterator::end(const dataframe_t& frame) {
  dataframe_row_iterator it = begin(frame);
  it.move_to_end();
  return it;
}

void dataframe_row_iterator::move_to_end() {
  current_column = ncols;
  current_row = nrows;
  idx = num_el;
  for (auto& position : column_positions) position.first = position.second;
}

void dataframe_row_iterator::skip_rows(size_t count) {
  // Comparing against nrows - current_row keeps current_row + count from overflowing. With nrows
  // 10 and current_row 3, a count of 6 moves to row 9 and a count of 7 gives the end.
  if (count < nrows - current_row) {
    current_row += count;
    idx += count * ncols;
    for (auto& position : column_positions) position.first += count;
  } else {
    move_to_end();
  }
}

dataframe_row_iterator& dataframe_row_iterator::operator++() {
  // At the end, ++ does nothing, so stepping the end iterator leaves it there.
  if (idx >= num_el) return *this;
  ++idx;
  if (++current_column < ncols) return *this;
  current_column = 0;
  ++current_row;
  for (auto& position : column_positions) ++position.first;
  // After the last row, move_to_end also sets current_column to ncols, so the iterator matches
  // end() in every field.
  if (current_row == nrows) move_to_end();
  return *this;
}

void parallel_dataframe_iterate(
    const dataframe_t& frame,
    const std::function<void(dataframe_row_iterator&, size_t, size_t)>& fn) {
  in_parallel([&](size_t i, size_t n) {
    dataframe_row_iterator it = dataframe_row_iterator::begin(frame);
    const size_t rows = frame.nrows();
    // Each share holds rows / n rows and the last share takes the remainder: 10 rows over 4
    // workers give [0,2), [2,4), [4,6) and [6,10).
    const size_t per = rows / n;
    it.skip_rows(per * i);
    fn(it, per * i, i + 1 == n ? rows : per * (i + 1));
  });
}

}  // namespace orvane
