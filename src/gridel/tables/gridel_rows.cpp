#include <gridel/tables/gridel_rows.hpp>

#include <algorithm>
#include <limits>
#include <utility>

#include <logger/assertions.hpp>

namespace orvane {

namespace {
// A layout outside the enum is a fault: fail before the payload is touched.
void check_known_contents(gridel_rows::block_contents contents) {
  switch (contents) {
    case gridel_rows::NONE:
    case gridel_rows::DECODED_ROWS:
    case gridel_rows::DECODED_COLUMN:
    case gridel_rows::DECODED_COLUMNS:
      break;
    default:
      CHECK_MESSAGE(false, "Unreachable code reached");
  }
}
}  // namespace

void gridel_rows::free_payload() {
  std::vector<std::vector<flexible_type>>().swap(m_nested);
  std::vector<flexible_type>().swap(m_column);
}

void gridel_rows::init_as_decoded_rows(std::vector<std::vector<flexible_type>> rows) {
  free_payload();
  m_nested = std::move(rows);
  m_contents = DECODED_ROWS;
  m_num_rows = m_nested.size();
  m_num_columns = m_nested.empty() ? std::numeric_limits<uint64_t>::max() : m_nested[0].size();
}

void gridel_rows::init_as_decoded_column(std::vector<flexible_type> column) {
  free_payload();
  m_column = std::move(column);
  m_contents = DECODED_COLUMN;
  m_num_rows = m_column.size();
  m_num_columns = 1;
}

void gridel_rows::init_as_decoded_columns(std::vector<std::vector<flexible_type>> columns) {
  free_payload();
  m_nested = std::move(columns);
  m_contents = DECODED_COLUMNS;
  m_num_rows = m_nested.empty() ? 0 : m_nested[0].size();
  m_num_columns = m_nested.size();
}

void gridel_rows::initialize(block_contents contents) {
  check_known_contents(contents);
  free_payload();
  m_contents = contents;
  // An empty payload holds no rows; keeping the counts in step means a
  // cursor never walks rows that are gone.
  m_num_rows = 0;
  m_num_columns = (contents == DECODED_COLUMN) ? 1 : 0;
}

void gridel_rows::reset() {
  check_known_contents(m_contents);
  free_payload();
  m_contents = NONE;
  m_num_rows = 0;
  m_num_columns = 0;
}

gridel_rows_range gridel_rows::get_range() { return gridel_rows_range(this); }

gridel_rows_range::gridel_rows_range(gridel_rows* source) : m_source(source) {
  // A rows block without rows has no row width; its cursor starts exhausted.
  uint64_t width = (source->num_rows() == 0) ? 0 : source->num_columns();
  m_row.resize(width);
  fetch_next_value(0);
}

bool gridel_rows_range::fetch_next_value(uint64_t skip) {
  // Row numbers are signed 32-bit; larger blocks are beyond the cursor.
  const int64_t num_rows = std::min<uint64_t>(m_source->num_rows(),
                                              std::numeric_limits<int32_t>::max());
  if (m_index >= num_rows) return false;
  const uint64_t remaining = static_cast<uint64_t>(num_rows - m_index);
  if (skip >= remaining - 1) {
    m_index = static_cast<int32_t>(num_rows);
    return false;
  }
  m_index = static_cast<int32_t>(m_index + static_cast<int64_t>(skip) + 1);
  const size_t idx = static_cast<size_t>(m_index);
  switch (m_source->contents()) {
    case gridel_rows::DECODED_ROWS: {
      const auto& rows = m_source->get_decoded_rows();
      // Rows shorter than the first one leave the rest of the row as it was.
      const size_t width = std::min(m_row.size(), rows[idx].size());
      for (size_t i = 0; i < width; ++i) m_row[i] = rows[idx][i];
      break;
    }
    case gridel_rows::DECODED_COLUMN:
      m_row[0] = m_source->get_decoded_column()[idx];
      break;
    case gridel_rows::DECODED_COLUMNS: {
      const auto& columns = m_source->get_decoded_columns();
      for (size_t i = 0; i < m_row.size(); ++i) {
        if (idx < columns[i].size()) m_row[i] = columns[i][idx];
      }
      break;
    }
    case gridel_rows::NONE:
      break;
    default:
      CHECK_MESSAGE(false, "Unreachable code reached");
  }
  return true;
}

}  // namespace orvane
