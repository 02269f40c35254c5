#ifndef ORVANE_TESTS_GRIDEL_CSV_IMPORT_TEST_UTIL_HPP
#define ORVANE_TESTS_GRIDEL_CSV_IMPORT_TEST_UTIL_HPP

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <gridel/csv/csv_import.hpp>
#include <gridel/csv/csv_line_tokenizer.hpp>
#include <gridel/tables/gridel.hpp>
#include <gridel/tables/gridel_reader.hpp>
#include <gridel/columns/vellis.hpp>

namespace csv_import_tests {

using row_list = std::vector<std::vector<orvane::flexible_type>>;

/// A pool of this many workers for the life of the guard (parse tasks are
/// one fewer), and the previous size afterwards.
class pool_size_guard {
 public:
  explicit pool_size_guard(size_t workers);
  ~pool_size_guard();

 private:
  size_t previous;
};

/// A read size per pass (and a line size limit) for the life of the guard.
class pass_size_guard {
 public:
  explicit pass_size_guard(int64_t read_size, int64_t max_line_size = 64 * 1024 * 1024);
  ~pass_size_guard();

 private:
  int64_t previous_read;
  int64_t previous_max_line;
};

/// The default dialect, initialised.
orvane::csv_line_tokenizer default_tokenizer();

struct import_options {
  bool has_header = true;
  bool skip_bad_lines = false;
  bool collect_bad_lines = false;
  std::map<std::string, orvane::flex_type_enum> hints;
  uint64_t row_limit = 0;
  char delimiter = ',';
};

/// Default options with every column of the given kind.
import_options all_columns_of(orvane::flex_type_enum kind);

/// Imports url into a new table with these options.
struct import_result {
  orvane::gridel table;
  orvane::csv_errors_map errors;
};
import_result import_csv(const std::string& url, const import_options& options = {});

row_list all_rows(const orvane::gridel& table);
std::vector<std::string> column_values_as_text(const orvane::vellis<orvane::flexible_type>& column);

/// Rows of integers i, i * 10 and the text "s<i>", as CSV lines with a header.
std::string numbered_csv(size_t first, size_t count, const std::string& line_end = "\n");
/// The same rows as values, and the hints that import numbered_csv's columns
/// as integer, integer, string.
row_list numbered_rows(size_t first, size_t count);
extern const std::map<std::string, orvane::flex_type_enum> INT_INT_STRING;

}  // namespace csv_import_tests

#endif
