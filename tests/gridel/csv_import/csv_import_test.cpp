// Importing CSV files into tables: line ends, passes, parse task counts,
// segments, row limits, bad lines, headers, hints, globs and gzip input.
#include <gridel/csv/csv_import.hpp>

#include <atomic>
#include <fstream>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <fileio/fs_utils.hpp>
#include <fileio/general_fstream.hpp>
#include <gridel/csv/parallel_csv_parser.hpp>
#include <parallel/thread_pool.hpp>
#include <util/cancel.hpp>

#include "common/table_fixtures.hpp"
#include "gridel/csv_import/csv_import_test_util.hpp"
#include "gridel/tables/table_test_util.hpp"

using orvane::flex_type_enum;
using orvane::flexible_type;
using orvane::gridel;
using namespace csv_import_tests;
using table_tests::thrown_text;
using table_tests::write_file;

namespace {

import_options typed() {
  import_options o;
  o.hints = INT_INT_STRING;
  return o;
}

// The typed import of file gives expected with pools of each size (parse
// tasks: one fewer, at least one).
void expect_rows_for_pool_sizes(const std::string& file, const row_list& expected,
                                const std::vector<size_t>& pool_sizes) {
  for (size_t workers : pool_sizes) {
    pool_size_guard pool(workers);
    EXPECT_EQ(all_rows(import_csv(file, typed()).table), expected) << workers << " workers";
  }
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

TEST(CsvImport, LineEndsGiveTheSameRows) {
  const std::string dir = table_fixtures::fresh_directory("");
  const row_list expected = numbered_rows(0, 4);
  struct ending_case {
    const char* name;
    std::string text;
  };
  std::string no_final_end = numbered_csv(0, 4);
  no_final_end.pop_back();
  const std::vector<ending_case> cases = {
      {"lf", numbered_csv(0, 4, "\n")},
      {"cr", numbered_csv(0, 4, "\r")},
      {"crlf", numbered_csv(0, 4, "\r\n")},
      {"no final line end", no_final_end},
      {"blank, white space and comment lines", "i,j,s\n\n0,0,s0\n   \n# note\n1,10,s1\n\t\n  # x\n2,20,s2\n3,30,s3"},
  };
  for (const auto& c : cases) {
    const std::string file = dir + "/in.csv";
    write_file(file, c.text);
    import_result r = import_csv(file, typed());
    EXPECT_EQ(all_rows(r.table), expected) << c.name;
    EXPECT_EQ(r.table.column_names(), (std::vector<std::string>{"i", "j", "s"})) << c.name;
    EXPECT_TRUE(r.table.is_opened_for_read()) << c.name;
  }
}

// Passes of 1024 bytes (the smallest read size): lines straddle passes, and
// one line is longer than three passes.
TEST(CsvImport, LinesAcrossAndLongerThanPasses) {
  const std::string dir = table_fixtures::fresh_directory("");
  pass_size_guard passes(1024);
  const std::string long_text(3500, 'w');
  std::string text = "i,j,s\n";
  row_list expected;
  for (int64_t i = 0; i < 300; ++i) {
    const std::string s = i == 150 ? long_text : "s" + std::to_string(i);
    text += std::to_string(i) + "," + std::to_string(i * 10) + "," + s + (i % 2 ? "\r\n" : "\n");
    expected.push_back({flexible_type(i), flexible_type(i * 10), flexible_type(s)});
  }
  write_file(dir + "/in.csv", text);
  expect_rows_for_pool_sizes(dir + "/in.csv", expected, {2, 8});
}

TEST(CsvImport, SameRowsForOneAndManyParseTasks) {
  const std::string dir = table_fixtures::fresh_directory("");
  pass_size_guard passes(4096);
  write_file(dir + "/in.csv", numbered_csv(0, 5000));
  expect_rows_for_pool_sizes(dir + "/in.csv", numbered_rows(0, 5000), {1, 2, 3, 8});
}

// Rows spread over the table's segments in file order, by bytes read: the
// segment of a pass never decreases, so reading the segments in order gives
// the file's rows in order.
TEST(CsvImport, SegmentsNeverDecrease) {
  const std::string dir = table_fixtures::fresh_directory("");
  // Files well beyond the file layer's read-ahead, so the bytes read grow
  // pass by pass.
  pass_size_guard passes(8192);
  pool_size_guard pool(4);
  write_file(dir + "/a.csv", numbered_csv(0, 30000));
  write_file(dir + "/b.csv", numbered_csv(30000, 10000));
  gridel table;
  table.open_for_write({"i", "j", "s"},
                       {flex_type_enum::INTEGER, flex_type_enum::INTEGER, flex_type_enum::STRING},
                       dir + "/t.frame_idx", 4);
  orvane::csv_line_tokenizer tokenizer = default_tokenizer();
  orvane::parse_csvs_to_gridel(dir + "/*.csv", tokenizer, true, false, false, INT_INT_STRING, 0,
                               table, "");
  ASSERT_TRUE(table.is_opened_for_read());
  EXPECT_EQ(all_rows(table), numbered_rows(0, 40000));
  const auto sizes = table.select_column(0)->get_index_info().segment_sizes;
  ASSERT_EQ(sizes.size(), 4u);
  size_t used = 0;
  for (auto s : sizes) used += s > 0;
  EXPECT_GE(used, 3u) << "rows of many passes land in several segments";

  // One file smaller than a pass: all rows in the last segment.
  pass_size_guard big_passes(1 << 20);
  gridel small;
  small.open_for_write({"i", "j", "s"},
                       {flex_type_enum::INTEGER, flex_type_enum::INTEGER, flex_type_enum::STRING},
                       dir + "/small.frame_idx", 4);
  orvane::parse_csvs_to_gridel(dir + "/b.csv", tokenizer, true, false, false, INT_INT_STRING, 0,
                               small, "");
  EXPECT_EQ(small.select_column(0)->get_index_info().segment_sizes,
            (std::vector<uint64_t>{0, 0, 0, 10000}));
}

TEST(CsvImport, RowLimitIsExactAcrossFilesAndPasses) {
  const std::string dir = table_fixtures::fresh_directory("");
  write_file(dir + "/a.csv", numbered_csv(0, 3));
  write_file(dir + "/b.csv", numbered_csv(3, 3));
  import_options o = typed();
  o.row_limit = 5;
  EXPECT_EQ(all_rows(import_csv(dir + "/*.csv", o).table), numbered_rows(0, 5));

  write_file(dir + "/c.csv", numbered_csv(0, 4000));
  pass_size_guard passes(1024);
  for (size_t workers : {2, 8}) {
    pool_size_guard pool(workers);
    o.row_limit = 1234;
    EXPECT_EQ(all_rows(import_csv(dir + "/c.csv", o).table), numbered_rows(0, 1234));
  }
}

TEST(CsvImport, EmptyFields) {
  const std::string dir = table_fixtures::fresh_directory("");
  write_file(dir + "/in.csv", "i,j,s\n,5,\n1,,x\n");
  import_result r = import_csv(dir + "/in.csv", typed());
  const row_list rows = all_rows(r.table);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0].get_type(), flex_type_enum::UNDEFINED);
  EXPECT_EQ(rows[0][2], flexible_type(""));
  EXPECT_EQ(rows[1][1].get_type(), flex_type_enum::UNDEFINED);
}

TEST(CsvImport, BadLinesStopTheImportWithAnEscapedText) {
  const std::string dir = table_fixtures::fresh_directory("");
  write_file(dir + "/in.csv", std::string("i,j,s\n1,2,a\n3,x\x01y,b\n4,5,c\n"));
  gridel table;
  orvane::csv_line_tokenizer tokenizer = default_tokenizer();
  const std::string message = thrown_text([&] {
    table.init_from_csvs(dir + "/in.csv", tokenizer, true, false, false, INT_INT_STRING, 0);
  });
  EXPECT_EQ(message,
            "Unable to parse line \"3,x\\x01y,b\"\nSet error_bad_lines=False to skip bad lines");
  // The table is closed, keeping what was written before the failure.
  EXPECT_TRUE(table.is_opened_for_read());
}

TEST(CsvImport, SkippedBadLinesAreCountedAndTheFirstTenLogged) {
  const std::string dir = table_fixtures::fresh_directory("");
  std::string text = "i,j,s\n";
  for (int k = 0; k < 12; ++k) text += "0,0,ok\nbad" + std::to_string(k) + ",1,x\n";
  write_file(dir + "/in.csv", text);
  import_options o = typed();
  o.skip_bad_lines = true;
  ::testing::internal::CaptureStderr();
  import_result r = import_csv(dir + "/in.csv", o);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.table.size(), 12u);
  EXPECT_TRUE(r.errors.empty());
  size_t logged = 0;
  for (size_t at = log.find("Unable to parse line \"bad"); at != std::string::npos;
       at = log.find("Unable to parse line \"bad", at + 1)) {
    ++logged;
  }
  EXPECT_EQ(logged, 10u);
  EXPECT_NE(log.find("12 lines failed to parse correctly"), std::string::npos) << log;
}

TEST(CsvImport, CollectedBadLinesGoToOneErrorsColumnPerFile) {
  const std::string dir = table_fixtures::fresh_directory("");
  write_file(dir + "/a.csv", "i,j,s\n1,1,a\n  x,1,a  \n2,2,b\n3,3\n");
  write_file(dir + "/b.csv", "i,j,s\n4,4,d\n");
  import_options o = typed();
  o.collect_bad_lines = true;
  import_result r = import_csv(dir + "/*.csv", o);
  EXPECT_EQ(r.table.size(), 3u);
  ASSERT_EQ(r.errors.size(), 1u);
  ASSERT_EQ(r.errors.count(dir + "/a.csv"), 1u);
  const auto& column = *r.errors.at(dir + "/a.csv");
  EXPECT_EQ(column.get_type(), flex_type_enum::STRING);
  EXPECT_EQ(column_values_as_text(column), (std::vector<std::string>{"x,1,a", "3,3"}));
}

TEST(CsvImport, CancellationStopsAfterThePass) {
  const std::string dir = table_fixtures::fresh_directory("");
  write_file(dir + "/in.csv", numbered_csv(0, 10));
  struct cancel_guard {
    cancel_guard() { quillnet::get_srv_running_command().store(~uint64_t(0)); }
    ~cancel_guard() { quillnet::get_srv_running_command().store(0); }
  };
  gridel table;
  orvane::csv_line_tokenizer tokenizer = default_tokenizer();
  std::string message;
  {
    cancel_guard cancel;
    message = thrown_text([&] {
      table.init_from_csvs(dir + "/in.csv", tokenizer, true, false, false, {}, 0);
    });
  }
  EXPECT_EQ(message, "CSV parsing cancelled\n");
  EXPECT_TRUE(table.is_opened_for_read());
}

TEST(CsvImport, HeaderNames) {
  const std::string dir = table_fixtures::fresh_directory("");
  write_file(dir + "/dup.csv", "a,a,a.1\n1,2,3\n");
  EXPECT_EQ(import_csv(dir + "/dup.csv").table.column_names(),
            (std::vector<std::string>{"a", "a.2", "a.1"}));

  write_file(dir + "/late.csv", "\n# a comment line\n   \nx,y\n1,2\n");
  EXPECT_EQ(import_csv(dir + "/late.csv").table.column_names(),
            (std::vector<std::string>{"x", "y"}));

  import_options no_header;
  no_header.has_header = false;
  import_result r = import_csv(dir + "/dup.csv", no_header);
  EXPECT_EQ(r.table.column_names(), (std::vector<std::string>{"X1", "X2", "X3"}));
  EXPECT_EQ(all_rows(r.table), (row_list{{flexible_type("a"), flexible_type("a"), flexible_type("a.1")},
                                         {flexible_type("1"), flexible_type("2"), flexible_type("3")}}));

  write_file(dir + "/empty.csv", "\n\n# only a comment\n");
  gridel table;
  orvane::csv_line_tokenizer tokenizer = default_tokenizer();
  EXPECT_EQ(thrown_text([&] { table.init_from_csvs(dir + "/empty.csv", tokenizer, true, false, false, {}, 0); }),
            "First line is empty. Invalid CSV File?");
}

// The first file's header gives the column count by the same routine that
// checks each file's header, so a header ending in its delimiter never makes
// the first file look foreign.
TEST(CsvImport, HeaderEndingInItsDelimiterImportsTheFirstFile) {
  const std::string dir = table_fixtures::fresh_directory("");
  struct delimiter_case {
    char delimiter;
    std::string text;
    size_t columns;
    size_t rows;
  };
  const std::vector<delimiter_case> cases = {
      {'\t', "a\tb\t\n1\t2\t\n3\t4\t\n", 3, 2},
      {'\t', "a\tb \r\n1\t2\r\n", 2, 1},
      {' ', "a b\n1 2\n3 4\n", 2, 2},
      // Blanks that end a line are no empty last field of a space delimiter.
      {' ', "a b \n1 2\n3 4 \n", 2, 2},
      {' ', "a b\n1 2  \n", 2, 1},
  };
  for (const auto& c : cases) {
    write_file(dir + "/in.csv", c.text);
    import_options o;
    o.delimiter = c.delimiter;
    import_result r = import_csv(dir + "/in.csv", o);
    EXPECT_EQ(r.table.num_columns(), c.columns) << c.text;
    EXPECT_EQ(r.table.size(), c.rows) << c.text;
  }
}

TEST(CsvImport, FileWithAnotherHeaderIsSkippedUnlessBadLinesAreCollected) {
  const std::string dir = table_fixtures::fresh_directory("");
  write_file(dir + "/a.csv", "i,j,s\n1,1,a\n");
  write_file(dir + "/b.csv", "i,j\n2,2\n");
  write_file(dir + "/c.csv", "i,j,s\n3,3,c\n");
  ::testing::internal::CaptureStderr();
  import_result r = import_csv(dir + "/*.csv", typed());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.table.size(), 2u);
  EXPECT_NE(log.find("Unexpected number of columns found in " + dir + "/b.csv. Skipping this file."),
            std::string::npos);

  import_options o = typed();
  o.collect_bad_lines = true;
  import_result collected = import_csv(dir + "/*.csv", o);
  EXPECT_EQ(collected.table.size(), 2u);
  ASSERT_EQ(collected.errors.count(dir + "/b.csv"), 1u);
  EXPECT_EQ(column_values_as_text(*collected.errors.at(dir + "/b.csv")),
            std::vector<std::string>{"2,2"});
}

// Only the field count of a later file's header is compared with the first
// file's: other names are read by position.
TEST(CsvImport, FileWithOtherHeaderNamesIsReadByPosition) {
  const std::string dir = table_fixtures::fresh_directory("");
  write_file(dir + "/a.csv", "i,j,s\n1,10,a\n");
  write_file(dir + "/b.csv", "s,x,i\n2,20,b\n");
  import_result r = import_csv(dir + "/*.csv", typed());
  EXPECT_EQ(r.table.column_names(), (std::vector<std::string>{"i", "j", "s"}));
  EXPECT_EQ(all_rows(r.table), (row_list{{flexible_type(1), flexible_type(10), flexible_type("a")},
                                          {flexible_type(2), flexible_type(20), flexible_type("b")}}));
}

// A number beyond the double range is no float to the import: its line is
// bad (read_csv takes the same text for infinity).
TEST(CsvImport, AFloatBeyondTheDoubleRangeMakesABadLine) {
  const std::string dir = table_fixtures::fresh_directory("");
  write_file(dir + "/in.csv", "f\n1.5\n1e400\n-1e400\n");
  import_options o;
  o.hints = {{"f", flex_type_enum::FLOAT}};
  o.skip_bad_lines = true;
  import_result r = import_csv(dir + "/in.csv", o);
  EXPECT_EQ(all_rows(r.table), (row_list{{flexible_type(1.5)}}));
  gridel table;
  orvane::csv_line_tokenizer tokenizer = default_tokenizer();
  EXPECT_EQ(thrown_text([&] {
              table.init_from_csvs(dir + "/in.csv", tokenizer, true, false, false, o.hints, 0);
            }),
            "Unable to parse line \"1e400\"\nSet error_bad_lines=False to skip bad lines");
}

TEST(CsvImport, TypeHints) {
  const std::string dir = table_fixtures::fresh_directory("");
  write_file(dir + "/in.csv", "a,b\n1,2.5\n");
  struct hint_case {
    std::map<std::string, flex_type_enum> hints;
    std::vector<flex_type_enum> types;
  };
  const auto I = flex_type_enum::INTEGER;
  const auto F = flex_type_enum::FLOAT;
  const auto S = flex_type_enum::STRING;
  const std::vector<hint_case> cases = {
      {{}, {S, S}},
      {{{"__all_columns__", F}}, {F, F}},
      // "__all_columns__" wins over every other key.
      {{{"__all_columns__", S}, {"a", I}}, {S, S}},
      {{{"__X0__", I}, {"__X1__", F}}, {I, F}},
      {{{"b", F}, {"zz", I}}, {S, F}},
  };
  for (const auto& c : cases) {
    import_options o;
    o.hints = c.hints;
    import_result r = import_csv(dir + "/in.csv", o);
    EXPECT_EQ(r.table.column_type(0), c.types[0]);
    EXPECT_EQ(r.table.column_type(1), c.types[1]);
  }

  ::testing::internal::CaptureStderr();
  import_options unused;
  unused.hints = {{"b", F}, {"zz", I}, {"yy", I}};
  import_csv(dir + "/in.csv", unused);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("These column type hints were not used: yy zz"),
            std::string::npos);

  const std::vector<std::pair<std::map<std::string, flex_type_enum>, std::string>> failures = {
      {{{"__X0__", I}},
       "column_type_hints has different size from actual number of columns: "
       "column_type_hints.size()=1;number of columns=2\n"},
      {{{"__X0__", I}, {"__X2__", I}}, "Bad column type hints"},
      {{{"a", flex_type_enum::UNDEFINED}}, "Cannot specify a column type as undefined"},
      // Kinds that no CSV text gives are refused before a line is read, even
      // when bad lines would be skipped.
      {{{"b", flex_type_enum::DATETIME}},
       "Column type hint datetime for column b cannot be read from CSV text"},
      {{{"__all_columns__", flex_type_enum::UNDEFINED}},
       "Column type hint NoneType for column a cannot be read from CSV text"},
      {{{"__X0__", I}, {"__X1__", flex_type_enum::IMAGE}},
       "Column type hint image for column b cannot be read from CSV text"},
  };
  for (const auto& f : failures) {
    for (bool skip_bad_lines : {false, true}) {
      import_options o;
      o.hints = f.first;
      o.skip_bad_lines = skip_bad_lines;
      EXPECT_EQ(thrown_text([&] { import_csv(dir + "/in.csv", o); }), f.second);
    }
  }
}

TEST(CsvImport, GlobOrderAndMissingNames) {
  const std::string dir = table_fixtures::fresh_directory("");
  write_file(dir + "/b.csv", numbered_csv(0, 2));
  write_file(dir + "/a.csv", numbered_csv(2, 2));
  write_file(dir + "/c.txt", numbered_csv(9, 2));
  boost::filesystem::create_directories(dir + "/d.csv");
  // The files come in the order the glob lists them; the directory is dropped.
  row_list expected;
  for (const auto& entry : orvane::fileio::get_glob_files(dir + "/*.csv")) {
    if (entry.second != orvane::fileio::file_status::REGULAR_FILE) continue;
    const row_list part = numbered_rows(entry.first == dir + "/b.csv" ? 0 : 2, 2);
    expected.insert(expected.end(), part.begin(), part.end());
  }
  ASSERT_EQ(expected.size(), 4u);
  EXPECT_EQ(all_rows(import_csv(dir + "/*.csv", typed()).table), expected);

  EXPECT_EQ(thrown_text([&] { import_csv(dir + "/*.tsv"); }),
            "No files corresponding to the specified path (" + dir + "/*.tsv).");
  // A store that cannot be reached says so, and names in messages lose
  // their credentials (a closed local port: no listing, quickly).
  const std::string s3_message =
      thrown_text([&] { import_csv("s3://KEYID:SECRETKEY:127.0.0.1:1/bucket/none/*.csv"); });
  EXPECT_EQ(s3_message.find("Cannot list s3://"), 0u) << s3_message;
  EXPECT_EQ(s3_message.find("SECRETKEY"), std::string::npos) << s3_message;
}

TEST(CsvImport, GzipInput) {
  const std::string dir = table_fixtures::fresh_directory("");
  write_file(dir + "/in.csv", numbered_csv(0, 2000));
  ASSERT_EQ(std::system(("gzip -k -f " + dir + "/in.csv").c_str()), 0);
  pass_size_guard passes(4096);
  EXPECT_EQ(all_rows(import_csv(dir + "/in.csv.gz", typed()).table), numbered_rows(0, 2000));
}

// A file that breaks off mid-way is an error, not a shorter table.
TEST(CsvImport, TruncatedGzipIsAnErrorNotAShortTable) {
  const std::string dir = table_fixtures::fresh_directory("");
  write_file(dir + "/in.csv", numbered_csv(0, 20000));
  ASSERT_EQ(std::system(("gzip -f " + dir + "/in.csv").c_str()), 0);
  const std::string whole = table_tests::read_file(dir + "/in.csv.gz");
  write_file(dir + "/cut.csv.gz", whole.substr(0, whole.size() / 2));
  pass_size_guard passes(4096);
  const std::string message = thrown_text([&] { import_csv(dir + "/cut.csv.gz", typed()); });
  EXPECT_NE(message.find("cut.csv.gz"), std::string::npos) << message;
}

TEST(CsvImport, OverlongLineIsABadLine) {
  const std::string dir = table_fixtures::fresh_directory("");
  pass_size_guard passes(1024, 1500);
  std::string text = numbered_csv(0, 50);
  text += "7,7," + std::string(5000, 'z') + "\n";
  text += "8,8,after\n";
  write_file(dir + "/in.csv", text);

  const std::string message = thrown_text([&] { import_csv(dir + "/in.csv", typed()); });
  EXPECT_EQ(message.find("Unable to parse line \"7,7,zzz"), 0u) << message.substr(0, 100);
  EXPECT_TRUE(ends_with(message, "\": longer than 1500 bytes (ORVANE_GRIDEL_CSV_PARSER_MAX_LINE_SIZE)\n"
                                 "Set error_bad_lines=False to skip bad lines"))
      << message.substr(message.size() - 150);

  import_options o = typed();
  o.collect_bad_lines = true;
  import_result r = import_csv(dir + "/in.csv", o);
  row_list expected = numbered_rows(0, 50);
  expected.push_back({flexible_type(8), flexible_type(8), flexible_type("after")});
  EXPECT_EQ(all_rows(r.table), expected);
  ASSERT_EQ(r.errors.size(), 1u);
  const auto bad = column_values_as_text(*r.errors.begin()->second);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].substr(0, 10), "7,7,zzzzzz");
}

TEST(CsvImport, ParseRefusesToRunOnAPoolWorker) {
  const std::string dir = table_fixtures::fresh_directory("");
  write_file(dir + "/in.csv", numbered_csv(0, 3));
  pool_size_guard pool(2);
  std::string message;
  orvane::parallel_task_queue tasks;
  tasks.launch([&] { message = thrown_text([&] { import_csv(dir + "/in.csv"); }); });
  tasks.join();
  EXPECT_EQ(message, "CSV import cannot run on a worker of the thread pool");
}

// An error of the last background write is the parse's error.
TEST(CsvImport, LastBackgroundWriteErrorIsRaised) {
  const std::string dir = table_fixtures::fresh_directory("");
  write_file(dir + "/in.csv", "1,1,a\nx,1,b\n");
  gridel table;
  table.open_for_write({"i", "j", "s"},
                       {flex_type_enum::INTEGER, flex_type_enum::INTEGER, flex_type_enum::STRING},
                       "", 1);
  orvane::parallel_csv_parser parser(default_tokenizer(),
                                     {flex_type_enum::INTEGER, flex_type_enum::INTEGER,
                                      flex_type_enum::STRING},
                                     0, true, true, 0);
  // Bad lines are to be stored, but the errors column was never opened.
  orvane::vellis<flexible_type> errors;
  orvane::general_ifstream in(dir + "/in.csv");
  EXPECT_NE(thrown_text([&] { parser.parse(in, table, errors); }), "<no throw>");
}

// A file that ends inside an overlong line, exactly at a pass boundary,
// leaves nothing behind for the next file of the import.
TEST(CsvImport, OverlongLineEndsWithItsFile) {
  const std::string dir = table_fixtures::fresh_directory("");
  pass_size_guard passes(1024, 1024);
  // After the header, one good line and an overlong line without a line end
  // fill exactly two passes. Both files end so, whatever order the glob
  // gives them in.
  const row_list rows = numbered_rows(0, 2);
  for (size_t k = 0; k < 2; ++k) {
    const std::string good = std::to_string(k) + "," + std::to_string(k * 10) + ",s" +
                             std::to_string(k) + "\n";
    write_file(dir + "/" + std::to_string(k) + ".csv",
               "i,j,s\n" + good + "7,7," + std::string(2048 - good.size() - 4, 'z'));
  }
  import_options o = typed();
  o.skip_bad_lines = true;
  for (size_t workers : {2, 4}) {
    pool_size_guard pool(workers);
    row_list imported = all_rows(import_csv(dir + "/*.csv", o).table);
    ASSERT_EQ(imported.size(), 2u) << workers << " workers";
    if (imported[0] != rows[0]) std::swap(imported[0], imported[1]);
    EXPECT_EQ(imported, rows) << workers << " workers";
  }
}

// Two bad lines in the shares of different parse tasks: the first parse task
// meets its bad line last, yet the error always names the first line.
TEST(CsvImport, ErrorNamesTheFirstBadLineWhateverTheTiming) {
  const std::string dir = table_fixtures::fresh_directory("");
  const size_t lines = 30000;
  std::string text = "i,j,s\n";
  for (size_t k = 0; k < lines; ++k) {
    if (k == lines * 3 / 10) {
      text += "first,bad,line\n";
    } else if (k == lines * 2 / 3 + 50) {
      text += "second,bad,line\n";
    } else {
      text += std::to_string(k % 10) + ",0,s\n";
    }
  }
  write_file(dir + "/in.csv", text);
  pool_size_guard pool(4);
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string message = thrown_text([&] { import_csv(dir + "/in.csv", typed()); });
    EXPECT_EQ(message.find("Unable to parse line \"first,bad,line\""), 0u) << message;
  }
}

// Header lines (and the blank or comment lines before them) are bounded like
// data lines, with their message.
TEST(CsvImport, OverlongHeaderLineIsRefused) {
  const std::string dir = table_fixtures::fresh_directory("");
  pass_size_guard passes(1024, 1024);
  const std::string long_name(5000, 'h');
  struct header_case {
    const char* label;
    std::string first_file;
    std::string second_file;  // none when empty
    bool header;
  };
  const std::vector<header_case> cases = {
      {"no line end at all", long_name, "", true},
      {"a long header", long_name + ",b\n1,2\n", "", true},
      {"a comment line before it", "#" + long_name + "\na,b\n1,2\n", "", true},
      {"a later file's header", "a,b\n1,2\n", long_name + "\n3,4\n", true},
      {"the first line is data", long_name + ",b\n1,2\n", "", false},
  };
  for (const auto& c : cases) {
    write_file(dir + "/1.csv", c.first_file);
    if (!c.second_file.empty()) write_file(dir + "/2.csv", c.second_file);
    import_options o;
    o.has_header = c.header;
    o.skip_bad_lines = true;
    const std::string message = thrown_text([&] { import_csv(dir + "/*.csv", o); });
    EXPECT_EQ(message.find("Unable to parse line \""), 0u) << c.label << ": " << message.substr(0, 100);
    EXPECT_TRUE(ends_with(message, "...\": longer than 1024 bytes "
                                   "(ORVANE_GRIDEL_CSV_PARSER_MAX_LINE_SIZE)"))
        << c.label << ": " << message.substr(message.size() > 150 ? message.size() - 150 : 0);
    boost::filesystem::remove(dir + "/2.csv");
  }
}

// A header name that a table cannot store fails before any row is parsed,
// and nothing is left behind.
TEST(CsvImport, UnstorableHeaderNameIsRefusedBeforeParsing) {
  const std::string dir = table_fixtures::fresh_directory("");
  const std::string out = table_fixtures::fresh_directory("out");
  write_file(dir + "/in.csv", "a,b\\nc\n1,2\n");
  gridel table;
  orvane::csv_line_tokenizer tokenizer = default_tokenizer();
  const std::string message = thrown_text([&] {
    orvane::parse_csvs_to_gridel(dir + "/in.csv", tokenizer, true, false, false, {}, 0, table,
                                 out + "/t.frame_idx");
  });
  EXPECT_EQ(message, "Cannot store the column name \"b\\x0Ac\" of " + dir +
                         "/in.csv: a column name cannot hold a line break");
  EXPECT_FALSE(table.is_opened_for_write());
  EXPECT_TRUE(boost::filesystem::is_empty(out));
}

// Header names are settled as the table index gives them back, white space
// trimmed, before they are made unique: "a, b" imports in every dialect, and
// names that differ only in white space never make two columns of one name.
TEST(CsvImport, HeaderNamesAreTrimmedBeforeTheyAreMadeUnique) {
  const std::string dir = table_fixtures::fresh_directory("");
  struct header_case {
    std::string header;
    bool skip_leading_spaces;
    std::vector<std::string> names;
  };
  const std::vector<header_case> cases = {
      {"a, b", true, {"a", "b"}},
      {"a, b", false, {"a", "b"}},
      {"\" a\",a", true, {"a", "a.1"}},
      {"\"a \",\"\tb\"", true, {"a", "b"}},
      // A name made for an empty field avoids the fields after it.
      {",X1", true, {"X1.1", "X1"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const header_case& c = cases[i];
    SCOPED_TRACE(c.header);
    write_file(dir + "/in.csv", c.header + "\n1,2\n");
    const std::string index = dir + "/t" + std::to_string(i) + ".frame_idx";
    orvane::csv_line_tokenizer tokenizer = default_tokenizer();
    tokenizer.skip_leading_spaces = c.skip_leading_spaces;
    {
      gridel table;
      orvane::parse_csvs_to_gridel(dir + "/in.csv", tokenizer, true, false, false, {}, 0, table,
                                   index);
      EXPECT_EQ(table.column_names(), c.names);
    }
    EXPECT_EQ(gridel(index).column_names(), c.names);
  }
}

// A UTF-8 byte-order mark at the start of a file is no data, in the first
// file and in later ones, with and without a header.
TEST(CsvImport, ByteOrderMarkIsDropped) {
  const std::string dir = table_fixtures::fresh_directory("");
  const std::string bom = "\xEF\xBB\xBF";
  struct bom_case {
    std::string text;
    bool header;
    std::vector<std::string> names;
  };
  const std::vector<bom_case> cases = {
      {bom + "a,b\n1,2\n", true, {"a", "b"}},
      {bom + "\"a\",b\n1,2\n", true, {"a", "b"}},
      {bom + "1,2\n", false, {"X1", "X2"}},
      // Bytes that only begin like the mark stay.
      {"\xEF\xBB" "a,b\n1,2\n", true, {"\xEF\xBB" "a", "b"}},
  };
  for (const auto& c : cases) {
    write_file(dir + "/in.csv", c.text);
    import_options o;
    o.has_header = c.header;
    o.hints = {{"__X0__", flex_type_enum::INTEGER}, {"__X1__", flex_type_enum::INTEGER}};
    import_result r = import_csv(dir + "/in.csv", o);
    EXPECT_EQ(r.table.column_names(), c.names) << c.text;
    EXPECT_EQ(all_rows(r.table), (row_list{{flexible_type(1), flexible_type(2)}})) << c.text;
  }
  // A hint by name reaches the first column; a later file's mark is dropped too.
  write_file(dir + "/in.csv", bom + "a,b\n1,2\n");
  write_file(dir + "/in2.csv", bom + "a,b\n3,4\n");
  import_options o;
  o.hints = {{"a", flex_type_enum::INTEGER}};
  import_result r = import_csv(dir + "/in*.csv", o);
  EXPECT_EQ(r.table.column_type(0), flex_type_enum::INTEGER);
  EXPECT_EQ(r.table.size(), 2u);

  o.has_header = false;
  o.hints = {{"__all_columns__", flex_type_enum::INTEGER}};
  write_file(dir + "/in.csv", bom + "1,2\n");
  write_file(dir + "/in2.csv", bom + "3,4\n");
  EXPECT_EQ(import_csv(dir + "/in*.csv", o).table.size(), 2u);
}
