// The range line, the usage line and failures part way through an export.
#include "rowcaster/rowcaster_harness.hpp"

#include <csignal>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <boost/algorithm/string/predicate.hpp>

#include <gridel/tables/gridel.hpp>
#include <gridel/tables/gridel_config.hpp>
#include <gridel/tables/gridel_constants.hpp>
#include <gridel/blocks/v2_block_manager.hpp>
#include <gridel/columns/vellis.hpp>
#include <gridel/columns/vellis_format_reader_v2.hpp>
#include <serialization/dir_archive.hpp>

#include "common/damaged_blocks.hpp"
#include "rowcaster/name_traces.hpp"

namespace {

using namespace orv_test;
using table_fixtures::table_layout;

const size_t ROWS = 10;

// The lines of a whole export, against which every range is compared.
struct integer_archive {
  std::string location;
  std::vector<std::string> lines;
};

const integer_archive& ten_rows() {
  static integer_archive a = [] {
    integer_archive t;
    t.location = table_fixtures::fresh_directory("_ten_rows");
    auto layout = table_fixtures::integer_table(ROWS, 2, 2);
    table_fixtures::write_table_archive(t.location, layout);
    auto r = run_rowcaster(t.location, "0:-1\n");
    EXPECT_EQ(check_output(r.out, expected_rows(layout.names, layout.rows, 0, ROWS), decoder::cpickle),
              "10 rows ok\n");
    t.lines = split_lines(r.out);
    return t;
  }();
  return a;
}

std::string lines_of(size_t first, size_t end) {
  std::string out;
  for (size_t i = first; i < end; ++i) out += ten_rows().lines[i] + "\n";
  return out;
}

struct range_case {
  const char* input;
  size_t first, end;  // rows expected on standard output
};

TEST(rowcaster_range, range_lines_select_rows) {
  const range_case cases[] = {
      {"0:-1\n", 0, ROWS},
      {"0:-1", 0, ROWS},        // no newline at all
      {"0:10\r\n", 0, ROWS},    // carriage return ignored
      {"0:0\n", 0, 0},
      {"5:5\n", 0, 0},
      {"3:7:100\n", 3, 7},      // third piece ignored
      {"::3::7::\n", 3, 7},     // empty pieces dropped
      {" 3:  7\n", 3, 7},       // blanks before numbers
      {"3 :7 \n", 3, 7},        // blanks after numbers
      {"3abc:7xyz\n", 3, 7},    // reading stops at the first non-digit
      {"+3:+7\n", 3, 7},
      {"2:100\n", 2, ROWS},     // end clamped to the row count
      {"2:-5\n", 2, ROWS},      // any negative end means the last row
      {"9:-1\n", 9, ROWS},
      {"10:-1\n", 0, 0},        // first row at the end
      {"11:-1\n", 0, 0},        // first row past the table
      {"12:15\n", 0, 0},
      {"-3:5\n", 0, 0},         // negative first row
      {"-1:-1\n", 0, 0},
      {"7:3\n", 0, 0},          // first row past the end row
      {"3:7\nrest is ignored\n", 3, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = run_rowcaster(ten_rows().location, c.input);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(r.out == lines_of(c.first, c.end)) << r.out;
  }
}

struct bad_range_case {
  const char* input;
  std::vector<std::string> error_texts;  // each must appear on standard error
};

TEST(rowcaster_range, malformed_range_lines_fail_without_output) {
  const std::vector<std::string> format = {"Check failed: beg != tok.end()",
                                           "Range format is wrong", "assertion failure"};
  const bad_range_case cases[] = {
      {"", format},
      {"\n", format},
      {"5\n", format},
      {":5\n", format},
      {"5:\n", format},
      {":::\n", format},
      {"\n0:-1\n", format},  // only the first line counts
      {"abc:5\n", {"stoi"}},
      {"5:abc\n", {"stoi"}},
      {" :5:7\n", {"stoi"}},  // a blank is a piece of its own
      {"5:3000000000\n", {"stoi"}},
      {"-2147483649:5\n", {"stoi"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = run_rowcaster(ten_rows().location, c.input);
    ASSERT_TRUE(r.exited) << "signal " << r.term_signal << "\n" << r.err;
    EXPECT_NE(r.exit_status, 0);
    EXPECT_FALSE(r.core_dumped);
    EXPECT_EQ(r.out, "");
    for (const auto& text : c.error_texts) EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
  }
}

TEST(rowcaster_range, limits_of_the_32_bit_numbers_are_accepted) {
  auto r = run_rowcaster(ten_rows().location, "2147483647:-2147483648\n");
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(rowcaster_range, wrong_argument_counts_print_usage_without_reading_input) {
  const std::vector<std::vector<std::string>> argvs = {
      {ORV_ROWCASTER}, {ORV_ROWCASTER, ten_rows().location, "extra"}};
  for (const auto& argv : argvs) {
    SCOPED_TRACE(argv.size());
    child_options opt;
    opt.keep_stdin_open = true;  // a read would block until the timeout
    opt.timeout_seconds = 30;
    auto r = run_child(argv, opt);
    ASSERT_FALSE(r.timed_out);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("Usage: ") + ORV_ROWCASTER + " <gridel location>\n");
  }
}

TEST(rowcaster_range, locations_that_hold_no_table_fail_cleanly) {
  const std::string not_a_table = table_fixtures::fresh_directory("_other");
  {
    orvane::dir_archive archive;
    archive.open_directory_for_write(not_a_table);
    archive.set_metadata("contents", "something else");
    archive.close();
  }
  const std::string no_contents = table_fixtures::fresh_directory("_no_contents");
  {
    orvane::dir_archive archive;
    archive.open_directory_for_write(no_contents);
    archive.close();
  }
  // An archive whose index lost its version line.
  const std::string no_version = table_fixtures::fresh_directory("_no_version");
  std::ofstream(no_version + "/dir_archive.ini") << "[archive]\nnum_prefixes=2\n";
  std::ofstream(no_version + "/objects.bin");
  // The last line names the file and says why it was refused.
  struct location_case {
    std::string location;
    std::string error_text;
  } cases[] = {
      {not_a_table, "\nrowcaster: Archive does not contain an Gridel: " + not_a_table + "\n"},
      {no_contents, "\nrowcaster: Archive does not contain an Gridel: " + no_contents + "\n"},
      {not_a_table + "/missing",
       "\nrowcaster: Cannot open " + not_a_table + "/missing/dir_archive.ini: No such file or directory\n"},
      {no_version, "\nrowcaster: Unable to parse archive index file " + no_version +
                       "/dir_archive.ini: No such node (archive.version)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    auto r = run_rowcaster(c.location, "0:-1\n");
    ASSERT_TRUE(r.exited) << "signal " << r.term_signal << "\n" << r.err;
    EXPECT_NE(r.exit_status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.error_text), std::string::npos) << r.err;
  }
}

// A column whose row k holds a value that cannot be exported.
struct failing_row_case {
  const char* name;
  orvane::flex_type_enum type;
  orvane::flexible_type bad_cell;
  const char* error_line;
  bool names_the_cell;  // the error line goes on with " (<table file>, column v, row k)"
};

TEST(rowcaster_range, a_failure_in_row_k_leaves_exactly_the_earlier_rows) {
  using namespace orvane;
  const size_t k = 5;
  // 1399-12-31, a day before the first year the date-time text shows.
  const int64_t year_1399 = -17987443200LL - 86400;
  const failing_row_case cases[] = {
      {"unhashable dict key", flex_type_enum::DICT, flexible_type(flex_dict{{flex_list{1}, 2}}),
       "TypeError: unhashable type: 'list'\n", false},
      {"date-time beyond Python's range", flex_type_enum::LIST,
       flexible_type(flex_list{flexible_type(flex_date_time(int64_t(1) << 50, 0))}),
       "ValueError: year is out of range\n", false},
      {"date-time without a text form", flex_type_enum::DATETIME,
       flexible_type(flex_date_time(year_1399, 0)),
       "rowcaster: Year is out of valid range: 1400..10000", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    table_layout layout;
    layout.names = {"v"};
    layout.types = {c.type};
    layout.num_segments = 2;
    for (size_t i = 0; i < 8; ++i) {
      flexible_type good = c.type == flex_type_enum::LIST   ? flexible_type(flex_list{int64_t(i)})
                           : c.type == flex_type_enum::DICT ? flexible_type(flex_dict{{int64_t(i), "v"}})
                                                            : flexible_type(flex_date_time(int64_t(i) * 86400, 0));
      layout.rows.push_back({i == k ? c.bad_cell : good});
    }
    const std::string location = table_fixtures::fresh_directory("_failing");
    const std::string index = table_fixtures::write_table_archive(location, layout);
    const std::string error_line =
        c.names_the_cell ? std::string(c.error_line) + " (" + index + ", column v, row " + std::to_string(k) + ")\n"
                         : std::string(c.error_line);
    for (const char* threads : {"1", "3"}) {
      child_options opt;
      opt.set_env["OMP_NUM_THREADS"] = threads;
      auto r = run_rowcaster(location, "0:-1\n", opt);
      ASSERT_TRUE(r.exited) << "signal " << r.term_signal << "\n" << r.err;
      EXPECT_NE(r.exit_status, 0);
      EXPECT_EQ(check_output(r.out, expected_rows(layout.names, layout.rows, 0, k), decoder::cpickle),
                "5 rows ok\n");
      EXPECT_NE(r.err.find(error_line), std::string::npos) << r.err;
    }
  }
}

// A table whose columns are each held in many blocks, over three segments.
std::string many_block_table(const std::string& tag, table_layout& layout) {
  const int64_t saved_block_size = orvane::GRIDEL_DEFAULT_BLOCK_SIZE;
  orvane::GRIDEL_DEFAULT_BLOCK_SIZE = 2048;
  const std::string location = table_fixtures::fresh_directory(tag);
  const std::string index = table_fixtures::write_table_archive(location, layout);
  orvane::GRIDEL_DEFAULT_BLOCK_SIZE = saved_block_size;
  return index;
}

TEST(rowcaster_range, a_reader_that_goes_away_ends_the_run_with_an_error) {
  auto t = table_fixtures::fresh_directory("_gone_reader");
  table_fixtures::write_table_archive(t, table_fixtures::integer_table(5000, 1));
  // Many blocks: the reader goes away while later blocks are decoded ahead.
  auto layout = table_fixtures::every_kind_table(1500, 3);
  const std::string many_blocks = many_block_table("_gone_reader_many_blocks", layout);
  const std::string many = many_blocks.substr(0, many_blocks.rfind('/'));
  auto run = [](const std::string& table) {
    return std::string("echo 0:-1 | \"") + ORV_ROWCASTER + "\" \"" + table + "\"";
  };
  const std::string scripts[] = {
      // Standard output closed before the first line.
      "(" + run(t) + " >&-; echo status=$? >&2)",
      // A reader that stops after a few lines: writes fail with a broken pipe.
      "(" + run(t) + "; echo status=$? >&2) | head -c 100 > /dev/null",
      "(" + run(many) + "; echo status=$? >&2) | head -n 200 > /dev/null",
  };
  for (const auto& script : scripts) {
    SCOPED_TRACE(script);
    child_options opt;
    opt.set_env["PYTHONPATH"] = python_tree;
    auto r = run_child({"/bin/sh", "-c", script}, opt);
    ASSERT_TRUE(r.exited);
    EXPECT_NE(r.err.find("Cannot write to standard output"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("status=2\n"), std::string::npos) << r.err;
  }
}

TEST(rowcaster_range, a_full_export_of_many_blocks_reads_back_every_row) {
  auto layout = table_fixtures::every_kind_table(1500, 3);
  const std::string index = many_block_table("_many_blocks", layout);
  const std::string location = index.substr(0, index.rfind('/'));
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    child_options opt;
    opt.set_env["OMP_NUM_THREADS"] = threads;
    auto r = run_rowcaster(location, "0:-1\n", opt);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(check_output(r.out, expected_rows(layout.names, layout.rows, 0, 1500), decoder::cpickle),
              "1500 rows ok\n");
  }
}

// Blocks of thousands of rows are decoded a window of rows at a time as the
// export reaches them; ranges that start at a block's first row or inside
// it and end inside a block give the same rows.
TEST(rowcaster_range, exports_of_blocks_of_many_windows_read_back_every_row) {
  auto layout = table_fixtures::every_kind_table(7000, 2);
  const std::string location = table_fixtures::fresh_directory("_large_blocks");
  table_fixtures::write_table_archive(location, layout);
  struct ranged {
    const char* input;
    size_t first, end;
  };
  const ranged ranges[] = {{"0:-1\n", 0, 7000}, {"0:2500\n", 0, 2500}, {"1100:6000\n", 1100, 6000}};
  for (const char* threads : {"1", "3"}) {
    for (const auto& range : ranges) {
      SCOPED_TRACE(std::string(threads) + " threads, " + range.input);
      child_options opt;
      opt.set_env["OMP_NUM_THREADS"] = threads;
      auto r = run_rowcaster(location, range.input, opt);
      ASSERT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(check_output(r.out, expected_rows(layout.names, layout.rows, range.first, range.end),
                             decoder::cpickle),
                std::to_string(range.end - range.first) + " rows ok\n");
    }
  }
}

struct damaged_block_case {
  const char* name;
  size_t column;  // of the table below
  uint64_t offset;  // into the stored bytes of block 1 of the second segment
  size_t nbytes;
  std::vector<const char*> logged_once;
};

// Rows are read in batches: the lines of the batches before the one that
// reaches a damaged block are written, then the run fails with the block's
// messages, each once, as it fails when nothing is decoded ahead.
TEST(rowcaster_range, a_damaged_block_in_the_middle_ends_the_export_after_the_rows_before_it) {
  using namespace orvane;
  const char* const bad_file = "Unexpected block read failure. Bad file?";
  const damaged_block_case cases[] = {
      {"a bad kind byte in a block stored raw", 0, 1, 1,
       {"Corrupt typed block: invalid kind byte", bad_file}},
      {"a damaged LZ4 stream", 1, 8, 16, {bad_file}},
  };
  const size_t rows = 3000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Random strings do not compress, so their blocks are stored raw; the
    // labels' blocks are compressed.
    table_layout layout;
    layout.names = {"text", "label"};
    layout.types = {flex_type_enum::STRING, flex_type_enum::STRING};
    layout.num_segments = 3;
    std::mt19937 gen(11);
    for (size_t r = 0; r < rows; ++r) {
      std::string text(24, ' ');
      for (char& ch : text) ch = char(1 + gen() % 255);
      layout.rows.push_back({flexible_type(text), flexible_type("value " + std::to_string(r * 7919))});
    }
    const std::string index = many_block_table("_damaged", layout);
    const std::string location = index.substr(0, index.rfind('/'));
    uint64_t first_row = 0;
    std::string damaged_segment;
    {
      gridel table(index);
      const auto& files = table.select_column(c.column)->get_index_info().segment_files;
      ASSERT_EQ(files.size(), 3u);
      damaged_segment = files[1];
      vellis_format_reader_v2<flexible_type> reader(v2_block_impl::block_manager::get_instance());
      reader.open(table.select_column(c.column)->get_index_info());
      ASSERT_GE(reader.num_blocks(), 6u);
      first_row = reader.block_first_rows()[damaged_blocks::num_blocks(files[0]) + 1];
      const auto record = damaged_blocks::damage_block(files[1], 1, c.offset, c.nbytes);
      EXPECT_EQ(bool(record.flags & v2_block_impl::FLAG_LZ4), c.column == 1);
    }
    const uint64_t batch = uint64_t(gridel_config::GRIDEL_READ_BATCH_SIZE);
    const uint64_t written = first_row / batch * batch;
    ASSERT_GT(written, 0u);
    ASSERT_LT(first_row, rows / 2);
    child_options opt;
    opt.set_env["OMP_NUM_THREADS"] = "1";
    auto r = run_rowcaster(location, "0:-1\n", opt);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(check_output(r.out, expected_rows(layout.names, layout.rows, 0, written), decoder::cpickle),
              std::to_string(written) + " rows ok\n");
    for (const char* logged : c.logged_once) {
      size_t count = 0;
      std::istringstream lines(r.err);
      for (std::string line; std::getline(lines, line);) {
        if (line.find("ERROR:") != std::string::npos && line.find(logged) != std::string::npos) ++count;
      }
      EXPECT_EQ(count, 1u) << logged << " in\n" << r.err;
    }
    // The last line names the segment file, with its column, and the block.
    const std::string last_line =
        std::string("rowcaster: ") + bad_file + " (" + damaged_segment + ", block 1)\n";
    EXPECT_TRUE(boost::algorithm::ends_with(r.err, last_line)) << r.err;
  }
}

// Each column of the table below in several blocks, so that short ranges
// start and end inside blocks, across block and segment boundaries.
TEST(rowcaster_range, short_ranges_give_the_rows_of_a_full_export) {
  using namespace orvane;
  const size_t rows = 1500;
  const int64_t saved_block_size = GRIDEL_DEFAULT_BLOCK_SIZE;
  GRIDEL_DEFAULT_BLOCK_SIZE = 2048;
  const auto layout = table_fixtures::every_kind_table(rows, 2);
  const std::string location = table_fixtures::fresh_directory("_short_ranges");
  const std::string index = table_fixtures::write_table_archive(location, layout);
  GRIDEL_DEFAULT_BLOCK_SIZE = saved_block_size;
  {
    gridel table(index);
    for (size_t c = 0; c < table.num_columns(); ++c) {
      vellis_format_reader_v2<flexible_type> reader(v2_block_impl::block_manager::get_instance());
      reader.open(table.select_column(c)->get_index_info());
      EXPECT_GE(reader.num_blocks(), 3u) << table.column_name(c);
    }
  }
  auto full = run_rowcaster(location, "0:-1\n");
  ASSERT_EQ(full.exit_status, 0) << full.err;
  const std::vector<std::string> lines = split_lines(full.out);
  ASSERT_EQ(lines.size(), rows);
  const std::pair<size_t, size_t> ranges[] = {
      {700, 710}, {745, 755} /* across the segments */, {1000, 1001}, {1490, 1500}, {3, 20}, {0, 10},
      /* one row early in a block, one at the very end, one past a block's middle */
      {1, 2}, {1499, 1500}, {420, 421}};
  for (const char* threads : {"1", "3"}) {
    for (const auto& range : ranges) {
      SCOPED_TRACE(std::string(threads) + " threads, rows " + std::to_string(range.first));
      child_options opt;
      opt.set_env["OMP_NUM_THREADS"] = threads;
      auto r = run_rowcaster(location, std::to_string(range.first) + ":" + std::to_string(range.second) + "\n", opt);
      ASSERT_EQ(r.exit_status, 0) << r.err;
      std::string expected;
      for (size_t i = range.first; i < range.second; ++i) expected += lines[i] + "\n";
      EXPECT_TRUE(r.out == expected) << r.out;
    }
  }
}

TEST(rowcaster_range, object_store_credentials_leave_the_process_list) {
  const std::string secret = "SECRETKEY0123456789";
  const std::string location = "s3://KEYID:" + secret + ":bucket/path/table";
  std::string seen;
  child_options opt;
  opt.timeout_seconds = 30;
  // Standard input stays open until the check is done: rowcaster waits for
  // its range line, long after it has hidden the credentials.
  opt.while_running = [&](pid_t pid) {
    for (int i = 0; i < 500; ++i) {
      seen = read_cmdline(pid);
      if (seen.find("s3://") != std::string::npos && seen.find(secret) == std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  auto r = run_child({ORV_ROWCASTER, location}, opt);
  EXPECT_NE(seen.find("s3://bucket/path/table"), std::string::npos) << seen;
  EXPECT_EQ(seen.find(secret), std::string::npos) << seen;
  EXPECT_EQ(seen.find("KEYID"), std::string::npos) << seen;
  ASSERT_TRUE(r.exited);
  EXPECT_NE(r.exit_status, 0);  // empty range line
}

// Careless or hostile location arguments: whatever fails, no part of the key
// id or the secret shows on standard error, in a file call (a temporary
// name, a local path) or in the process list, and no line that the name
// forged shows.
TEST(rowcaster_range, careless_locations_keep_their_secrets) {
  const std::string key = "KEYID4242", secret = "SECRETKEY0123";
  const std::string credentials = key + ":" + secret;
  // A secret holding '/', whose two halves must both stay hidden.
  const std::string slashed = key + ":SECRET/KEY0123";
  const std::string locations[] = {
      "s3://" + credentials + "/bucket/t",
      "s3://" + credentials,
      "s3://" + credentials + "\\bucket\\t",
      "s3:\\\\" + credentials + ":bucket\\t",
      "s3:/" + credentials + ":bucket/t",
      "s3//" + credentials + ":bucket/t",
      "s3s://" + credentials + ":bucket/t",
      // Mistyped schemes, a doubled ':', a password holding '/'.
      "s4://" + credentials + ":bucket/t",
      "sss://" + credentials + ":bucket/t",
      "gs://" + credentials + ":bucket/t",
      "https://" + credentials + ":bucket/t",
      "s3://" + key + "::" + secret + ":bucket/t",
      "s3://" + key + "::" + secret + "/x:bucket/t",
      "hdfs://" + key + ":" + secret + "/x@127.0.0.1:1/t",
      "http://" + key + ":" + secret + "/x@127.0.0.1:1/t",
      "https://127.0.0.1:1/t?token=" + secret + "&api_key=" + key,
      "http://127.0.0.1:1/t?access_token=" + secret + "&password=" + key,
      // A '/' inside the secret behind a mistyped scheme.
      "gs://" + slashed + ":bucket/t",
      "s4://" + slashed + ":bucket/t",
      "hdfs://" + slashed + ":bucket/t",
      "https://" + slashed + ":bucket/t",
      // A ':' followed by no port.
      "https://" + slashed + "/b/t",
      "hdfs://" + slashed + "/b/t",
      // A scheme with one slash or none.
      "https:/" + credentials + "@127.0.0.1:1/t",
      "gs:/" + credentials + ":bucket/t",
      "http:/" + credentials + "@127.0.0.1:1/t",
      "http:/" + slashed + "/b/t",
      "https:" + credentials + "@127.0.0.1:1/t",
      // A password that looks like an extension.
      "http://" + key + ":ab/c." + secret + "?q@127.0.0.1:1/t",
      // Query parameters named after secrets.
      "http://127.0.0.1:1/t.csv?MySecret=" + secret + "&sig_v2=" + key,
      "http://127.0.0.1:1/t?auth=" + secret + "&code=" + key,
      "http://127.0.0.1:1/t?Policy=" + secret + "&%73ig=" + key,
      "http://127.0.0.1:1/t?" + secret,
      // An empty authority: what follows the third '/' is no host.
      "http:///" + credentials + "@127.0.0.1:1/t",
      "hdfs:///" + credentials + "@127.0.0.1:1/t",
      "http:///:" + secret + "@127.0.0.1:1/t",
      "http:///" + secret + "@127.0.0.1:1/t",
      // A scheme in capitals; "file://" with user information.
      "CACHE://" + credentials + "@x/t",
      "S3://" + credentials + "/bucket/t",
      "file://" + credentials + "@localhost/t",
      // Pasted with what stood around the name, or with a mistyped separator.
      "\"s3://" + credentials + ":bucket/t\"",
      "\xEF\xBB\xBFs3://" + credentials + ":bucket/t",
      "\xC2\xA0s3://" + credentials + ":bucket/t",
      "--table=s3://" + credentials + ":bucket/t",
      "./s3://" + credentials + ":bucket/t",
      "s3 ://" + credentials + ":bucket/t",
      "s3;//" + credentials + ":bucket/t",
      "https//" + credentials + "@127.0.0.1:1/t",
  };
  const auto expect_hidden = [&](const std::string& what, const std::string& text) {
    for (const std::string& part : {key, secret, std::string("SECRET"), std::string("KEY0123")}) {
      EXPECT_EQ(text.find(part), std::string::npos) << what << ": " << text;
    }
  };
  for (const auto& location : locations) {
    SCOPED_TRACE(location);
    auto r = run_rowcaster(location, "0:-1\n");
    ASSERT_TRUE(r.exited) << "signal " << r.term_signal << "\n" << r.err;
    EXPECT_NE(r.exit_status, 0);
    expect_hidden("standard error", r.err);
    expect_hidden("file calls", traced_file_calls(location));
    expect_hidden("argument list", hidden_argument_list(location));
  }

  const std::string forged = "\n1700000000 : ERROR:    (forged:1): all is lost";
  auto r = run_rowcaster(table_fixtures::fresh_directory("_forged") + "/t" + forged, "0:-1\n");
  ASSERT_TRUE(r.exited) << "signal " << r.term_signal << "\n" << r.err;
  EXPECT_NE(r.exit_status, 0);
  EXPECT_EQ(r.err.find(forged), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("/t\\n1700000000 : ERROR:"), std::string::npos) << r.err;
}

// A first path segment of any length is checked without a stack frame per
// character; an endpoint host longer than DNS allows is a malformed name.
TEST(rowcaster_range, long_first_path_segments_fail_cleanly) {
  const std::string locations[] = {
      "s3://KEY:SECRET:" + std::string(50000, 'b') + "/t",
      "s3://KEY:SECRET:s3-" + std::string(50000, 'x') + ".amazonaws.com/bucket/t",
      "s3://KEY:SECRET/" + std::string(50000, 'b') + "/t",
  };
  for (const auto& location : locations) {
    SCOPED_TRACE(location.substr(0, 40));
    auto r = run_rowcaster(location, "0:-1\n");
    ASSERT_TRUE(r.exited) << "signal " << r.term_signal << "\n" << r.err.substr(0, 2000);
    EXPECT_NE(r.exit_status, 0);
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err.substr(0, 2000);
    EXPECT_EQ(r.err.find("SECRET"), std::string::npos) << r.err.substr(0, 2000);
  }
}

}  // namespace
