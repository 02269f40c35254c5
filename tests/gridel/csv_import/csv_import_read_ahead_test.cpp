// The CSV import reads each pass while the one before it is parsed and
// written. The rows, their segments and the errors must be those of a reader
// that reads a pass only when it needs it: the oracles below read the file
// through the general stream in the import's pass sizes, one pass at a time.
#include <gridel/csv/csv_import.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fileio/general_fstream.hpp>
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

const std::vector<flex_type_enum> COLUMN_TYPES = {
    flex_type_enum::INTEGER, flex_type_enum::INTEGER, flex_type_enum::STRING};
constexpr size_t PASS = 4096;

size_t lines_in(const std::string& text, size_t length) {
  return static_cast<size_t>(std::count(text.begin(), text.begin() + length, '\n'));
}

// What one pass of a reader without read-ahead sees: its bytes, and the
// stream's count of bytes read (or, at the end, the file size) after it.
struct pass_seen {
  size_t got = 0;
  uint64_t bytes_read = 0;
  bool failed = false;
};

// Reads url as the import does: the header line, then passes of pass_size
// bytes until a short or failed read.
std::vector<pass_seen> passes_of(const std::string& url, size_t pass_size) {
  orvane::general_ifstream in(url);
  std::string header;
  std::getline(in, header);
  std::vector<pass_seen> passes;
  std::string buffer(pass_size, '\0');
  for (;;) {
    pass_seen seen;
    try {
      in.read(&buffer[0], static_cast<std::streamsize>(pass_size));
      seen.got = static_cast<size_t>(in.gcount());
      seen.failed = in.bad() || (seen.got < pass_size && !in.eof());
      seen.bytes_read = in.get_bytes_read();
      if (seen.bytes_read == ~uint64_t(0) && in.eof()) seen.bytes_read = in.file_size();
    } catch (...) {
      seen.failed = true;
    }
    passes.push_back(seen);
    if (seen.failed || seen.got < pass_size) return passes;
  }
}

void open_table(gridel& table, const std::string& index_path, size_t segments) {
  table.open_for_write({"i", "j", "s"}, COLUMN_TYPES, index_path, segments);
}

void import_into(const std::string& url, gridel& table) {
  orvane::csv_line_tokenizer tokenizer = default_tokenizer();
  orvane::parse_csvs_to_gridel(url, tokenizer, true, false, false, INT_INT_STRING, 0, table, "");
}

}  // namespace

// A read that fails mid-file, while the pass before it is parsed: the
// import still ends with the read's error, and every row of the passes read
// whole before it is in the table, in order, with any pool size.
TEST(CsvImportReadAhead, FailedReadKeepsThePassesBeforeIt) {
  const std::string dir = table_fixtures::fresh_directory("");
  const std::string text = numbered_csv(0, 20000);
  write_file(dir + "/in.csv", text);
  ASSERT_EQ(std::system(("gzip -f " + dir + "/in.csv").c_str()), 0);
  const std::string whole = table_tests::read_file(dir + "/in.csv.gz");
  write_file(dir + "/cut.csv.gz", whole.substr(0, whole.size() / 2));
  pass_size_guard passes(PASS);

  const std::vector<pass_seen> seen = passes_of(dir + "/cut.csv.gz", PASS);
  ASSERT_TRUE(seen.back().failed);
  const size_t whole_passes = seen.size() - 1;
  ASSERT_GE(whole_passes, 3u);
  const size_t header = text.find('\n') + 1;
  const size_t expected_rows = lines_in(text, header + whole_passes * PASS) - 1;

  for (size_t workers : {1, 8}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    pool_size_guard pool(workers);
    gridel table;
    open_table(table, dir + "/t" + std::to_string(workers) + ".frame_idx", 1);
    const std::string message = thrown_text([&] { import_into(dir + "/cut.csv.gz", table); });
    EXPECT_NE(message.find("cut.csv.gz"), std::string::npos) << message;
    if (table.is_opened_for_write()) table.close();
    EXPECT_EQ(all_rows(table), numbered_rows(0, expected_rows));
  }
}

// Cancellation is seen after the first pass, while the second one is being
// read: the import stops with the cancellation message, writes nothing and
// waits for the read before it returns.
TEST(CsvImportReadAhead, CancellationWithAReadInFlight) {
  const std::string dir = table_fixtures::fresh_directory("");
  write_file(dir + "/in.csv", numbered_csv(0, 20000));
  pass_size_guard passes(PASS);
  struct cancel_guard {
    cancel_guard() { quillnet::get_srv_running_command().store(~uint64_t(0)); }
    ~cancel_guard() { quillnet::get_srv_running_command().store(0); }
  };
  for (size_t workers : {1, 8}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    pool_size_guard pool(workers);
    gridel table;
    orvane::csv_line_tokenizer tokenizer = default_tokenizer();
    std::string message;
    {
      cancel_guard cancel;
      message = thrown_text([&] {
        table.init_from_csvs(dir + "/in.csv", tokenizer, true, false, false, INT_INT_STRING, 0);
      });
    }
    EXPECT_EQ(message, "CSV parsing cancelled\n");
    ASSERT_TRUE(table.is_opened_for_read());
    EXPECT_EQ(table.size(), 0u);
  }
  // The file imports whole afterwards.
  EXPECT_EQ(all_rows(import_csv(dir + "/in.csv", [] {
              import_options o;
              o.hints = INT_INT_STRING;
              return o;
            }()).table),
            numbered_rows(0, 20000));
}

// Each pass's rows land in the segment of the bytes read when that pass was
// read, not when it is written: the segment sizes are exactly those of a
// reader that reads one pass at a time. Passes are larger than the file
// layer's own reads, so that the count of bytes read grows at every pass.
TEST(CsvImportReadAhead, SegmentsFollowTheBytesReadForEachPass) {
  const std::string dir = table_fixtures::fresh_directory("");
  const size_t rows_in_file = 200000;
  const std::string text = numbered_csv(0, rows_in_file);
  write_file(dir + "/in.csv", text);
  const size_t pass_size = 128 * 1024;
  pass_size_guard passes(static_cast<int64_t>(pass_size));
  constexpr uint64_t NSEG = 4;

  const std::vector<pass_seen> seen = passes_of(dir + "/in.csv", pass_size);
  ASSERT_GE(seen.size(), 20u);
  for (size_t k = 1; k + 1 < seen.size(); ++k) ASSERT_GT(seen[k].bytes_read, seen[k - 1].bytes_read);
  const size_t header = text.find('\n') + 1;
  std::vector<uint64_t> expected(NSEG, 0);
  uint64_t segment = 0;
  size_t bytes = header;
  size_t rows_before = 0;
  for (const pass_seen& pass : seen) {
    bytes += pass.got;
    const size_t rows = lines_in(text, std::min(bytes, text.size())) - 1;
    segment = std::max<uint64_t>(
        segment, std::min<uint64_t>(NSEG - 1, pass.bytes_read * NSEG / text.size()));
    expected[segment] += rows - rows_before;
    rows_before = rows;
  }
  ASSERT_EQ(rows_before, rows_in_file);
  ASSERT_GE(std::count_if(expected.begin(), expected.end(), [](uint64_t n) { return n > 0; }), 3);

  for (size_t workers : {1, 8}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    pool_size_guard pool(workers);
    gridel table;
    open_table(table, dir + "/t" + std::to_string(workers) + ".frame_idx", NSEG);
    import_into(dir + "/in.csv", table);
    ASSERT_TRUE(table.is_opened_for_read());
    EXPECT_EQ(all_rows(table), numbered_rows(0, rows_in_file));
    EXPECT_EQ(table.select_column(0)->get_index_info().segment_sizes, expected);
  }
}
