// Writing the passes of a CSV import column by column on the pool: the table
// does not depend on the pool size, and a table column that would refuse
// the parsed values still gets whole rows only.
#include <gridel/csv/csv_import.hpp>

#include <gtest/gtest.h>

#include <gridel/tables/gridel_constants.hpp>

#include "common/table_fixtures.hpp"
#include "gridel/csv_import/csv_import_test_util.hpp"
#include "gridel/tables/table_test_util.hpp"

using orvane::flex_dict;
using orvane::flex_list;
using orvane::flex_type_enum;
using orvane::flex_vec;
using orvane::flexible_type;
using orvane::gridel;
using namespace csv_import_tests;
using table_tests::thrown_text;
using table_tests::write_file;

namespace {

const auto INT = flex_type_enum::INTEGER;
const auto FLT = flex_type_enum::FLOAT;
const auto STR = flex_type_enum::STRING;
const auto VEC = flex_type_enum::VECTOR;
const auto LST = flex_type_enum::LIST;
const auto DCT = flex_type_enum::DICT;

// One column of every kind the import parses; empty fields of the typed
// columns give undefined values, and every 97th line is bad (an integer
// field that is not one). Returns the text and the expected rows.
std::pair<std::string, row_list> every_kind_csv(size_t lines, std::vector<std::string>* bad) {
  std::string text = "i,f,s,v,l,d\n";
  row_list rows;
  for (size_t n = 0; n < lines; ++n) {
    const int64_t k = static_cast<int64_t>(n);
    if (n % 97 == 50) {
      const std::string line = "x" + std::to_string(n) + ",1.5,bad,[1],[1],{\"a\":1}";
      text += line + "\n";
      bad->push_back(line);
      continue;
    }
    const bool empty_int = n % 17 == 3;
    const bool empty_float = n % 19 == 4;
    // An empty field of a string column is the empty string.
    const std::string s = n % 23 == 5 ? "" : "w, " + std::to_string(n);
    text += (empty_int ? "" : std::to_string(k)) + "," +
            (empty_float ? "" : std::to_string(k) + ".25") + "," +
            (s.empty() ? "" : "\"" + s + "\"") + ",[" +
            std::to_string(k) + " 0.5],[" + std::to_string(k) + ",\"t\"],{\"k\":" +
            std::to_string(k) + "}\n";
    rows.push_back({empty_int ? flexible_type(flex_type_enum::UNDEFINED) : flexible_type(k),
                    empty_float ? flexible_type(flex_type_enum::UNDEFINED)
                                : flexible_type(static_cast<double>(k) + 0.25),
                    flexible_type(s), flexible_type(flex_vec{static_cast<double>(k), 0.5}),
                    flexible_type(flex_list{flexible_type(k), flexible_type("t")}),
                    flexible_type(flex_dict{{flexible_type("k"), flexible_type(k)}})});
  }
  return {text, rows};
}

const std::map<std::string, flex_type_enum> EVERY_KIND_HINTS = {
    {"i", INT}, {"f", FLT}, {"s", STR}, {"v", VEC}, {"l", LST}, {"d", DCT}};

// Cells equal in kind and value (== alone takes 1 and 1.0 as equal).
::testing::AssertionResult same_cells(const std::vector<std::vector<flexible_type>>& a,
                                      const std::vector<std::vector<flexible_type>>& b) {
  if (a.size() != b.size()) {
    return ::testing::AssertionFailure() << a.size() << " vs " << b.size() << " lines";
  }
  for (size_t n = 0; n < a.size(); ++n) {
    if (a[n].size() != b[n].size()) return ::testing::AssertionFailure() << "width at " << n;
    for (size_t k = 0; k < a[n].size(); ++k) {
      if (a[n][k].get_type() != b[n][k].get_type() || !(a[n][k] == b[n][k])) {
        return ::testing::AssertionFailure()
               << "line " << n << ", cell " << k << ": " << a[n][k] << " vs " << b[n][k];
      }
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::vector<flexible_type>> columns_of(const gridel& table) {
  std::vector<std::vector<flexible_type>> columns;
  for (size_t c = 0; c < table.num_columns(); ++c) {
    std::vector<flexible_type> values;
    auto column = table.select_column(c);
    column->get_reader()->read_rows(0, column->size(), values);
    columns.push_back(values);
  }
  return columns;
}

}  // namespace

// Passes of 4 KiB over a file of about 100 of them, bad lines skipped and
// collected: a pool of 8 (28 parse tasks, the 6 columns written by 6 tasks)
// gives the table and the errors column a pool of 1 gives, and both are the
// file's rows.
TEST(CsvImportParallelWrite, PoolOfEightGivesTheTableOfAPoolOfOne) {
  const std::string dir = table_fixtures::fresh_directory("");
  std::vector<std::string> bad;
  const auto csv = every_kind_csv(6000, &bad);
  ASSERT_GT(csv.first.size(), 60u * 4096);
  write_file(dir + "/in.csv", csv.first);
  pass_size_guard passes(4096);
  import_options options;
  options.hints = EVERY_KIND_HINTS;
  options.collect_bad_lines = true;

  struct outcome {
    row_list rows;
    std::vector<std::vector<flexible_type>> columns;
    std::vector<std::string> errors;
  };
  auto run = [&](size_t workers) {
    pool_size_guard pool(workers);
    import_result r = import_csv(dir + "/in.csv", options);
    outcome o;
    o.rows = all_rows(r.table);
    o.columns = columns_of(r.table);
    if (r.errors.size() == 1) o.errors = column_values_as_text(*r.errors.begin()->second);
    EXPECT_EQ(r.errors.size(), 1u) << workers << " workers";
    return o;
  };
  const outcome one = run(1);
  const outcome eight = run(8);

  EXPECT_TRUE(same_cells(one.rows, csv.second));
  EXPECT_EQ(one.errors, bad);
  EXPECT_TRUE(same_cells(eight.rows, one.rows));
  ASSERT_EQ(eight.columns.size(), 6u);
  EXPECT_TRUE(same_cells(eight.columns, one.columns));
  EXPECT_EQ(eight.errors, one.errors);
}

// Values are converted to the types of a table the caller opened: integers
// parsed for a float column arrive as floats, with any pool size.
TEST(CsvImportParallelWrite, ParsedValuesAreConvertedToTheTableTypes) {
  const std::string dir = table_fixtures::fresh_directory("");
  write_file(dir + "/in.csv", numbered_csv(0, 2000));
  pass_size_guard passes(4096);
  for (size_t workers : {1, 4}) {
    pool_size_guard pool(workers);
    gridel table;
    table.open_for_write({"i", "j", "s"}, {FLT, INT, STR}, "", 1);
    orvane::csv_line_tokenizer tokenizer = default_tokenizer();
    orvane::parse_csvs_to_gridel(dir + "/in.csv", tokenizer, true, false, false,
                                 {{"i", INT}, {"j", INT}}, 0, table, "");
    const row_list rows = all_rows(table);
    ASSERT_EQ(rows.size(), 2000u) << workers << " workers";
    EXPECT_EQ(rows[1999][0].get_type(), FLT);
    EXPECT_EQ(rows[1999][0], flexible_type(1999.0));
    EXPECT_EQ(rows[1999][2], flexible_type("s1999"));
  }
}

// A table column that refuses the parsed values (strings for an integer
// column): the import fails with the conversion error, and the closed table
// holds whole rows only, every column equally long.
TEST(CsvImportParallelWrite, RefusedValuesLeaveColumnsOfEqualLength) {
  const std::string dir = table_fixtures::fresh_directory("");
  write_file(dir + "/in.csv", numbered_csv(0, 2000));
  pass_size_guard passes(4096);
  pool_size_guard pool(4);
  gridel table;
  table.open_for_write({"i", "j", "s"}, {INT, INT, INT}, "", 1);
  orvane::csv_line_tokenizer tokenizer = default_tokenizer();
  const std::string message = thrown_text([&] {
    orvane::parse_csvs_to_gridel(dir + "/in.csv", tokenizer, true, false, false,
                                 {{"i", INT}, {"j", INT}}, 0, table, "");
  });
  EXPECT_EQ(message, "Cannot convert s0 to integer");
  ASSERT_TRUE(table.is_opened_for_read());
  for (size_t c = 0; c < table.num_columns(); ++c) {
    EXPECT_EQ(table.select_column(c)->size(), table.size()) << "column " << c;
  }
}
