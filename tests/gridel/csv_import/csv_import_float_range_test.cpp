// Floats at the ends of the double range, in float, vector and list columns:
// a text beyond the largest double is no number, every other text is its
// nearest double, zero of its sign included.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/table_fixtures.hpp"
#include "flexible_type/parser/parser_test_util.hpp"
#include "gridel/csv_import/csv_import_test_util.hpp"
#include "gridel/tables/table_test_util.hpp"

using orvane::flex_type_enum;
using namespace csv_import_tests;
using parser_test::describe;
using table_tests::thrown_text;
using table_tests::write_file;

namespace {

struct in_range_case {
  std::string text;
  std::string value;  // as parser_test::describe prints the double
};

const std::vector<in_range_case> IN_RANGE = {
    {"0e309", "0"},     {"-0E+999", "-0"}, {"0.E+326", "0"},  {"1e-615", "0"},
    {"1e-999", "0"},    {"-1e-999", "-0"}, {"1e-600", "0"},   {"2.5", "2.5"},
    {"inf", "inf"},     {"-infinity", "-inf"},
};

const std::vector<std::string> BEYOND_RANGE = {
    "2e308", "1.8e308", "-2e308", "99999e304", "-0.5e309", "1.7976931348623159e308",
    "1" + std::string(309, '0'),
};

// A file of one column, a line per text, each cell written by cell(), in a
// fresh directory of the test named by tag.
template <typename Cell>
std::string one_column_file(const std::string& tag, const std::vector<std::string>& texts,
                            Cell cell) {
  std::string file = table_fixtures::fresh_directory(tag) + "/in.csv";
  std::string content = "x\n";
  for (const std::string& text : texts) content += cell(text) + "\n";
  write_file(file, content);
  return file;
}

std::vector<std::string> texts_of(const std::vector<in_range_case>& cases) {
  std::vector<std::string> texts;
  for (const auto& c : cases) texts.push_back(c.text);
  return texts;
}

std::vector<std::string> described_column(const orvane::gridel& table) {
  std::vector<std::string> values;
  for (const auto& row : all_rows(table)) values.push_back(describe(row.at(0)));
  return values;
}

}  // namespace

TEST(CsvImportFloatRange, InsideTheRangeEveryColumnKindReadsTheNearestDouble) {
  std::vector<std::string> floats, vectors, lists;
  for (const auto& c : IN_RANGE) {
    floats.push_back("F:" + c.value);
    vectors.push_back("V[" + c.value + "]");
    lists.push_back("L[F:" + c.value + "]");
  }
  const auto plain = [](const std::string& t) { return t; };
  const auto bracketed = [](const std::string& t) { return "[" + t + "]"; };
  const std::string plain_file = one_column_file("plain", texts_of(IN_RANGE), plain);
  const std::string bracketed_file = one_column_file("bracketed", texts_of(IN_RANGE), bracketed);
  const auto imported = [](const std::string& file, flex_type_enum kind) {
    return described_column(import_csv(file, all_columns_of(kind)).table);
  };
  EXPECT_EQ(imported(plain_file, flex_type_enum::FLOAT), floats);
  EXPECT_EQ(imported(bracketed_file, flex_type_enum::VECTOR), vectors);
  EXPECT_EQ(imported(bracketed_file, flex_type_enum::LIST), lists);
}

// Beyond the largest double: a bad line in a float or vector column, and the
// text itself, as any text that is no number, inside a list.
TEST(CsvImportFloatRange, BeyondTheLargestDoubleIsNoNumber) {
  const auto plain = [](const std::string& t) { return t; };
  const auto bracketed = [](const std::string& t) { return "[" + t + "]"; };
  for (flex_type_enum kind : {flex_type_enum::FLOAT, flex_type_enum::VECTOR}) {
    const bool vector = kind == flex_type_enum::VECTOR;
    const std::string file =
        vector ? one_column_file("vector", BEYOND_RANGE, bracketed)
               : one_column_file("float", BEYOND_RANGE, plain);
    const std::string first_line = vector ? bracketed(BEYOND_RANGE[0]) : BEYOND_RANGE[0];
    EXPECT_EQ(thrown_text([&] { import_csv(file, all_columns_of(kind)); }),
              "Unable to parse line \"" + first_line +
                  "\"\nSet error_bad_lines=False to skip bad lines");

    import_options collect = all_columns_of(kind);
    collect.collect_bad_lines = true;
    import_result r = import_csv(file, collect);
    EXPECT_EQ(r.table.size(), 0u);
    ASSERT_EQ(r.errors.size(), 1u);
    std::vector<std::string> expected_bad;
    for (const std::string& t : BEYOND_RANGE) expected_bad.push_back(vector ? bracketed(t) : t);
    EXPECT_EQ(column_values_as_text(*r.errors.begin()->second), expected_bad);
  }

  std::vector<std::string> lists;
  for (const std::string& t : BEYOND_RANGE) lists.push_back("L[S:" + t + "]");
  EXPECT_EQ(described_column(import_csv(one_column_file("list", BEYOND_RANGE, bracketed),
                                        all_columns_of(flex_type_enum::LIST))
                                 .table),
            lists);
}
