// Saving tables as CSV and reading the files back with the tokenizer.
#include <gridel/tables/gridel.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fileio/general_fstream.hpp>
#include <gridel/csv/csv_line_tokenizer.hpp>
#include <gridel/csv/csv_writer.hpp>

#include "common/table_fixtures.hpp"
#include "gridel/csv/csv_test_util.hpp"
#include "gridel/tables/table_test_util.hpp"

using orvane::csv_line_tokenizer;
using orvane::csv_writer;
using orvane::flex_date_time;
using orvane::flex_dict;
using orvane::flex_list;
using orvane::flex_type_enum;
using orvane::flex_vec;
using orvane::flexible_type;
using orvane::gridel;
using namespace csv_tests;

namespace {

// Missing value mixed into several columns; expect_reads_back needs each such cell to come back
// matching it under same_value.
const flexible_type NONE = orvane::FLEX_UNDEFINED;
// NaN appears twice in the float column: once plain and once with its sign bit set by
// std::copysign, so the round trip is checked for both signs.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// Column values; row r takes value r % size of each column.
std::vector<std::vector<flexible_type>> column_values() {
  // The columns have different lengths (5, 11, 16, 3, 5, 3 and 2 values), so taking r % size gives
  // a different mix of values in each row. Their order must match NAMES and TYPES.
  return {
      // integer
      {0, -5, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(), NONE},
      // float
      {0.1, NaN, INF, -INF, 1e-300, 1.7976931348623157e308, 5e-324, -0.0, 2.0, NONE,
       std::copysign(NaN, -1.0)},
      // string
      {"plain", "with,comma", "quote\"d", "tab\tline\nfeed\rreturn", std::string("nul\0byte", 8),
       "[bracket", "{brace", "  spaced  ", "non-ascii \xc3\xa9 \xe6\xbc\xa2", "#hash",
       "back\\slash", "'single'", "", "\\u0041 kept", "semi;colon", "a b"},
      // vector
      {flex_vec{1.5, NaN, INF, -INF}, flex_vec{}, flex_vec{1e-300, -2, 0.1}},
      // list
      {flex_list{"a", 1, 2.5, 2.0, flex_list{"x", flex_list{"deep"}}, flex_dict{{"k", "v"}}, NONE},
       flex_list{}, flex_list{"with,comma", "q\"uote", "[", "}", " pad ", std::string("\0", 1)},
       flex_list{NaN, INF, "nan"}, NONE},
      // dict
      {flex_dict{{"a", 1}, {"b", flex_list{"x", 2.0}}, {"c", flex_dict{{"n", NaN}}}},
       flex_dict{}, flex_dict{{"key with space", "v,1"}, {2, "two"}}},
      // date-time, read back as its text
      {flexible_type(flex_date_time(0)), flexible_type(flex_date_time(1600000000, 4))},
  };
}

// "s,tricky" holds the comma delimiter, so the header line must quote it for the tokenizer to read
// it back as one name.
const std::vector<std::string> NAMES = {"i", "f", "s,tricky", "v", "l", "d", "when"};
const std::vector<flex_type_enum> TYPES = {
    flex_type_enum::INTEGER, flex_type_enum::FLOAT, flex_type_enum::STRING,
    flex_type_enum::VECTOR,  flex_type_enum::LIST,  flex_type_enum::DICT,
    flex_type_enum::DATETIME};

// Row r takes column[r % column.size()] from each column. For example, row 12 gets integer index 2
// (int64 max), float index 1 (NaN), string index 12 (""), vector 0, list index 2 (the list holding
// "with,comma"), dict 0 and date-time 0.
table_fixtures::table_layout every_kind_layout(size_t rows) {
  table_fixtures::table_layout layout;
  layout.names = NAMES;
  layout.types = TYPES;
  // The value table is built once, not once per row, because every row indexes into the same
  // columns.
  const auto values = column_values();
  for (size_t r = 0; r < rows; ++r) {
    std::vector<flexible_type> row;
    for (const auto& column : values) row.push_back(column[r % column.size()]);
    layout.rows.push_back(row);
  }
  return layout;
}

// What a row reads back as: date-times as their text.
std::vector<flexible_type> expected_row(std::vector<flexible_type> row) {
  for (auto& v : row) {
    if (v.get_type() == flex_type_enum::DATETIME) {
      v = flexible_type(orvane::flexible_type_impl::date_time_to_string(v.get<flex_date_time>()));
    }
  }
  return row;
}

// Only delimiter reaches the tokenizer; quote_strings is set on the writer alone. Each file must
// therefore read back the same way whether or not its strings were quoted.
struct dialect {
  const char* name;
  char delimiter;
  bool quote_strings;
};

// Reads a saved file back with a tokenizer of the same dialect.
void expect_reads_back(const std::string& path, const dialect& d,
                       const table_fixtures::table_layout& layout) {
  // The tokenizer needs its delimiter set before init(). Calling tokenize_line on a tokenizer that
  // was never initialised fails a check, as TokenizingBeforeInitFailsTheCheck shows.
  csv_line_tokenizer t;
  t.delimiter = d.delimiter;
  t.init();
  // The gzip test passes a .csv.gz path here, so this stream must hand back the decompressed text
  // for that test to pass.
  orvane::general_ifstream in(path);
  std::string line;
  // The first line must be the header. The ASSERT stops this helper on an empty file before
  // anything reads the header.
  ASSERT_TRUE(std::getline(in, line));
  std::vector<std::string> header;
  t.tokenize_line(line.data(), line.size(), header);
  EXPECT_EQ(header, layout.names) << d.name;
  size_t r = 0;
  std::vector<flexible_type> row;
  while (std::getline(in, line)) {
    // This guard runs before layout.rows[r] is read, so a file with more data lines than rows
    // fails instead of indexing past the end.
    ASSERT_LT(r, layout.rows.size()) << d.name;
    row.clear();
    // Each cell is reset to an empty value of its column type, because the typed tokenize_line
    // uses each entry's type to choose how to parse that field. DATETIME becomes STRING because
    // the tokenizer refuses date-times.
    for (auto type : layout.types) {
      row.emplace_back(type == flex_type_enum::DATETIME ? flex_type_enum::STRING : type);
    }
    // The returned count must equal the column count. Passing true makes empty fields undefined,
    // which is how NONE cells come back.
    ASSERT_EQ(t.tokenize_line(line.data(), line.size(), row, true), row.size())
        << d.name << " row " << r << ": " << line;
    const auto expected = expected_row(layout.rows[r]);
    for (size_t c = 0; c < row.size(); ++c) {
      EXPECT_TRUE(same_value(row[c], expected[c]))
          << d.name << " row " << r << " column " << c << ": read " << row[c] << ", wrote "
          << expected[c] << "\nline: " << line;
    }
    ++r;
  }
  // Fails a file with fewer lines than the layout has rows.
  EXPECT_EQ(r, layout.rows.size()) << d.name;
}

}  // namespace

TEST(SaveAsCsv, EveryKindReadsBack) {
  const std::string dir = table_fixtures::fresh_directory("");
  // 48 rows is more than the longest column (16 strings), so every value of every column is
  // written in each dialect.
  const auto layout = every_kind_layout(48);
  const gridel table = table_fixtures::write_table(dir + "/t.frame_idx", layout);
  const std::vector<dialect> dialects = {
      {"comma", ',', true}, {"comma unquoted", ',', false}, {"tab", '\t', true},
      {"tab unquoted", '\t', false}, {"space", ' ', true}, {"space unquoted", ' ', false}};
  for (const auto& d : dialects) {
    csv_writer w;
    w.delimiter = d.delimiter;
    w.quote_strings = d.quote_strings;
    // The dialect's index in the vector names its file (out_0.csv to out_5.csv), so each dialect
    // is checked against its own output.
    const std::string path = dir + "/out_" + std::to_string(&d - dialects.data()) + ".csv";
    table.save_as_csv(path, w);
    expect_reads_back(path, d, layout);
  }
}

TEST(SaveAsCsv, GzipNameWritesGzip) {
  const std::string dir = table_fixtures::fresh_directory("");
  // 20 rows still cover all 16 string values.
  const auto layout = every_kind_layout(20);
  const gridel table = table_fixtures::write_table(dir + "/t.frame_idx", layout);
  csv_writer w;
  table.save_as_csv(dir + "/plain.csv", w);
  // The table and the default writer are the same as for plain.csv; only the .gz name differs.
  // After decompression the bytes must therefore equal plain.csv.
  table.save_as_csv(dir + "/packed.csv.gz", w);
  const std::string gz = table_tests::read_file(dir + "/packed.csv.gz");
  ASSERT_GE(gz.size(), 2u);
  // The file must start with the two signature bytes of the gzip format.
  EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
  // gzip -dc writes the decompressed text to stdout, and the shell redirects it into unpacked.csv.
  // The gzip tool must be on the path and exit with 0.
  const std::string command =
      "gzip -dc '" + dir + "/packed.csv.gz' > '" + dir + "/unpacked.csv'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(table_tests::read_file(dir + "/unpacked.csv"),
            table_tests::read_file(dir + "/plain.csv"));
  // The compressed file is read back directly with the default comma dialect.
  expect_reads_back(dir + "/packed.csv.gz", {"gzip", ',', true}, layout);
}

TEST(SaveAsCsv, NoRowsGivesTheHeaderOnly) {
  const std::string dir = table_fixtures::fresh_directory("");
  table_fixtures::table_layout layout;
  layout.names = {"a", "b"};
  layout.types = {flex_type_enum::INTEGER, flex_type_enum::STRING};
  const gridel table = table_fixtures::write_table(dir + "/t.frame_idx", layout);
  csv_writer w;
  table.save_as_csv(dir + "/empty.csv", w);
  // With no rows, only the header is written, and names holding no special bytes stay unquoted.
  EXPECT_EQ(table_tests::read_file(dir + "/empty.csv"), "a,b\n");
}

TEST(SaveAsCsv, UnwritablePathFails) {
  const std::string dir = table_fixtures::fresh_directory("");
  const gridel table = table_fixtures::write_table(dir + "/t.frame_idx", every_kind_layout(3));
  csv_writer w;
  const std::string path = dir + "/no/such/dir/out.csv";
  EXPECT_EQ(table_tests::thrown_text([&] { table.save_as_csv(path, w); }),
            "Unable to open " + path + " for write");
}

TEST(SaveAsCsv, OneColumnOfEmptyValuesKeepsEveryRow) {
  const std::string dir = table_fixtures::fresh_directory("");
  table_fixtures::table_layout layout;
  layout.names = {"only"};
  layout.types = {flex_type_enum::INTEGER};
  // Written as nothing, each undefined cell would leave a blank line. The expected text has ""
  // instead, so all four lines stay rows.
  layout.rows = {{1}, {NONE}, {NONE}, {4}};
  const gridel table = table_fixtures::write_table(dir + "/t.frame_idx", layout);
  csv_writer w;
  table.save_as_csv(dir + "/one.csv", w);
  EXPECT_EQ(table_tests::read_file(dir + "/one.csv"), "only\n1\n\"\"\n\"\"\n4\n");
  // Read as INTEGER with empty-as-undefined on, the "" cells become undefined again.
  expect_reads_back(dir + "/one.csv", {"one column", ',', true}, layout);
}
