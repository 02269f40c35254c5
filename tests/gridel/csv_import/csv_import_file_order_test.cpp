// The files of a folder or a glob are imported in byte order of their names,
// whatever order the file system lists them in.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fileio/fs_utils.hpp>

#include "common/table_fixtures.hpp"
#include "gridel/csv_import/csv_import_test_util.hpp"
#include "gridel/tables/table_test_util.hpp"

using orvane::flex_type_enum;
using orvane::flexible_type;
using namespace csv_import_tests;
using table_tests::write_file;

namespace {

const char* const ODD_FILE = "part_extra6.csv";

// part0.csv .. part9.csv of three rows (k, 0), (k, 1), (k, 2), and a file
// with one more column that comes last in name order, created first or last.
void write_parts(const std::string& dir, bool odd_file_first) {
  if (odd_file_first) write_file(dir + "/" + ODD_FILE, "a,b,c\n6,6,6\n");
  for (int k = 0; k < 10; ++k) {
    std::string text = "a,b\n";
    for (int r = 0; r < 3; ++r) text += std::to_string(k) + "," + std::to_string(r) + "\n";
    write_file(dir + "/part" + std::to_string(k) + ".csv", text);
  }
  if (!odd_file_first) write_file(dir + "/" + ODD_FILE, "a,b,c\n6,6,6\n");
}

bool listed_first(const std::string& dir, const std::string& name) {
  const auto listing = orvane::fileio::get_directory_listing(dir);
  return !listing.empty() && orvane::fileio::get_filename(listing.front().first) == name;
}

// A folder whose listing puts the odd file first, where the file system can
// be made to: on ext4 and tmpfs creating it last does. Where no order of
// creation does, the name order the test checks holds all the same.
std::string folder_listing_the_odd_file_first() {
  std::string dir;
  for (bool odd_file_first : {false, true}) {
    dir = table_fixtures::fresh_directory("");
    write_parts(dir, odd_file_first);
    if (listed_first(dir, ODD_FILE)) {
      ::testing::Test::RecordProperty("odd_file_listed_first", "yes");
      return dir;
    }
  }
  ::testing::Test::RecordProperty("odd_file_listed_first", "no");
  return dir;
}

}  // namespace

TEST(CsvImportFileOrder, AFolderAndAGlobAreImportedInNameOrder) {
  const std::string dir = folder_listing_the_odd_file_first();
  row_list expected;
  for (int k = 0; k < 10; ++k) {
    for (int r = 0; r < 3; ++r) expected.push_back({flexible_type(k), flexible_type(r)});
  }
  import_options options;
  options.hints = {{"__all_columns__", flex_type_enum::INTEGER}};
  for (const std::string& url : {dir, dir + "/", dir + "/part*.csv"}) {
    // The first file in name order, part0.csv, gives the two columns; the
    // odd file comes last and is skipped for its third field.
    import_result r = import_csv(url, options);
    EXPECT_EQ(r.table.column_names(), (std::vector<std::string>{"a", "b"})) << url;
    EXPECT_EQ(all_rows(r.table), expected) << url;
  }
}
