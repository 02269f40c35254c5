// Reading delimited text files into a frame.
#include <gridel/dataframe/dataframe.hpp>

#include <boost/token_functions.hpp>
#include <gtest/gtest.h>

#include <fileio/general_fstream.hpp>
#include <gridel/csv/csv_input.hpp>

#include "common/table_fixtures.hpp"
#include "gridel/dataframe/dataframe_test_util.hpp"
#include "gridel/tables/table_test_util.hpp"

using namespace dataframe_tests;
using orvane::dataframe_t;
using table_tests::thrown_text;
using table_tests::write_file;

namespace {

const flexible_type UNDEF = orvane::FLEX_UNDEFINED;
const auto I = flex_type_enum::INTEGER;
const auto F = flex_type_enum::FLOAT;
const auto S = flex_type_enum::STRING;

struct expected_column {
  std::string name;
  flex_type_enum type;
  column values;
};

struct read_case {
  const char* label;
  std::string text;
  char delimiter;
  bool header;
  std::vector<expected_column> columns;  // in column order
};

// Reads text from a fresh file; returns what was written to standard error.
std::string read_text(dataframe_t& f, const std::string& text, char delimiter, bool header,
                      const std::string& file_name = "in.csv") {
  const std::string path = table_fixtures::fresh_directory("") + "/" + file_name;
  write_file(path, text);
  ::testing::internal::CaptureStderr();
  try {
    f.read_csv(path, delimiter, header);
  } catch (...) {
    ::testing::internal::GetCapturedStderr();
    throw;
  }
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(ReadCsv, ColumnsTypesAndValues) {
  const read_case cases[] = {
      {"header; a float anywhere makes a float column", "a,b\n1,x\n2.5,y\n", ',', true,
       {{"a", F, {1.0, 2.5}}, {"b", S, {"x", "y"}}}},
      {"no header", "1,x\n2.5,y\n", ',', false, {{"X1", F, {1.0, 2.5}}, {"X2", S, {"x", "y"}}}},
      {"integers are 64-bit", "a\n9007199254740993\n-2147483649\n", ',', true,
       {{"a", I, {9007199254740993LL, -2147483649LL}}}},
      {"blank lines are skipped, not the end", "\n\na\n1\n2\n\n\n3\n", ',', true,
       {{"a", I, {1, 2, 3}}}},
      {"CRLF lines", "a, b \r\n1,2\r\n3,x\r\n", ',', true,
       {{"a", I, {1, 3}}, {"b", S, {"2", "x"}}}},
      {"a carriage return ends a line", "a\r\n1\r\r\n", ',', true, {{"a", I, {1}}}},
      {"carriage return line ends", "a,b\r1,x\r2,y\r", ',', true,
       {{"a", I, {1, 2}}, {"b", S, {"x", "y"}}}},
      {"a byte-order mark is no data", "\xEF\xBB\xBF\"a\",b\n1,2\n", ',', true,
       {{"a", I, {1}}, {"b", I, {2}}}},
      {"bytes that only begin like a byte-order mark stay", "\xEF\xBB" "a\n1\n", ',', true,
       {{"\xEF\xBB" "a", I, {1}}}},
      {"header names lose white space", " \ta\t ,b\r\n1,2\n", ',', true,
       {{"a", I, {1}}, {"b", I, {2}}}},
      {"quoted cells keep delimiters", "a,b\n\"x,y\",1\n\"2\",\"3.5\"\n", ',', true,
       {{"a", S, {"x,y", "2"}}, {"b", F, {1.0, 3.5}}}},
      {"escapes", "a,b\nx\\,y,\\\"q\\\"\n", ',', true, {{"a", S, {"x,y"}}, {"b", S, {"\"q\""}}}},
      {"empty cells are undefined", "a,b\n1,\n,2\n", ',', true,
       {{"a", I, {1, UNDEF}}, {"b", I, {UNDEF, 2}}}},
      {"blank cells are undefined", "a\n1\n \t \n2\n", ',', true, {{"a", I, {1, UNDEF, 2}}}},
      {"a column of undefined values is a string column", "a,b\n,1\n,2\n", ',', true,
       {{"a", S, {UNDEF, UNDEF}}, {"b", I, {1, 2}}}},
      {"string columns keep the text as written",
       "zip,n,f\n02134,12345678901,1.50\nx,none,y\n", ',', true,
       {{"zip", S, {"02134", "x"}}, {"n", S, {"12345678901", "none"}}, {"f", S, {"1.50", "y"}}}},
      {"string columns keep undefined cells", "a\nx\n\"\"\n", ',', true, {{"a", S, {"x", UNDEF}}}},
      {"duplicate names", "a,a,a.1,a\n1,2,3,4\n", ',', true,
       {{"a", I, {1}}, {"a.2", I, {2}}, {"a.1", I, {3}}, {"a.3", I, {4}}}},
      {"tab delimiter", "a\tb\n1,5\t2\n", '\t', true, {{"a", S, {"1,5"}}, {"b", I, {2}}}},
      {"no final line feed", "a;b\n1;2", ';', true, {{"a", I, {1}}, {"b", I, {2}}}},
      {"first line of data is trimmed too", " 1 ,x\n", ',', false,
       {{"X1", I, {1}}, {"X2", S, {"x"}}}},
  };
  for (const read_case& c : cases) {
    SCOPED_TRACE(c.label);
    dataframe_t f;
    read_text(f, c.text, c.delimiter, c.header);
    std::vector<std::string> names;
    for (const auto& col : c.columns) names.push_back(col.name);
    EXPECT_EQ(f.names, names);
    EXPECT_EQ(f.types.size(), names.size());
    EXPECT_EQ(f.values.size(), names.size());
    for (const auto& col : c.columns) expect_column(f, col.name, col.type, col.values);
  }
}

TEST(ReadCsv, LinesWithAnotherCellCountAreSkipped) {
  dataframe_t f;
  const std::string err = read_text(f, "a,b\n1,2,3\n4,5\n6\n", ',', true);
  expect_column(f, "a", I, {4});
  expect_column(f, "b", I, {5});
  EXPECT_NE(err.find("ignore line: 1,2,3. Unexpected number of columns.\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("ignore line: 6. Unexpected number of columns.\n"), std::string::npos);
  EXPECT_NE(err.find("column 0 is type integer\ncast column 0 to integer\n"), std::string::npos);
}

// A rejected line is shown as the import shows its bad lines: control bytes
// escaped and long lines cut.
TEST(ReadCsv, RejectedLinesAreShownEscapedAndCut) {
  dataframe_t f;
  const std::string long_line = "1," + std::string(5000, 'x') + ",3";
  const std::string err =
      read_text(f, "a,b\n1,\x1B[2J\x07,3\n" + long_line + "\n4,5\n", ',', true);
  expect_column(f, "a", I, {4});
  EXPECT_NE(err.find("ignore line: 1,\\x1B[2J\\x07,3. Unexpected number of columns.\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("ignore line: " + long_line.substr(0, 4096) + "..." +
                     ". Unexpected number of columns.\n"),
            std::string::npos);
  EXPECT_EQ(err.find("\x1B[2J"), std::string::npos);
}

// Every line is bounded, the first one too, with the import's message.
TEST(ReadCsv, OverlongLinesAreRefused) {
  struct max_line_scope {
    int64_t previous = orvane::GRIDEL_CSV_PARSER_MAX_LINE_SIZE;
    max_line_scope() { orvane::GRIDEL_CSV_PARSER_MAX_LINE_SIZE = 1024; }
    ~max_line_scope() { orvane::GRIDEL_CSV_PARSER_MAX_LINE_SIZE = previous; }
  } scope;
  const std::string long_cell(5000, 'y');
  const struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"header without a line end", long_cell},
      {"header", long_cell + "\n1\n"},
      {"data line", "a\n1\n" + long_cell + "\n2\n"},
      {"data line after carriage returns", "a\r1\r" + long_cell},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    dataframe_t f;
    f.set_column("old", column{1}, I);
    std::string thrown;
    std::string err;
    const std::string path = table_fixtures::fresh_directory("") + "/in.csv";
    write_file(path, c.text);
    ::testing::internal::CaptureStderr();
    thrown = thrown_text([&] { f.read_csv(path, ',', true); });
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(thrown, "Unable to parse line \"" + long_cell.substr(0, 1024) +
                          "...\": longer than 1024 bytes (ORVANE_GRIDEL_CSV_PARSER_MAX_LINE_SIZE)");
    expect_column(f, "old", I, {1});
  }
}

TEST(ReadCsv, ReplacesTheWholeFrame) {
  dataframe_t f;
  f.set_column("old", column{1, 2, 3}, I);
  f.set_column("a", column{9, 9, 9}, F);
  read_text(f, "b,a\nx,1\n", ',', true);
  EXPECT_EQ(f.names, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(f.types.size(), 2u);
  EXPECT_EQ(f.values.size(), 2u);
  expect_column(f, "a", I, {1});
}

TEST(ReadCsv, FilesWithoutData) {
  const struct {
    const char* text;
    bool header;
    bool fails;  // "has no data" rather than an empty frame
  } cases[] = {
      {"", true, false},
      {"\n", true, false},
      {"\n\r\n\n", false, false},
      {"a,b\n", true, true},
      {"a,b\n\n\r\n", true, true},
      {"a,b\n1,2,3\n", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    dataframe_t f;
    f.set_column("old", column{1}, I);
    const std::string path = table_fixtures::fresh_directory("") + "/in.csv";
    write_file(path, c.text);
    ::testing::internal::CaptureStderr();
    const std::string thrown = thrown_text([&] { f.read_csv(path, ',', c.header); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.fails) {
      EXPECT_EQ(thrown, "File " + path + " has no data.");
      expect_column(f, "old", I, {1});  // a failed read keeps the frame
    } else {
      EXPECT_EQ(thrown, "<no throw>");
      EXPECT_NE(err.find("Ignore empty file " + path), std::string::npos) << err;
      EXPECT_TRUE(f.names.empty());
      EXPECT_TRUE(f.types.empty());
      EXPECT_TRUE(f.values.empty());
    }
  }
}

TEST(ReadCsv, BadInputKeepsTheFrame) {
  const std::string dir = table_fixtures::fresh_directory("");
  const struct {
    const char* text;
    std::string error;
  } cases[] = {
      {"a\n1\\q\n", "unknown escape sequence in line 2 of " + dir + "/in.csv"},
      {"a\n\n1\\\n", "cannot end with escape in line 3 of " + dir + "/in.csv"},
      {"a\\x\n1\n", "unknown escape sequence in line 1 of " + dir + "/in.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    dataframe_t f;
    f.set_column("old", column{1}, I);
    write_file(dir + "/in.csv", c.text);
    ::testing::internal::CaptureStderr();
    try {
      f.read_csv(dir + "/in.csv", ',', true);
      ADD_FAILURE() << "no error";
    } catch (const boost::escaped_list_error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(f.names, std::vector<std::string>{"old"});
    expect_column(f, "old", I, {1});
  }

  dataframe_t f;
  f.set_column("old", column{1}, I);
  ::testing::internal::CaptureStderr();
  const std::string thrown = thrown_text([&] { f.read_csv(dir + "/missing.csv", ',', true); });
  ::testing::internal::GetCapturedStderr();
  EXPECT_NE(thrown.find(dir + "/missing.csv"), std::string::npos) << thrown;
  expect_column(f, "old", I, {1});

  // A directory is no file to read.
  ::testing::internal::CaptureStderr();
  const std::string directory = thrown_text([&] { f.read_csv(dir, ',', true); });
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(directory, "Fail reading " + dir);
  expect_column(f, "old", I, {1});
}

TEST(ReadCsv, LogsTheFileAtTheDefaultLevel) {
  dataframe_t f;
  const std::string err = read_text(f, "a\n1\n", ',', true);
  EXPECT_NE(err.find("Loading dataframe from "), std::string::npos) << err;
  EXPECT_NE(err.find("Finish parsing file. ncol = 1 nrow = 1"), std::string::npos) << err;
  EXPECT_NE(err.find("Finish loading dataframe in "), std::string::npos) << err;
  EXPECT_NE(err.find("a:integer\t"), std::string::npos) << err;
}

TEST(ReadCsv, NamesInMessagesLoseTheirCredentials) {
  dataframe_t f;
  // Nothing listens on port 1 of the loopback: the open fails at once.
  const std::string url = "http://someone:hunter2@127.0.0.1:1/x.csv";
  ::testing::internal::CaptureStderr();
  const std::string thrown = thrown_text([&] { f.read_csv(url, ',', true); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(thrown, "<no throw>");
  EXPECT_EQ(thrown.find("hunter2"), std::string::npos) << thrown;
  EXPECT_EQ(err.find("hunter2"), std::string::npos) << err;
  EXPECT_NE(err.find("Loading dataframe from http://127.0.0.1:1/x.csv"), std::string::npos)
      << err;
}

TEST(ReadCsv, ReadsThroughTheFileLayer) {
  const std::string name = "cache://tmp/dataframe_read_csv_test.csv";
  {
    orvane::general_ofstream out(name);
    out << "a,b\n1,x\n";
  }
  dataframe_t f;
  ::testing::internal::CaptureStderr();
  f.read_csv(name, ',', true);
  ::testing::internal::GetCapturedStderr();
  expect_column(f, "a", I, {1});
  expect_column(f, "b", S, {"x"});
}

TEST(ReadCsv, TypesSettleOverTheWholeColumn) {
  // Enough rows for many row ranges on the pool: the value that decides a
  // column's type stands in the last range only.
  pool_size_scope pool(4);
  const size_t rows = 20000;
  std::string text = "n,f,s,u\n";
  column n, f, s, u;
  for (size_t r = 0; r < rows; ++r) {
    const bool last = r + 1 == rows;
    text += std::to_string(r) + "," + (last ? "0.5" : std::to_string(r)) + "," +
            (last ? "x" : "0" + std::to_string(r)) + "," + (last ? "7" : "") + "\n";
    n.push_back(flexible_type(r));
    f.push_back(last ? flexible_type(0.5) : flexible_type(double(r)));
    s.push_back(last ? flexible_type("x") : flexible_type("0" + std::to_string(r)));
    u.push_back(last ? flexible_type(7) : UNDEF);
  }
  dataframe_t frame;
  read_text(frame, text, ',', true);
  expect_column(frame, "n", I, n);
  expect_column(frame, "f", F, f);
  expect_column(frame, "s", S, s);
  expect_column(frame, "u", I, u);
}
