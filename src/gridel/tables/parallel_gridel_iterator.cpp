// Partitioned row iteration over a row range of one or more tables.
#include <gridel/tables/parallel_gridel_iterator.hpp>

#include <algorithm>

#include <boost/algorithm/string/join.hpp>

#include <fileio/sanitize_url.hpp>
#include <gridel/tables/gridel.hpp>
#include <gridel/tables/gridel_config.hpp>
#include <gridel/columns/vellis.hpp>
#include <gridel/columns/vellis_reader.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace orvane {

parallel_gridel_iterator_initializer::parallel_gridel_iterator_initializer(
    const std::vector<gridel>& tables, const uint64_t& first_row, const uint64_t& end_row) {
  build(tables, first_row, end_row);
}

parallel_gridel_iterator_initializer::parallel_gridel_iterator_initializer(
    gridel table, const uint64_t& first_row, const uint64_t& end_row) {
  std::vector<gridel> tables;
  tables.push_back(table);
  build(tables, first_row, end_row);
}

void parallel_gridel_iterator_initializer::build(const std::vector<gridel>& tables,
                                                 uint64_t first_row, uint64_t end_row) {
  row_start = 0;
  row_end = uint64_t(-1);
  column_data.clear();
  table_files.clear();
  // The row count comes from the first table, and every other table must match it (checked at 44);
  // no tables gives zero rows.
  num_rows = tables.empty() ? 0 : tables[0].size();
  const uint64_t sf_size = num_rows;
  for (const gridel& sf : tables) {
    for (size_t j = 0; j < sf.num_columns(); ++j) {
      // The readers are held by shared_ptr so that every iterator built from this initializer
      // reads through the same reader objects.
      column_data.push_back(
          std::shared_ptr<vellis_reader<flexible_type>>(sf.select_column(j)->get_reader()));
      // One entry is pushed per column, so table_files stays index-aligned with column_data.
      table_files.push_back(sf.get_index_info().file_name);
      CHECK_EQ(sf.size(), sf_size);
    }
  }
  // This must run after the readers are gathered, since it sets the read window on each of them.
  set_global_block(first_row, end_row);
}

void parallel_gridel_iterator_initializer::set_global_block(uint64_t first_row, uint64_t end_row) {
  row_start = first_row;
  // The end is clamped to the row count: with 100 rows, 150 or uint64_t(-1) both become 100.
  if (end_row == uint64_t(-1) || end_row >= num_rows) end_row = num_rows;
  row_end = end_row;
  // A range that starts at or past its end is empty, not a wrapped length.
  global_block_size = first_row < end_row ? end_row - first_row : 0;
  // A short range then decodes only its own rows of the blocks it touches.
  for (auto& reader : column_data) reader->set_read_window(row_start, row_start + global_block_size);
}

parallel_gridel_iterator::parallel_gridel_iterator(
    const parallel_gridel_iterator_initializer& initializer, size_t thread_idx,
    size_t num_threads) {
  CHECK_GT(num_threads, size_t(0));
  CHECK_LT(thread_idx, num_threads);
  const uint64_t first = initializer.row_start;
  // With first 10, len 10 and 3 threads, thread 0 gets [10,13), thread 1 gets [13,16) and thread 2
  // gets [16,20).
  const unsigned __int128 len = initializer.global_block_size;
  // 128-bit products: i * len cannot overflow, and the bounds stay inside
  // [first, first + len].
  start_idx = first + static_cast<uint64_t>(len * thread_idx / num_threads);
  end_idx = first + static_cast<uint64_t>(len * (thread_idx + 1) / num_threads);

  const int64_t batch = gridel_config::GRIDEL_READ_BATCH_SIZE;
  // A batch size of zero or less is read as one row per block.
  const uint64_t batch_rows = batch > 0 ? static_cast<uint64_t>(batch) : 1;
  // This is capped at the slice length, so an empty slice gives 0.
  max_block_size = std::min<uint64_t>(batch_rows, end_idx - start_idx);

  column_data = initializer.column_data;
  table_files = initializer.table_files;
  buffers.resize(column_data.size());
  for (auto& buffer : buffers) buffer.reserve(max_block_size);

  // With every index at start_idx, load_current_block reads the slice's first block.
  current_idx = block_start_idx = block_end_idx = start_idx;
  load_current_block();
}

parallel_gridel_iterator::~parallel_gridel_iterator() = default;

std::string parallel_gridel_iterator::files_of_column(size_t k) const {
  std::vector<std::string> shown;
  const std::string& column_file = column_data[k]->get_index_info().index_file;
  if (!column_file.empty()) shown.push_back("column file " + sanitize_url(column_file));
  // The bound check keeps a reader without a table entry to its column file alone.
  if (k < table_files.size() && !table_files[k].empty()) {
    shown.push_back("table file " + sanitize_url(table_files[k]));
  }
  if (shown.empty()) return std::string();
  return " (" + boost::algorithm::join(shown, ", ") + ")";
}

void parallel_gridel_iterator::load_current_block() {
  block_start_idx = current_idx;
  // Written as a difference so that current_idx + max_block_size is formed only when it stays
  // below end_idx. With current 13, end 16 and max 2, the end is 15.
  block_end_idx = (end_idx - current_idx > max_block_size) ? current_idx + max_block_size : end_idx;
  const uint64_t wanted = block_end_idx - block_start_idx;
  // This happens only for an empty slice, where done() already holds; buffers are emptied and
  // nothing is read.
  if (wanted == 0) {
    for (auto& buffer : buffers) buffer.clear();
    return;
  }
  for (size_t k = 0; k < column_data.size(); ++k) {
    column_data[k]->read_rows(block_start_idx, block_end_idx, buffers[k]);
    // The table's row count comes from its index file; a column holding
    // fewer rows must stop the walk, not let fill read past the buffer.
    if (buffers[k].size() != wanted) {
      THROW_LOGGED(std::string("Column ") + std::to_string(k) + " returned " +
                   std::to_string(buffers[k].size()) + " values for rows [" +
                   std::to_string(block_start_idx) + ", " + std::to_string(block_end_idx) +
                   "): it holds fewer rows than the table" + files_of_column(k));
    }
  }
}

void parallel_gridel_iterator::fill(std::vector<flexible_type>& row) const {
  // Callers must not call fill once done() holds, since the current row must lie inside the loaded
  // block.
  CHECK_LT(current_idx, block_end_idx);
  // With block [13,15) and current row 14, every column's value is taken from index 1.
  const uint64_t offset = current_idx - block_start_idx;
  row.resize(buffers.size());
  for (size_t k = 0; k < buffers.size(); ++k) row[k] = buffers[k][offset];
}

}  // namespace orvane
