// Column operations and append: derived tables over shared columns.
#include <gridel/tables/gridel.hpp>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <gridel/tables/gridel_reader.hpp>
#include <gridel/columns/vellis.hpp>

#include "common/table_fixtures.hpp"
#include "gridel/tables/table_test_util.hpp"

using orvane::flex_type_enum;
using orvane::flexible_type;
using orvane::gridel;
using namespace table_tests;

namespace {

std::vector<std::vector<flexible_type>> all_rows(const gridel& t) {
  std::vector<std::vector<flexible_type>> rows;
  t.get_reader()->read_rows(0, t.size(), rows);
  return rows;
}

gridel abc_table(const std::string& dir, size_t rows = 4) {
  auto layout = table_fixtures::integer_table(rows, 3);
  layout.names = {"a", "b", "c"};
  return table_fixtures::write_table(dir + "/abc.frame_idx", layout);
}

bool fs_exists(const std::string& name) { return boost::filesystem::exists(name); }

}  // namespace

TEST(TableColumnOps, SelectRemoveSwap) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel t = abc_table(dir);

  gridel removed = t.remove_column(0);
  EXPECT_EQ(removed.column_names(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(all_rows(removed)[3][0].get<orvane::flex_int>(), 3001);
  EXPECT_EQ(t.num_columns(), 3u);

  gridel swapped = t.swap_columns(0, 2);
  EXPECT_EQ(swapped.column_names(), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(swapped.select_column(0), t.select_column(2));
  EXPECT_EQ(t.swap_columns(1, 1).column_names(), t.column_names());

  gridel selected = t.select_columns({"c", "a"});
  EXPECT_EQ(selected.column_names(), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(thrown_text([&] { t.select_columns({"a", "a"}); }), "All column names must be unique!");
  EXPECT_EQ(thrown_text([&] { t.select_columns({"q"}); }), "Column name q does not exist.");

  std::string text = thrown_text([&] { t.remove_column(3); });
  EXPECT_NE(text.find("i<num_columns()  [3 < 3]"), std::string::npos) << text;
  text = thrown_text([&] { t.swap_columns(0, 5); });
  EXPECT_NE(text.find("column_2<num_columns()  [5 < 3]"), std::string::npos) << text;
}

TEST(TableColumnOps, AddAndReplace) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel t = abc_table(dir);
  gridel five = table_fixtures::write_table(dir + "/five.frame_idx", table_fixtures::integer_table(5, 1));
  gridel four = table_fixtures::write_table(dir + "/four.frame_idx", table_fixtures::integer_table(4, 1, 2));

  EXPECT_EQ(thrown_text([&] { t.add_column(five.select_column(0), "d"); }),
            "Column must have the same # of rows as gridel.");
  EXPECT_EQ(thrown_text([&] { t.add_column(four.select_column(0), "b"); }),
            "Attempt to add a column with existing name: b. All column names must be unique!");
  gridel added = t.add_column(four.select_column(0), "");
  EXPECT_EQ(added.column_names(), (std::vector<std::string>{"a", "b", "c", "X4"}));

  gridel two = t.remove_column(2);
  EXPECT_EQ(two.add_column(four.select_column(0), "").column_names().back(), "X3");

  gridel from_empty = gridel().add_column(five.select_column(0), "only");
  EXPECT_EQ(from_empty.num_columns(), 1u);
  EXPECT_EQ(from_empty.size(), 5u);

  gridel replaced = t.replace_column(four.select_column(0), "b");
  EXPECT_EQ(replaced.column_names(), t.column_names());
  EXPECT_EQ(replaced.select_column(1), four.select_column(0));
  EXPECT_EQ(replaced.select_column(0), t.select_column(0));
  EXPECT_EQ(replaced.select_column(2), t.select_column(2));

  auto layout = table_fixtures::integer_table(4, 4);
  layout.names = {"a", "b", "c", "__b__"};
  gridel tricky = table_fixtures::write_table(dir + "/tricky.frame_idx", layout);
  gridel tricky_replaced = tricky.replace_column(four.select_column(0), "b");
  EXPECT_EQ(tricky_replaced.column_names(), tricky.column_names());
  EXPECT_EQ(tricky_replaced.select_column(1), four.select_column(0));

  EXPECT_TRUE(starts_with(thrown_text([&] { t.replace_column(four.select_column(0), "zz"); }),
                          "Check failed ("));
}

TEST(TableColumnOps, RenameAndMetadata) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel t = abc_table(dir);
  // A name another column has is refused at the rename, naming it; the
  // table keeps its names.
  EXPECT_EQ(thrown_text([&] { t.set_column_name(0, "b"); }),
            "Attempt to rename column 0 to an existing name: b. All column names must be unique!");
  EXPECT_EQ(t.column_names(), (std::vector<std::string>{"a", "b", "c"}));
  t.set_column_name(1, "b");
  t.set_column_name(0, "z");
  EXPECT_EQ(t.column_names(), (std::vector<std::string>{"z", "b", "c"}));
  EXPECT_NE(logged_by_failure([&] { t.set_metadata("k", "v"); }).find("Gridel not opened for writing"),
            std::string::npos);
  // Equal names, as a stored index may hold them, cannot be saved.
  gridel equal = table_fixtures::write_table(dir + "/eq.frame_idx", table_fixtures::duplicate_names_table(2));
  EXPECT_EQ(thrown_text([&] { equal.save(dir + "/dup.frame_idx"); }), "All column names must be unique!");
}

TEST(TableColumnOps, Append) {
  const std::string dir = table_fixtures::fresh_directory("");
  auto spec3 = table_fixtures::integer_table(3, 2, 2);
  auto spec2 = table_fixtures::integer_table(2, 2);
  gridel three = table_fixtures::write_table(dir + "/three.frame_idx", spec3);
  gridel two = table_fixtures::write_table(dir + "/two.frame_idx", spec2);
  gridel both = three.append(two);
  EXPECT_EQ(both.size(), 5u);
  EXPECT_EQ(both.num_segments(), 3u);
  auto rows = all_rows(both);
  std::vector<int64_t> first;
  for (const auto& r : rows) first.push_back(r[0].get<orvane::flex_int>());
  EXPECT_EQ(first, (std::vector<int64_t>{0, 1000, 2000, 0, 1000}));
  EXPECT_EQ(three.size(), 3u);

  EXPECT_EQ(three.append(gridel()).size(), 3u);
  EXPECT_EQ(gridel().append(two).size(), 2u);

  auto renamed = table_fixtures::integer_table(2, 2);
  renamed.names[1] = "other";
  gridel different = table_fixtures::write_table(dir + "/diff.frame_idx", renamed);
  std::string text = thrown_text([&] { three.append(different); });
  EXPECT_NE(text.find("column_name(i)==other.column_name(i)"), std::string::npos) << text;

  gridel writing;
  writing.open_for_write({"c0", "c1"}, {flex_type_enum::INTEGER, flex_type_enum::INTEGER},
                         dir + "/w.frame_idx", 1);
  text = thrown_text([&] { three.append(writing); });
  EXPECT_NE(text.find("other.writing==false"), std::string::npos) << text;
}

TEST(TableColumnOps, DeleteFilesOnDestruction) {
  const std::string dir = table_fixtures::fresh_directory("");
  {
    gridel t = table_fixtures::write_table(dir + "/keep.frame_idx", table_fixtures::integer_table(2, 1));
    EXPECT_TRUE(t.delete_files_on_destruction(false));
  }
  EXPECT_TRUE(boost::filesystem::exists(dir + "/keep.frame_idx"));
  EXPECT_TRUE(boost::filesystem::exists(dir + "/keep.vidx"));
  EXPECT_TRUE(boost::filesystem::exists(dir + "/keep.0000"));
  {
    gridel t(dir + "/keep.frame_idx");
    gridel copy(t);
    EXPECT_TRUE(t.delete_files_on_destruction(true));
    // Still readable while a holder lives.
    EXPECT_EQ(all_rows(copy).size(), 2u);
  }
  EXPECT_FALSE(boost::filesystem::exists(dir + "/keep.frame_idx"));
  EXPECT_FALSE(boost::filesystem::exists(dir + "/keep.vidx"));
  EXPECT_FALSE(boost::filesystem::exists(dir + "/keep.0000"));

  // A derived table has no index or group files of its own: only its
  // columns' files are marked.
  {
    gridel t = table_fixtures::write_table(dir + "/derived.frame_idx",
                                           table_fixtures::integer_table(2, 2));
    gridel derived = t.remove_column(0);
    EXPECT_TRUE(derived.delete_files_on_destruction(true));
  }
  EXPECT_TRUE(fs_exists(dir + "/derived.frame_idx"));
  EXPECT_TRUE(fs_exists(dir + "/derived.vidx"));
  EXPECT_FALSE(fs_exists(dir + "/derived.0000"));
  EXPECT_TRUE(fs_exists(dir));

  // A table written here uses the index it wrote.
  {
    gridel t;
    t.open_for_write({"a"}, {flex_type_enum::INTEGER}, dir + "/fresh.frame_idx", 1);
    t.get_output_iterator(0) = std::vector<flexible_type>{flexible_type(1)};
    t.close();
    t.delete_files_on_destruction(true);
  }
  EXPECT_FALSE(boost::filesystem::exists(dir + "/fresh.frame_idx"));
  EXPECT_FALSE(boost::filesystem::exists(dir + "/fresh.vidx"));
  EXPECT_FALSE(boost::filesystem::exists(dir + "/fresh.0000"));
}
