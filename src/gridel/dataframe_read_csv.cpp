// dataframe_t::read_csv: the whole file is read into memory as the text of
// its cells, column by column; then each column settles on one type and is
// turned into values, one column per task on the shared pool.

#include <gridel/dataframe.hpp>

#include <cctype>
#include <chrono>
#include <iostream>
#include <sstream>
#include <utility>

#include <boost/token_functions.hpp>

#include <fileio/general_fstream.hpp>
#include <fileio/sanitize_url.hpp>
#include <gridel/dataframe_csv_text.hpp>
#include <gridel/parse_flexible_type.hpp>
#include <gridel/unique_column_names.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>
#include <parallel/lambda_omp.hpp>

namespace orvane {

namespace {

using namespace dataframe_csv_impl;
using clock_type = std::chrono::steady_clock;

constexpr double PROGRESS_INTERVAL_SECONDS = 5.0;
// The clock is looked at once per this many rows.
constexpr size_t PROGRESS_CHECK_ROWS = 8192;

/// The cells of one column as read: their bytes back to back.
struct column_text {
  std::string bytes;
  std::vector<size_t> ends;

  void add(const char* begin, const char* end) {
    bytes.append(begin, end);
    ends.push_back(bytes.size());
  }
  size_t size() const { return ends.size(); }
  const char* cell_begin(size_t i) const { return bytes.data() + (i == 0 ? 0 : ends[i - 1]); }
  const char* cell_end(size_t i) const { return bytes.data() + ends[i]; }
};

/// Narrows [begin, end) to the text without white space (the C library's
/// space characters) around it.
void trim_space(const char*& begin, const char*& end) {
  while (begin != end && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
  while (end != begin && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
}

/// Turns a column's cells into values and returns the column's type.
/// Empty cells are undefined and do not take part in the choice. Any cell
/// that is not a number makes a string column, which keeps every cell's
/// text as written (trimmed of blanks and tabs); otherwise any float makes a
/// float column, else any integer an integer column. A column of only empty
/// cells is a string column.
flex_type_enum settle_column(const column_text& text, std::vector<flexible_type>& out) {
  const size_t n = text.size();
  out.clear();
  out.reserve(n);
  bool any_integer = false;
  bool any_float = false;
  bool any_string = false;
  for (size_t i = 0; i < n && !any_string; ++i) {
    cell_guess guess = guess_cell(text.cell_begin(i), text.cell_end(i));
    switch (guess.type) {
      case flex_type_enum::INTEGER:
        any_integer = true;
        out.push_back(std::move(guess.number));
        break;
      case flex_type_enum::FLOAT:
        any_float = true;
        out.push_back(std::move(guess.number));
        break;
      case flex_type_enum::STRING:
        any_string = true;
        break;
      default:
        out.push_back(FLEX_UNDEFINED);
        break;
    }
  }
  if (any_string || !(any_integer || any_float)) {
    out.clear();
    for (size_t i = 0; i < n; ++i) {
      const char* begin = text.cell_begin(i);
      const char* end = text.cell_end(i);
      trim_blanks(begin, end);
      if (begin == end) {
        out.push_back(FLEX_UNDEFINED);
      } else {
        out.push_back(flex_string(begin, end));
      }
    }
    return flex_type_enum::STRING;
  }
  if (any_float) {
    for (flexible_type& value : out) {
      if (value.get_type() == flex_type_enum::INTEGER) {
        value = static_cast<flex_float>(value.get<flex_int>());
      }
    }
    return flex_type_enum::FLOAT;
  }
  return flex_type_enum::INTEGER;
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

  general_ifstream in(path);
  if (in.fail()) THROW_LOGGED(std::string("Fail reading ") + shown_path);
  line_reader lines(in, shown_path);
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
  std::vector<column_text> columns(ncols);
  size_t nrows = 0;
  for (size_t j = 0; j < ncols; ++j) {
    const char* cell_begin = cells.text.data() + cells.cell_begin(j);
    const char* cell_end = cells.text.data() + cells.ends[j];
    trim_space(cell_begin, cell_end);
    if (use_header) {
      column_names[j].assign(cell_begin, cell_end);
    } else {
      column_names[j] = "X" + std::to_string(j + 1);
      columns[j].add(cell_begin, cell_end);
    }
  }
  if (use_header) {
    column_names = make_unique_column_names(std::move(column_names));
  } else {
    nrows = 1;
  }

  auto last_progress = clock_type::now();
  while (lines.next(begin, end)) {
    ++line_number;
    if (begin == end) continue;
    split_or_explain(begin, end, delimiter, cells, line_number, shown_path);
    if (cells.size() != ncols) {
      std::cerr << "ignore line: " << std::string(begin, end)
                << ". Unexpected number of columns.\n";
      continue;
    }
    for (size_t j = 0; j < ncols; ++j) {
      const char* text = cells.text.data();
      columns[j].add(text + cells.cell_begin(j), text + cells.ends[j]);
    }
    ++nrows;
    if (nrows % PROGRESS_CHECK_ROWS == 0) {
      const auto now = clock_type::now();
      if (std::chrono::duration<double>(now - last_progress).count() > PROGRESS_INTERVAL_SECONDS) {
        LOG_STREAM(LOG_INFO) << nrows << " Lines read" << std::endl;
        last_progress = now;
      }
    }
  }
  LOG_STREAM(LOG_NOTICE) << "Finish parsing file. ncol = " << ncols << " nrow = " << nrows
                         << std::endl;
  in.close();
  if (nrows == 0) THROW_LOGGED(std::string("File ") + shown_path + " has no data.");

  std::vector<flex_type_enum> column_types(ncols);
  std::vector<std::vector<flexible_type>> column_values(ncols);
  parallel_for(0, ncols, [&](size_t j) {
    column_types[j] = settle_column(columns[j], column_values[j]);
    columns[j] = column_text();  // frees the text as soon as it is no longer needed
    const char* type_name = flex_type_enum_to_name(column_types[j]);
    std::ostringstream note;
    note << "column " << j << " is type " << type_name << "\n"
         << "cast column " << j << " to " << type_name << "\n";
    std::cerr << note.str();
  });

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
