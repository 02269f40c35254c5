// The table object: opening, names, accessors, copies and moves.
#include <gridel/tables/gridel.hpp>

#include <gtest/gtest.h>

#include <gridel/tables/gridel_index_file.hpp>
#include <gridel/tables/gridel_reader.hpp>
#include <gridel/columns/vellis.hpp>
#include <gridel/columns/vellis_index_file.hpp>

#include "common/table_fixtures.hpp"
#include "gridel/tables/table_test_util.hpp"

using orvane::flex_type_enum;
using orvane::flexible_type;
using orvane::gridel;
using namespace table_tests;

namespace {

// Wraps select_column so the test can read a column's own index_info through the vellis type.
std::shared_ptr<orvane::vellis<flexible_type>> column_of(const gridel& t, size_t i) {
  return t.select_column(i);
}

}  // namespace

// A table written by the fixture is reopened from disk, and every accessor must agree with the
// layout it was built from.
TEST(TableObject, OpensFromAnIndexFile) {
  const std::string dir = table_fixtures::fresh_directory("");
  // The rows hold several column kinds; the checks below expect two segments, with "dict" as the
  // sixth column.
  auto layout = table_fixtures::every_kind_table(5);
  table_fixtures::write_table(dir + "/t.frame_idx", layout);
  gridel t(dir + "/t.frame_idx");
  EXPECT_TRUE(t.is_opened_for_read());
  EXPECT_EQ(t.num_columns(), layout.names.size());
  EXPECT_EQ(t.size(), 5u);
  EXPECT_EQ(t.column_names(), layout.names);
  EXPECT_EQ(t.num_segments(), 2u);
  EXPECT_EQ(t.get_index_info().version, 0u);
  for (size_t i = 0; i < layout.types.size(); ++i) EXPECT_EQ(t.column_type(i), layout.types[i]);
  EXPECT_EQ(t.column_index("dict"), 5u);
  EXPECT_TRUE(t.contains_column("image"));
  EXPECT_FALSE(t.contains_column("nope"));
  // All columns come from one group index, column j from record ":j".
  for (size_t j = 0; j < t.num_columns(); ++j) {
    // Column j's address is the shared group index t.vidx with ":j" appended, so column 2 is
    // t.vidx:2. This holds both in the table index and in the column's own index info.
    EXPECT_EQ(t.get_index_info().column_files[j], dir + "/t.vidx:" + std::to_string(j));
    EXPECT_EQ(column_of(t, j)->index_info.index_file, dir + "/t.vidx:" + std::to_string(j));
  }
}

// Rewriting one column's address in a copy of a valid table index makes opening fail, with a
// message that names both the bad address and the table index.
TEST(TableObject, ColumnAddressRules) {
  const std::string dir = table_fixtures::fresh_directory("");
  auto layout = table_fixtures::integer_table(3, 2);
  table_fixtures::write_table(dir + "/t.frame_idx", layout);
  // The parsed index of a valid two-column table; only column_files[1] is changed below.
  auto info = orvane::read_gridel_index_file(dir + "/t.frame_idx");

  // A column of a group of several columns is named by its number: an
  // address without one, or past the group, names no column.
  for (const std::string address : {dir + "/t.vidx", dir + "/t.vidx:2"}) {
    info.column_files[1] = address;
    // Written under a new name, so t.frame_idx stays intact.
    orvane::write_gridel_index_file(dir + "/a.frame_idx", info);
    EXPECT_EQ(thrown_text([&] { gridel a(dir + "/a.frame_idx"); }),
              "Column file " + address + " named by frame index file " + dir +
                  "/a.frame_idx names no column of its group index file, which holds 2 columns");
  }

  // An empty address opens nothing: the table index that gives it is named.
  info.column_files[1] = "";
  // With column 1's address empty there is no file to name, so the error names the column number
  // and the table index.
  orvane::write_gridel_index_file(dir + "/e.frame_idx", info);
  EXPECT_EQ(thrown_text([&] { gridel e(dir + "/e.frame_idx"); }),
            "Unable to open vellis index file: column 1 of frame index file " + dir +
                "/e.frame_idx names no column file");
}

// generate_valid_column_name returns a free name unchanged. It turns an empty name into X plus one
// more than the column count, so two columns give X3. It turns a taken name into a ".n" suffix
// with the first free n.
TEST(TableObject, GeneratedColumnNames) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel t = table_fixtures::write_table(dir + "/t.frame_idx", table_fixtures::integer_table(2, 3));
  auto c0 = t.select_column(0);
  auto c1 = t.select_column(1);

  gridel two({c0, c1}, {"a", "b"});
  EXPECT_EQ(two.generate_valid_column_name(""), "X3");
  EXPECT_EQ(two.generate_valid_column_name("c"), "c");
  EXPECT_EQ(two.generate_valid_column_name("a"), "a.1");

  gridel x3({c0, c1}, {"X3", "b"});
  // X3 is taken, so the default for an empty name moves on to X3.1.
  EXPECT_EQ(x3.generate_valid_column_name(""), "X3.1");
  gridel dotted({c0, c1}, {"a", "a.1"});
  // a.1 is taken, so the suffix counter goes on to 2.
  EXPECT_EQ(dotted.generate_valid_column_name("a"), "a.2");

  // Each case holds the names given, the fail flag, and either the names expected or the exact
  // error thrown.
  struct Case {
    std::vector<std::string> names;
    bool fail;
    std::vector<std::string> want;
    std::string error;
  };
  // With one name for two columns, the second gets X2 from its position. Duplicates throw when the
  // flag is set and get ".1" without it. Two empty names count as duplicates when the flag is set,
  // and a third name beyond the two columns is dropped.
  const std::vector<Case> cases = {
      {{"x"}, true, {"x", "X2"}, ""},
      {{"x", "x"}, true, {}, "All column names must be unique!"},
      {{"x", "x"}, false, {"x", "x.1"}, ""},
      {{"", ""}, true, {}, "All column names must be unique!"},
      {{"", ""}, false, {"X1", "X2"}, ""},
      {{"p", "q", "ignored"}, true, {"p", "q"}, ""},
  };
  for (const auto& c : cases) {
    if (!c.error.empty()) {
      EXPECT_EQ(thrown_text([&] { gridel g({c0, c1}, c.names, c.fail); }), c.error);
    } else {
      gridel g({c0, c1}, c.names, c.fail);
      EXPECT_EQ(g.column_names(), c.want);
      // Built from columns, the table has one column file entry per column and reports version 0.
      EXPECT_EQ(g.get_index_info().column_files.size(), 2u);
      EXPECT_EQ(g.get_index_info().version, 0u);
    }
  }
}

// A name made for an empty or repeated name avoids every name given, also
// those of later columns, wherever a table settles its names: opening for
// writing (and so the stored index) and building from columns.
TEST(TableObject, GeneratedNamesAvoidEveryGivenName) {
  const std::string dir = table_fixtures::fresh_directory("");
  // The stored table has three integer columns; each case below uses the first n of them.
  gridel source = table_fixtures::write_table(dir + "/s.frame_idx", table_fixtures::integer_table(2, 3));
  const std::vector<gridel::column_ptr> columns = {source.select_column(0), source.select_column(1),
                                                   source.select_column(2)};
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> settled;
    bool distinct_given;  // the given names differ, so the flag refuses nothing
  };
  // In {"", "X1"}, column 0 would default to X1, which is given later to column 1, so it becomes
  // X1.1. In {"", "", "X2"}, the second empty name would become X2, which column 2 holds, so it
  // becomes X2.1.
  const std::vector<Case> cases = {
      {{"", "X1"}, {"X1.1", "X1"}, true},
      {{"X2", ""}, {"X2", "X2.1"}, true},
      {{"", "X1", "X1.1"}, {"X1.2", "X1", "X1.1"}, true},
      {{"", "", "X2"}, {"X1", "X2.1", "X2"}, false},
      {{"a", "a", "a.1"}, {"a", "a.2", "a.1"}, false},
      {{"", "X1", "X1"}, {"X1.1", "X1", "X1.2"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names));
    const size_t n = c.names.size();
    const std::vector<gridel::column_ptr> some(columns.begin(), columns.begin() + n);
    const std::vector<flex_type_enum> types(n, flex_type_enum::INTEGER);
    for (bool flag : {false, true}) {
      // Repeated given names would throw with the flag set, so only false is checked for them.
      if (flag && !c.distinct_given) continue;
      // The same names must settle the same way when building from columns, on the open writer,
      // and in the index read back after close.
      EXPECT_EQ(gridel(some, c.names, flag).column_names(), c.settled);
      gridel written;
      // Each pass rewrites w.frame_idx with the names of the current case.
      written.open_for_write(c.names, types, dir + "/w.frame_idx", 1, flag);
      EXPECT_EQ(written.column_names(), c.settled);
      written.close();
      EXPECT_EQ(gridel(dir + "/w.frame_idx").column_names(), c.settled);
    }
  }
}

TEST(TableObject, BuildingFromColumns) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel three = table_fixtures::write_table(dir + "/a.frame_idx", table_fixtures::integer_table(3, 1));
  gridel four = table_fixtures::write_table(dir + "/b.frame_idx", table_fixtures::integer_table(4, 1));
  // Columns of three and four rows cannot form one table, so construction throws.
  EXPECT_EQ(thrown_text([&] { gridel g({three.select_column(0), four.select_column(0)}, {"a", "b"}); }),
            "Columns do not have the same length!");

  // Building from no columns still gives a table open for read, with no columns or segments.
  gridel empty(std::vector<gridel::column_ptr>{}, {});
  EXPECT_TRUE(empty.is_opened_for_read());
  EXPECT_EQ(empty.num_columns(), 0u);
  // An empty table reports the all-ones version, unlike the 0 reported by a table built from
  // columns.
  EXPECT_EQ(empty.get_index_info().version, uint64_t(-1));
  EXPECT_EQ(empty.num_segments(), 0u);

  gridel one({three.select_column(0)}, {"v"});
  EXPECT_EQ(one.size(), 3u);
  // A column opened from a group record has no index file of its own.
  EXPECT_EQ(one.get_index_info().column_files[0], "");
}

// select_column and column_index throw their messages. column_name, column_type and a second
// open_for_read fail through a check that logs its message to standard error.
TEST(TableObject, AccessorErrors) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel t = table_fixtures::write_table(dir + "/t.frame_idx", table_fixtures::integer_table(2, 2));
  EXPECT_EQ(thrown_text([&] { t.select_column(2); }), "Select column index out of bound. 2");
  EXPECT_EQ(thrown_text([&] { t.select_column("zz"); }), "Column name zz does not exist.");
  EXPECT_EQ(thrown_text([&] { t.column_index("zz"); }), "Column name zz does not exist.");
  EXPECT_NE(logged_by_failure([&] { t.column_name(2); }).find("Index out of range!"),
            std::string::npos);
  EXPECT_NE(logged_by_failure([&] { t.column_type(5); }).find("Index out of range!"),
            std::string::npos);
  // This is called twice: once to see the thrown text, and once to capture what the check logs.
  EXPECT_EQ(thrown_text([&] { t.open_for_read(t.get_index_info()); }), "assertion failure");
  EXPECT_NE(logged_by_failure([&] { t.open_for_read(t.get_index_info()); })
                .find("Attempting to init an Gridel which has already been inited."),
            std::string::npos);
  gridel empty;
  // size of an unopened table is 0 rather than a failure, unlike num_segments just below.
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_NE(logged_by_failure([&] { empty.num_segments(); }).find("Invalid Gridel"),
            std::string::npos);
}

TEST(TableObject, CopiesShareColumnsAndMovesEmptyTheSource) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel t = table_fixtures::write_table(dir + "/t.frame_idx", table_fixtures::integer_table(3, 2));

  gridel copy(t);
  EXPECT_TRUE(copy.is_opened_for_read());
  // Comparing column_ptr values checks identity: the copy and the source hold the same column
  // object.
  EXPECT_EQ(copy.select_column(1), t.select_column(1));
  EXPECT_EQ(copy.column_names(), t.column_names());

  // Replacing the copy leaves the source t with its three rows and two columns.
  copy = gridel();
  EXPECT_FALSE(copy.is_opened_for_read());
  EXPECT_EQ(copy.size(), 0u);
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(t.num_columns(), 2u);

  gridel assigned;
  assigned = t;
  EXPECT_EQ(assigned.select_column(0), t.select_column(0));

  // Move construction leaves the source unopened with no columns.
  gridel moved(std::move(assigned));
  EXPECT_TRUE(moved.is_opened_for_read());
  EXPECT_FALSE(assigned.is_opened_for_read());
  EXPECT_EQ(assigned.num_columns(), 0u);

  gridel target = table_fixtures::write_table(dir + "/u.frame_idx", table_fixtures::integer_table(1, 1));
  // Move assignment drops target's own one-row table and takes the three-row one. The moved-from
  // table then reports the version of an empty table.
  target = std::move(moved);
  EXPECT_EQ(target.size(), 3u);
  EXPECT_EQ(target.num_columns(), 2u);
  EXPECT_FALSE(moved.is_opened_for_read());
  EXPECT_EQ(moved.get_index_info().version, uint64_t(-1));

  gridel writing;
  writing.open_for_write({"a"}, {flex_type_enum::INTEGER}, dir + "/w.frame_idx", 1);
  // A table open for writing cannot be copied from or copied over. Copy construction throws, while
  // assignment fails through a logged check.
  EXPECT_EQ(thrown_text([&] { gridel c(writing); }), "Cannot copy an array which is writing");
  EXPECT_NE(logged_by_failure([&] { writing = t; })
                .find("Cannot copy over an array which is currently writing"),
            std::string::npos);
  EXPECT_NE(logged_by_failure([&] { target = writing; }).find("Cannot copy an array which is writing"),
            std::string::npos);
  // A moved writing table keeps writing.
  gridel moved_writer(std::move(writing));
  EXPECT_TRUE(moved_writer.is_opened_for_write());
  moved_writer.close();
  EXPECT_EQ(moved_writer.size(), 0u);
}

// A version 1 column index and a version 1 table index are written by hand. The column is opened
// from the exact file named in column_files, with no ":j" record suffix.
TEST(TableObject, VersionOneColumnIsOpenedByItsName) {
  const std::string dir = table_fixtures::fresh_directory("");
  orvane::index_file_information column;
  column.version = 1;
  column.nsegments = 0;
  column.block_size = 4096;
  // The column's type is taken from this index metadata entry, since the table index gives only
  // names and files.
  column.metadata["__type__"] = "2";
  orvane::write_index_file(dir + "/old.vidx", column);

  orvane::gridel_index_file_information info;
  info.version = 1;
  info.ncolumns = 1;
  info.column_names = {"s"};
  info.column_files = {dir + "/old.vidx"};
  orvane::write_gridel_index_file(dir + "/old.frame_idx", info);

  gridel t(dir + "/old.frame_idx");
  EXPECT_EQ(t.size(), 0u);
  EXPECT_EQ(t.column_type(0), flex_type_enum::STRING);
  EXPECT_EQ(t.select_column(0)->get_index_file(), dir + "/old.vidx");
  EXPECT_EQ(t.select_column(0)->index_info.version, 1);
}
