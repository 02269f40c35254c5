// Table reader: one column reader per column, presented as segments of rows.
#include <gridel/tables/gridel_reader.hpp>

#include <gridel/tables/gridel.hpp>
#include <gridel/columns/vellis.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace orvane {

// Fills the shared row buffer with the current value of each column iterator, in column order. The
// returned reference points at that buffer, so the next dereference overwrites it.
const std::vector<flexible_type>& gridel_iterator::operator*() const {
  const size_t ncolumns = column_iterators.size();
  row.resize(ncolumns);
  for (size_t i = 0; i < ncolumns; ++i) row[i] = *column_iterators[i];
  return row;
}

// Every column iterator moves forward together, so all columns stay on the same row.
gridel_iterator& gridel_iterator::operator++() {
  for (auto& it : column_iterators) ++it;
  // position stops at segment_length. An iterator moved past the last row still compares equal to
  // end(), whose position is segment_length.
  if (position < segment_length) ++position;
  return *this;
}

gridel_reader::gridel_reader() : pool(128) {}

gridel_reader::~gridel_reader() = default;

void gridel_reader::init(const gridel& table, size_t num_segments) {
  LOG_STREAM(LOG_DEBUG) << "Function entry" << std::endl;
  CHECK_MESSAGE(!inited, "Gridel reader already inited");
  index_info = table.index_info;
  // A table without columns gets zero segments and no column readers, so segment_length and the
  // iterators have no column to consult.
  if (table.num_columns() == 0) {
    m_num_segments = 0;
    inited = true;
    return;
  }
  // All ones asks for the first column's own segmentation. Its segment sizes go to every column
  // reader, so all columns split at the same rows. For example, sizes {3,5} put rows 0-2 in
  // segment 0 and rows 3-7 in segment 1 of each column.
  if (num_segments == size_t(-1)) {
    const index_file_information& first = table.select_column(0)->index_info;
    m_num_segments = first.nsegments;
    std::vector<uint64_t> lengths(first.segment_sizes.begin(), first.segment_sizes.end());
    for (size_t i = 0; i < table.num_columns(); ++i) {
      column_data.push_back(
          std::shared_ptr<vellis_reader<flexible_type>>(table.select_column(i)->get_reader(lengths)));
    }
  } else {
    // Otherwise each column reader divides its rows into num_segments by itself.
    m_num_segments = num_segments;
    for (size_t i = 0; i < table.num_columns(); ++i) {
      column_data.push_back(std::shared_ptr<vellis_reader<flexible_type>>(
          table.select_column(i)->get_reader(num_segments)));
    }
  }
  inited = true;
}

void gridel_reader::init(const gridel& table, const std::vector<size_t>& segment_lengths) {
  LOG_STREAM(LOG_DEBUG) << "Function entry" << std::endl;
  CHECK_MESSAGE(!inited, "Gridel reader already inited");
  index_info = table.index_info;
  size_t sum = 0;
  for (auto len : segment_lengths) sum += len;
  // The lengths must cover every row exactly. With 10 rows, {4,6} passes and {4,5} fails the
  // check.
  CHECK_EQ(sum, table.size());
  // Unlike the other init, the segment count is kept even when the table has no columns.
  m_num_segments = segment_lengths.size();
  if (table.num_columns() == 0) {
    inited = true;
    return;
  }
  std::vector<uint64_t> lengths(segment_lengths.begin(), segment_lengths.end());
  for (size_t i = 0; i < table.num_columns(); ++i) {
    column_data.push_back(
        std::shared_ptr<vellis_reader<flexible_type>>(table.select_column(i)->get_reader(lengths)));
  }
  inited = true;
}

uint64_t gridel_reader::segment_length(uint64_t segment) const {
  CHECK_LT(segment, num_segments());
  if (column_data.empty()) return 0;
  // The first column stands for all of them, since every column reader was built with the same
  // segmentation.
  return column_data[0]->segment_length(segment);
}

gridel_iterator gridel_reader::make_iterator(uint64_t segmentid, bool at_begin) {
  CHECK_LT(segmentid, num_segments());
  gridel_iterator it;
  it.source = &column_data;
  it.segmentid = segmentid;
  it.row.resize(column_data.size());
  it.column_iterators.reserve(column_data.size());
  for (auto& reader : column_data) {
    it.column_iterators.push_back(at_begin ? reader->begin(segmentid) : reader->end(segmentid));
  }
  // begin starts at position 0 and end at the segment's length. Equality compares only source,
  // segment and position, so a begin iterator incremented segment_length times equals end.
  it.segment_length = column_data.empty() ? 0 : column_data[0]->segment_length(segmentid);
  it.position = at_begin ? 0 : it.segment_length;
  return it;
}

gridel_iterator gridel_reader::begin(uint64_t segmentid) { return make_iterator(segmentid, true); }

gridel_iterator gridel_reader::end(uint64_t segmentid) { return make_iterator(segmentid, false); }

uint64_t gridel_reader::read_rows(uint64_t row_start, uint64_t row_end,
                                  std::vector<std::vector<flexible_type>>& out_obj) {
  // Without columns there is nothing to read: the result is empty.
  if (column_data.empty()) {
    out_obj.clear();
    return 0;
  }
  // The scratch buffer is borrowed from the pool for this call and handed back, cleared, once
  // every column has been copied.
  std::shared_ptr<std::vector<flexible_type>> scratch = pool.get_new_buffer();
  const size_t ncolumns = column_data.size();
  for (size_t i = 0; i < ncolumns; ++i) {
    auto& coldata = scratch;
    column_data[i]->read_rows(row_start, row_end, *coldata);
    // The first column's row count sizes the output. Each later column must give the same count or
    // the check fails.
    if (i == 0) {
      out_obj.resize(coldata->size());
      for (auto& row : out_obj) row.resize(ncolumns);
    }
    CHECK_EQ(out_obj.size(), coldata->size());
    // Values are moved out of the scratch buffer into slot i of each row.
    for (size_t r = 0; r < coldata->size(); ++r) out_obj[r][i] = std::move((*coldata)[r]);
  }
  scratch->clear();
  pool.release_buffer(std::move(scratch));
  return out_obj.size();
}

uint64_t gridel_reader::read_rows(uint64_t row_start, uint64_t row_end, gridel_rows& out_obj) {
  std::vector<std::vector<flexible_type>> columns_out;
  // Reusing the vectors already held by the block keeps their storage from call to call.
  if (out_obj.contents() == gridel_rows::DECODED_COLUMNS) {
    columns_out = std::move(out_obj.get_decoded_columns());
  }
  columns_out.resize(column_data.size());
  uint64_t count = 0;
  for (size_t i = 0; i < column_data.size(); ++i) {
    // Every column reads the same row range, so the count kept is that of the last column. With no
    // columns it stays 0.
    count = column_data[i]->read_rows(row_start, row_end, columns_out[i]);
  }
  out_obj.init_as_decoded_columns(std::move(columns_out));
  return count;
}

void gridel_reader::reset_iterators() {
  // The reset is passed on to every column reader.
  for (auto& reader : column_data) reader->reset_iterators();
}

}  // namespace orvane
