// dataframe_t::read_csv: the whole file is read into memory as the text of
// its cells; then each column settles on one type and the cells are turned
// into values, by ranges of rows on the shared pool.

#include <gridel/dataframe/dataframe.hpp>

#include <cctype>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <utility>

#include <boost/token_functions.hpp>

#include <fileio/fs_utils.hpp>
#include <fileio/general_fstream.hpp>
#include <fileio/sanitize_url.hpp>
#include <gridel/csv/csv_input.hpp>
#include <gridel/csv/csv_printable.hpp>
#include <gridel/dataframe/dataframe_csv_text.hpp>
#include <gridel/csv/parse_flexible_type.hpp>
#include <gridel/tables/unique_column_names.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>
#include <parallel/lambda_omp.hpp>
#include <parallel/thread_pool.hpp>

namespace orvane {

namespace {

using namespace dataframe_csv_impl;
using clock_type = std::chrono::steady_clock;

constexpr double PROGRESS_INTERVAL_SECONDS = 5.0;
// The clock is looked at once per this many rows.
constexpr size_t PROGRESS_CHECK_ROWS = 8192;
// Rows read before the row count of the whole file is guessed.
constexpr size_t ROWS_BEFORE_RESERVING = 4096;
// Row ranges per pool worker when the cells are turned into values.
constexpr size_t CHUNKS_PER_WORKER = 4;
// Bytes the file is read in.
constexpr size_t DEFAULT_BLOCK_SIZE = 4 << 20;

/// The cells of every row as read, row after row: a row's cells lie back to
/// back in `bytes` from its start; cell_ends holds each cell's end relative
/// to its row's start.
class cell_store {
 public:
  explicit cell_store(size_t ncols) : ncols(ncols) {}

  void reserve_bytes(size_t n) { bytes.reserve(n); }

  /// Reserves room for the rows of a file of `file_bytes` bytes, guessed
  /// from the rows stored from its first `bytes_read` bytes.
  void reserve_rows_for(uint64_t bytes_read, uint64_t file_bytes) {
    if (bytes_read == 0 || rows() == 0 || file_bytes <= bytes_read) return;
    const double estimate = 1.1 * double(rows()) * double(file_bytes) / double(bytes_read);
    const size_t expected_rows = static_cast<size_t>(estimate) + 1;
    row_starts.reserve(expected_rows);
    cell_ends.reserve(expected_rows * ncols);
  }

  void add_row(const split_cells& cells, size_t line_number, const std::string& shown_path) {
    if (cells.text.size() > UINT32_MAX) {
      THROW_LOGGED(std::string("Line ") + std::to_string(line_number) + " of " + shown_path +
                   " is longer than 4 GiB");
    }
    row_starts.push_back(bytes.size());
    bytes += cells.text;
    for (size_t end : cells.ends) cell_ends.push_back(static_cast<uint32_t>(end));
  }

  size_t rows() const { return row_starts.size(); }

  void cell(size_t row, size_t column, const char*& begin, const char*& end) const {
    const char* row_text = bytes.data() + row_starts[row];
    const size_t k = row * ncols + column;
    begin = row_text + (column == 0 ? 0 : cell_ends[k - 1]);
    end = row_text + cell_ends[k];
  }

 private:
  size_t ncols;
  std::string bytes;
  std::vector<uint64_t> row_starts;
  std::vector<uint32_t> cell_ends;
};

/// Narrows [begin, end) to the text without white space (the C library's
/// space characters) around it.
void trim_space(const char*& begin, const char*& end) {
  while (begin != end && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
  while (end != begin && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
}

// What a range of a column's cells holds, as bits.
enum cell_kinds : uint8_t { HAS_INTEGER = 1, HAS_FLOAT = 2, HAS_STRING = 4 };

/// A column's type from what its cells hold. Empty cells do not take part.
/// Any cell that is not a number makes a string column; otherwise any float
/// makes a float column, else any integer an integer column. A column of
/// only empty cells is a string column.
flex_type_enum column_type_of(uint8_t kinds) {
  if (kinds & HAS_STRING) return flex_type_enum::STRING;
  if (kinds & HAS_FLOAT) return flex_type_enum::FLOAT;
  if (kinds & HAS_INTEGER) return flex_type_enum::INTEGER;
  return flex_type_enum::STRING;
}

/// Turns the stored cells into one vector of values per column and returns
/// the column types. Work is split by ranges of rows over the shared pool:
/// first every cell is guessed, then the columns' types are settled, then
/// the values of string and float columns are made. A string column keeps
/// every cell's text as written, trimmed of blanks and tabs; empty cells are
/// undefined in every column.
std::vector<flex_type_enum> settle_columns(const cell_store& store, size_t ncols,
                                           std::vector<std::vector<flexible_type>>& values) {
  const size_t nrows = store.rows();
  values.assign(ncols, std::vector<flexible_type>());
  parallel_for(0, ncols, [&](size_t j) { values[j].resize(nrows); });
  const size_t nchunks =
      std::max<size_t>(1, std::min(nrows, thread_pool::get_instance().size() * CHUNKS_PER_WORKER));
  auto chunk_begin = [&](size_t k) { return nrows * k / nchunks; };

  std::vector<uint8_t> kinds(nchunks * ncols, 0);
  parallel_for(0, nchunks, [&](size_t k) {
    uint8_t* chunk_kinds = &kinds[k * ncols];
    for (size_t row = chunk_begin(k); row < chunk_begin(k + 1); ++row) {
      for (size_t j = 0; j < ncols; ++j) {
        // Once a string is seen the numbers of this range no longer matter.
        if (chunk_kinds[j] & HAS_STRING) continue;
        const char* begin;
        const char* end;
        store.cell(row, j, begin, end);
        cell_guess guess = guess_cell(begin, end);
        switch (guess.type) {
          case flex_type_enum::INTEGER:
            chunk_kinds[j] |= HAS_INTEGER;
            values[j][row] = std::move(guess.number);
            break;
          case flex_type_enum::FLOAT:
            chunk_kinds[j] |= HAS_FLOAT;
            values[j][row] = std::move(guess.number);
            break;
          case flex_type_enum::STRING:
            chunk_kinds[j] |= HAS_STRING;
            break;
          default:
            values[j][row] = FLEX_UNDEFINED;
            break;
        }
      }
    }
  });

  std::vector<flex_type_enum> types(ncols);
  for (size_t j = 0; j < ncols; ++j) {
    uint8_t column_kinds = 0;
    for (size_t k = 0; k < nchunks; ++k) column_kinds |= kinds[k * ncols + j];
    types[j] = column_type_of(column_kinds);
  }

  parallel_for(0, nchunks, [&](size_t k) {
    for (size_t j = 0; j < ncols; ++j) {
      std::vector<flexible_type>& column = values[j];
      for (size_t row = chunk_begin(k); row < chunk_begin(k + 1); ++row) {
        if (types[j] == flex_type_enum::STRING) {
          const char* begin;
          const char* end;
          store.cell(row, j, begin, end);
          trim_blanks(begin, end);
          if (begin == end) {
            column[row] = FLEX_UNDEFINED;
          } else {
            column[row] = flex_string(begin, end);
          }
        } else if (types[j] == flex_type_enum::FLOAT &&
                   column[row].get_type() == flex_type_enum::INTEGER) {
          column[row] = static_cast<flex_float>(column[row].get<flex_int>());
        }
      }
    }
  });
  return types;
}

/// Splits a line; a malformed escape is reported with its place in the file.
void split_or_explain(const char* begin, const char* end, char delimiter, split_cells& cells,
                      size_t line_number, const std::string& shown_path) {
  try {
    split_line(begin, end, delimiter, cells);
  } catch (const boost::escaped_list_error& e) {
    const std::string message = std::string(e.what()) + " in line " +
                                std::to_string(line_number) + " of " + shown_path;
    LOG_STREAM(LOG_ERROR) << message << std::endl;
    throw boost::escaped_list_error(message);
  }
}

}  // namespace

void dataframe_t::read_csv(const std::string& path, char delimiter, bool use_header) {
  const std::string shown_path = sanitize_url(path);
  LOG_STREAM(LOG_NOTICE) << "Loading dataframe from " << shown_path << std::endl;
  const auto start_time = clock_type::now();

  // A directory opens like an empty file on some storage: it is no file to read.
  if (fileio::get_file_status(path) == fileio::file_status::DIRECTORY) {
    THROW_LOGGED(std::string("Fail reading ") + shown_path);
  }
  general_ifstream in(path);
  if (in.fail()) THROW_LOGGED(std::string("Fail reading ") + shown_path);
  skip_utf8_bom(in);
  line_reader lines(in, shown_path, DEFAULT_BLOCK_SIZE,
                    static_cast<size_t>(GRIDEL_CSV_PARSER_MAX_LINE_SIZE));
  split_cells cells;
  const char* begin = nullptr;
  const char* end = nullptr;
  size_t line_number = 0;

  // The first non-blank line: names, or the first row.
  bool found = false;
  while (!found && lines.next(begin, end)) {
    ++line_number;
    found = begin != end;
  }
  if (!found) {
    LOG_STREAM(LOG_WARNING) << "Ignore empty file " << shown_path << std::endl;
    clear();
    return;
  }
  split_or_explain(begin, end, delimiter, cells, line_number, shown_path);
  const size_t ncols = cells.size();
  std::vector<std::string> column_names(ncols);
  split_cells first_cells;
  for (size_t j = 0; j < ncols; ++j) {
    const char* cell_begin = cells.text.data() + cells.cell_begin(j);
    const char* cell_end = cells.text.data() + cells.ends[j];
    trim_space(cell_begin, cell_end);
    first_cells.text.append(cell_begin, cell_end);
    first_cells.ends.push_back(first_cells.text.size());
    column_names[j] = use_header ? first_cells.cell(j) : "X" + std::to_string(j + 1);
  }
  cell_store store(ncols);
  // The cells take at most the file's bytes: reserving them spares the
  // copies of a growing buffer (for compressed files it is a first guess).
  const uint64_t file_bytes = in.file_size();
  if (file_bytes != uint64_t(-1)) store.reserve_bytes(file_bytes);
  if (use_header) {
    column_names = make_unique_column_names(std::move(column_names));
  } else {
    store.add_row(first_cells, line_number, shown_path);
  }

  auto last_progress = clock_type::now();
  uint64_t bytes_read = 0;  // about: line ends count as one byte
  while (lines.next(begin, end)) {
    ++line_number;
    bytes_read += static_cast<uint64_t>(end - begin) + 1;
    if (begin == end) continue;
    split_or_explain(begin, end, delimiter, cells, line_number, shown_path);
    if (cells.size() != ncols) {
      std::cerr << "ignore line: "
                << printable_text(begin, static_cast<size_t>(end - begin), SHOWN_LINE_BYTES)
                << ". Unexpected number of columns.\n";
      continue;
    }
    store.add_row(cells, line_number, shown_path);
    const size_t nrows = store.rows();
    if (nrows == ROWS_BEFORE_RESERVING && file_bytes != uint64_t(-1)) {
      store.reserve_rows_for(bytes_read, file_bytes);
    }
    if (nrows % PROGRESS_CHECK_ROWS == 0) {
      const auto now = clock_type::now();
      if (std::chrono::duration<double>(now - last_progress).count() > PROGRESS_INTERVAL_SECONDS) {
        LOG_STREAM(LOG_INFO) << nrows << " Lines read" << std::endl;
        last_progress = now;
      }
    }
  }
  LOG_STREAM(LOG_NOTICE) << "Finish parsing file. ncol = " << ncols
                         << " nrow = " << store.rows() << std::endl;
  in.close();
  if (store.rows() == 0) THROW_LOGGED(std::string("File ") + shown_path + " has no data.");

  std::vector<std::vector<flexible_type>> column_values;
  const std::vector<flex_type_enum> column_types = settle_columns(store, ncols, column_values);
  std::ostringstream notes;
  for (size_t j = 0; j < ncols; ++j) {
    const char* type_name = flex_type_enum_to_name(column_types[j]);
    notes << "column " << j << " is type " << type_name << "\n"
          << "cast column " << j << " to " << type_name << "\n";
  }
  std::cerr << notes.str();

  clear();
  names = column_names;
  for (size_t j = 0; j < ncols; ++j) {
    types[column_names[j]] = column_types[j];
    values[column_names[j]] = std::move(column_values[j]);
  }

  std::ostringstream summary;
  summary << "Finish loading dataframe in "
          << std::chrono::duration<double>(clock_type::now() - start_time).count() << "secs \n";
  for (const auto& entry : types) {
    summary << entry.first << ":" << flex_type_enum_to_name(entry.second) << "\t";
  }
  LOG_STREAM(LOG_NOTICE) << summary.str() << std::endl;
}

}  // namespace orvane
