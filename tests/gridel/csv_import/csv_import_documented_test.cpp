// What the README says of the import, checked against the import: the
// escaped zero, blank lines against the writer's lone empty field, an
// unterminated quote at the end of a file, and the longest line.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flexible_type/flexible_type.hpp>
#include <gridel/csv/csv_writer.hpp>

#include "common/table_fixtures.hpp"
#include "gridel/csv_import/csv_import_test_util.hpp"
#include "gridel/tables/table_test_util.hpp"

using orvane::flex_type_enum;
using orvane::flexible_type;
using namespace csv_import_tests;
using table_tests::thrown_text;
using table_tests::write_file;

namespace {

std::string file_with(const std::string& content) {
  const std::string file = table_fixtures::fresh_directory("") + "/in.csv";
  write_file(file, content);
  return file;
}

}  // namespace

// The escape character before a zero is one NUL byte, as the writer writes it.
TEST(CsvImportDocumented, EscapedZeroIsOneNulByte) {
  const std::string nul_inside("a\0b", 3);
  const std::string file = file_with("s\na\\0b\n\"a\\0b\"\n\\0\n");
  EXPECT_EQ(all_rows(import_csv(file, all_columns_of(flex_type_enum::STRING)).table),
            (row_list{{flexible_type(nul_inside)},
                      {flexible_type(nul_inside)},
                      {flexible_type(std::string(1, '\0'))}}));

  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  orvane::csv_writer writer;
  writer.write_verbatim(out, {"s"});
  writer.write(out, {flexible_type(nul_inside)});
  out.close();
  EXPECT_EQ(all_rows(import_csv(file, all_columns_of(flex_type_enum::STRING)).table),
            (row_list{{flexible_type(nul_inside)}}));
}

// A blank line is no row: an empty cell of a one-column file is lost unless
// it is written "", as the writer writes a lone empty field.
TEST(CsvImportDocumented, BlankLinesAreSkippedAndTheWriterKeepsLoneEmptyCells) {
  const std::string blank_lines = file_with("x\n1\n\n  \n3\n");
  EXPECT_EQ(all_rows(import_csv(blank_lines, all_columns_of(flex_type_enum::INTEGER)).table),
            (row_list{{flexible_type(1)}, {flexible_type(3)}}));

  const std::string file = file_with("");
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  orvane::csv_writer writer;
  writer.write_verbatim(out, {"x"});
  for (const flexible_type& v : {flexible_type(1), orvane::FLEX_UNDEFINED, flexible_type(3)}) {
    writer.write(out, {v});
  }
  out.close();
  EXPECT_EQ(all_rows(import_csv(file, all_columns_of(flex_type_enum::INTEGER)).table),
            (row_list{{flexible_type(1)}, {orvane::FLEX_UNDEFINED}, {flexible_type(3)}}));

  writer.quote_strings = false;
  out.open(file, std::ios::binary | std::ios::trunc);
  writer.write_verbatim(out, {"s"});
  for (const char* s : {"a", "", "c"}) writer.write(out, {flexible_type(s)});
  out.close();
  EXPECT_EQ(all_rows(import_csv(file, all_columns_of(flex_type_enum::STRING)).table),
            (row_list{{flexible_type("a")}, {flexible_type("")}, {flexible_type("c")}}));
}

// A quote left open at the end of the file is read as if it were closed
// there, with or without a last line end.
TEST(CsvImportDocumented, UnterminatedQuoteAtTheEndOfAFileIsClosed) {
  for (const char* last_end : {"", "\n"}) {
    const std::string file = file_with(std::string("a,s\n1,\"x,y\n2,\"open, still") + last_end);
    EXPECT_EQ(all_rows(import_csv(file, all_columns_of(flex_type_enum::STRING)).table),
              (row_list{{flexible_type("1"), flexible_type("x,y")},
                        {flexible_type("2"), flexible_type("open, still")}}))
        << "last line end: " << (*last_end ? "yes" : "no");
  }
}

// A line longer than the bound is a bad line: it stops the import, or is
// skipped; collected, it is kept as its first bytes and its line number in
// the file (blank lines and the header counted, a CR LF pair as one line
// end), whether the pass holds the whole line or only its start.
TEST(CsvImportDocumented, AnOverlongBadLineIsKeptAsItsStartAndLineNumber) {
  const std::string overlong = "7,7," + std::string(5000, 'z');
  std::string content = "i,j,s\r\n";
  for (int k = 0; k < 50; ++k) content += std::to_string(k) + ",1,s\r\n";
  content += "\r\n\n" + overlong + "\r\n8,8,after\r\n";
  const std::string file = file_with(content);  // the overlong line is line 54
  const std::string expected =
      overlong.substr(0, 1500) + "... (line 54, longer than 1500 bytes)";

  for (int64_t read_size : {int64_t(1) << 20, int64_t(1024)}) {
    for (size_t workers : {1, 6}) {
      SCOPED_TRACE("read size " + std::to_string(read_size) + ", " + std::to_string(workers) +
                   " workers");
      pool_size_guard pool(workers);
      pass_size_guard passes(read_size, 1500);
      import_options o;
      o.hints = INT_INT_STRING;
      o.collect_bad_lines = true;
      import_result r = import_csv(file, o);
      EXPECT_EQ(r.table.size(), 51u);
      ASSERT_EQ(r.errors.size(), 1u);
      EXPECT_EQ(column_values_as_text(*r.errors.begin()->second),
                std::vector<std::string>{expected});
    }
  }
}
