/*
 * Test helpers for CSV import. Two RAII guards change the shared thread pool size and the global
 * parser read and max-line sizes, then put the earlier values back when destroyed. Other helpers
 * build tokenizers and type-hint options, and `import_csv` runs `init_from_csvs`, keeping the
 * loaded table together with its returned errors. The rest read back every row or one column as
 * text, and generate a numbered three-column CSV along with the rows it should parse into.
 */
#include "gridel/csv_import/csv_import_test_util.hpp"

#include <gridel/tables/gridel_constants.hpp>
#include <gridel/csv/parallel_csv_parser.hpp>
#include <gridel/columns/vellis_reader.hpp>
#include <parallel/thread_pool.hpp>

namespace csv_import_tests {

// The current size is captured in the initializer before `resize`, so the destructor restores
// whatever size was in effect when the guard was built.
pool_size_guard::pool_size_guard(size_t workers)
    : previous(orvane::thread_pool::get_instance().size()) {
  orvane::thread_pool::get_instance().resize(workers);
}

pool_size_guard::~pool_size_guard() { orvane::thread_pool::get_instance().resize(previous); }

// Both constants are globals, so every parse run while this guard lives uses the new sizes.
pass_size_guard::pass_size_guard(int64_t read_size, int64_t max_line_size)
    : previous_read(orvane::GRIDEL_CSV_PARSER_READ_SIZE),
      previous_max_line(orvane::GRIDEL_CSV_PARSER_MAX_LINE_SIZE) {
  orvane::GRIDEL_CSV_PARSER_READ_SIZE = read_size;
  orvane::GRIDEL_CSV_PARSER_MAX_LINE_SIZE = max_line_size;
}

pass_size_guard::~pass_size_guard() {
  orvane::GRIDEL_CSV_PARSER_READ_SIZE = previous_read;
  orvane::GRIDEL_CSV_PARSER_MAX_LINE_SIZE = previous_max_line;
}

orvane::csv_line_tokenizer default_tokenizer() {
  orvane::csv_line_tokenizer tokenizer;
  tokenizer.init();
  return tokenizer;
}

import_options all_columns_of(orvane::flex_type_enum kind) {
  import_options options;
  options.hints = {{"__all_columns__", kind}};
  return options;
}

import_result import_csv(const std::string& url, const import_options& options) {
  orvane::csv_line_tokenizer tokenizer;
  // The tokenizer is built like `default_tokenizer`, except that the options' delimiter is set
  // before `init()` runs.
  tokenizer.delimiter = options.delimiter;
  tokenizer.init();
  import_result result;
  result.errors = result.table.init_from_csvs(url, tokenizer, options.has_header,
                                              options.skip_bad_lines, options.collect_bad_lines,
                                              options.hints, options.row_limit);
  return result;
}

row_list all_rows(const orvane::gridel& table) {
  row_list rows;
  // An empty table returns an empty list without asking for a reader.
  if (table.size() > 0) table.get_reader()->read_rows(0, table.size(), rows);
  return rows;
}

std::vector<std::string> column_values_as_text(const orvane::vellis<orvane::flexible_type>& column) {
  std::vector<orvane::flexible_type> values;
  column.get_reader()->read_rows(0, column.size(), values);
  std::vector<std::string> texts;
  for (const auto& v : values) texts.push_back(v.to<std::string>());
  return texts;
}

// For example, `numbered_csv(3, 2, "\n")` yields "i,j,s\n3,30,s3\n4,40,s4\n".
std::string numbered_csv(size_t first, size_t count, const std::string& line_end) {
  std::string text = "i,j,s" + line_end;
  for (size_t i = first; i < first + count; ++i) {
    text += std::to_string(i) + "," + std::to_string(i * 10) + ",s" + std::to_string(i) + line_end;
  }
  return text;
}

// Produces the same rows as `numbered_csv`, without its header, as integer, integer and string
// values.
row_list numbered_rows(size_t first, size_t count) {
  row_list rows;
  for (size_t i = first; i < first + count; ++i) {
    rows.push_back({orvane::flexible_type(static_cast<int64_t>(i)),
                    orvane::flexible_type(static_cast<int64_t>(i * 10)),
                    orvane::flexible_type("s" + std::to_string(i))});
  }
  return rows;
}

// Only `i` and `j` get hints; `s` has no entry.
const std::map<std::string, orvane::flex_type_enum> INT_INT_STRING = {
    {"i", orvane::flex_type_enum::INTEGER}, {"j", orvane::flex_type_enum::INTEGER}};

}  // namespace csv_import_tests
