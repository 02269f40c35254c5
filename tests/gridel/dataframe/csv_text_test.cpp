// Cells of delimited text: guessing a cell's value, splitting lines into
// cells, and reading lines from a stream.
#include <gridel/dataframe/dataframe_csv_text.hpp>
#include <gridel/csv/parse_flexible_type.hpp>

#include <cmath>
#include <limits>
#include <sstream>

#include <boost/tokenizer.hpp>
#include <gtest/gtest.h>

#include "gridel/dataframe/dataframe_test_util.hpp"

using namespace dataframe_tests;
using orvane::parse_flexible_type;
using orvane::dataframe_csv_impl::line_reader;
using orvane::dataframe_csv_impl::split_cells;
using orvane::dataframe_csv_impl::split_line;

TEST(ParseFlexibleType, GuessesIntegersFloatsAndStrings) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* text;
    flexible_type expected;
  } cases[] = {
      {"12", 12},
      {" \t12 \t", 12},
      {"-12", -12},
      {"+12", 12},
      {"2147483648", 2147483648LL},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 9223372036854775808.0},
      {"12345678901234567890", 12345678901234567890.0},
      {"2.5", 2.5},
      {"1e3", 1000.0},
      {"-.5", -0.5},
      {"5.", 5.0},
      {"+1.5E-2", 0.015},
      {"0.1", 0.1},
      {"97570.19231092371", 97570.19231092371},  // read with correct rounding
      {"inf", inf},
      {"-Infinity", -inf},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0.0},
      {"12abc", "12abc"},
      {" a b ", "a b"},
      {"1e", "1e"},
      {"0x10", "0x10"},
      {"+-1", "+-1"},
      {"--1", "--1"},
      {"1 2", "1 2"},
      {"12\r", "12\r"},
      {"", orvane::FLEX_UNDEFINED},
      {" \t ", orvane::FLEX_UNDEFINED},
  };
  for (const auto& c : cases) {
    const flexible_type got = parse_flexible_type(c.text);
    EXPECT_TRUE(same_value(got, c.expected))
        << "'" << c.text << "': " << describe(got) << " != " << describe(c.expected);
  }
  // The text nan is checked by its kind and std::isnan rather than against an expected value in
  // the table.
  const flexible_type nan = parse_flexible_type("nan");
  ASSERT_EQ(nan.get_type(), flex_type_enum::FLOAT);
  EXPECT_TRUE(std::isnan(nan.get<double>()));
}

namespace {

// The cells as Boost's escaped-list tokenizer gives them, or "<error>".
std::vector<std::string> boost_cells(const std::string& line, char delimiter) {
  // Backslash escapes, the given character separates cells and a double quote quotes. This is the
  // reference that split_line's cells are held to.
  boost::escaped_list_separator<char> separator('\\', delimiter, '"');
  std::vector<std::string> out;
  try {
    boost::tokenizer<boost::escaped_list_separator<char>> tokens(line, separator);
    for (const std::string& t : tokens) out.push_back(t);
  } catch (const boost::escaped_list_error&) {
    // Any escaped_list_error, such as an unknown escape like \t or a trailing backslash, becomes
    // the single cell "<error>", so the two splitters' failures compare equal.
    return {"<error>"};
  }
  return out;
}

// split_line reads the byte range from data to data plus size, so embedded NUL bytes stay in the
// cell. Bad escapes are reported by throwing the same Boost error type, which the catch below
// relies on.
std::vector<std::string> our_cells(const std::string& line, char delimiter) {
  split_cells cells;
  try {
    split_line(line.data(), line.data() + line.size(), delimiter, cells);
  } catch (const boost::escaped_list_error&) {
    return {"<error>"};
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < cells.size(); ++i) out.push_back(cells.cell(i));
  return out;
}

}  // namespace

// split_line and Boost must give the same cells. Quotes join delimiters into one cell and vanish
// wherever they stand, an unclosed quote runs to the end of the line, and spaces are kept. An
// empty line gives no cells, while a lone delimiter gives two empty ones.
TEST(SplitLine, CellsAsTheEscapedListRulesGiveThem) {
  const struct {
    std::string line;
    char delimiter;
    std::vector<std::string> expected;
  } cases[] = {
      {"a,b", ',', {"a", "b"}},
      {"", ',', {}},
      {",", ',', {"", ""}},
      {"a,", ',', {"a", ""}},
      {" a , b ", ',', {" a ", " b "}},
      {"\"x,y\",z", ',', {"x,y", "z"}},
      {"a\"b,c\"d", ',', {"ab,cd"}},
      {"\"unclosed,quote", ',', {"unclosed,quote"}},
      {"\"\"", ',', {""}},
      {"a\\nb", ',', {"a\nb"}},
      {"a\\,b,c", ',', {"a,b", "c"}},
      {"a\\\"b", ',', {"a\"b"}},
      {"a\\\\b", ',', {"a\\b"}},
      {"a\\tb", ',', {"<error>"}},
      {"a\\", ',', {"<error>"}},
      {"a\tb,c", '\t', {"a", "b,c"}},
      {"a\\\tb", '\t', {"a\tb"}},
      {"a;\"b;c\"", ';', {"a", "b;c"}},
      {std::string("a\0b,c", 5), ',', {std::string("a\0b", 3), "c"}},
      {"x\"y\",z", '"', {"x", "y", ",z"}},
  };
  // When the delimiter is the quote character itself, the delimiter wins: x"y",z splits into x, y
  // and ,z.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(our_cells(c.line, c.delimiter), c.expected);
    EXPECT_EQ(boost_cells(c.line, c.delimiter), c.expected);
  }
}

// Lines end at \n, \r\n or a lone \r and lose their terminator. A final terminator adds no empty
// line, but \r\r\n yields an empty line in between. Blocks of 1 and 3 bytes force lines and \r\n
// pairs to straddle block edges, while 4096 holds each case whole.
TEST(LineReader, LinesAcrossBlocks) {
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\r\n", {"a", ""}},
      {"a\rb\n", {"a", "b"}},
      {"a\rb", {"a", "b"}},
      {"a\r", {"a"}},
      {"\r\r\n\n", {"", "", ""}},
      {"\n\n", {"", ""}},
      {"\r\n", {""}},
      {"a long line that does not fit in one block\nshort\n",
       {"a long line that does not fit in one block", "short"}},
  };
  for (size_t block : {1, 3, 4096}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text + " in blocks of " + std::to_string(block));
      std::istringstream in(c.text);
      line_reader reader(in, "test", block);
      std::vector<std::string> lines;
      // next points begin and end at the next line's bytes and returns false once the stream has
      // no more lines.
      const char* begin;
      const char* end;
      while (reader.next(begin, end)) lines.emplace_back(begin, end);
      EXPECT_EQ(lines, c.lines);
    }
  }
}
