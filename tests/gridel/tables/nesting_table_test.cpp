// Tables hold values nested up to 512 levels and read them back whole, with
// the ordinary rows that share their blocks; a deeper value is refused when
// the table is written.
#include <gridel/tables/gridel.hpp>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <gridel/tables/gridel_reader.hpp>
#include <serialization/dir_archive.hpp>

#include "common/nested_values.hpp"
#include "common/table_fixtures.hpp"
#include "gridel/tables/table_test_util.hpp"

using orvane::flex_type_enum;
using orvane::flexible_type;
using nested_values::nested_dict;
using nested_values::nested_list;

namespace {

// Column "id" and column "deep", where row 2 * i + 1 holds a value of
// levels[i] levels and the other rows one-level values.
table_fixtures::table_layout deep_table(const std::vector<size_t>& levels, flex_type_enum kind) {
  table_fixtures::table_layout layout;
  layout.names = {"id", "deep"};
  layout.types = {flex_type_enum::INTEGER, kind};
  const auto wrap = [&](size_t n, flexible_type inner) {
    return kind == flex_type_enum::DICT ? nested_dict(n, inner) : nested_list(n, inner);
  };
  for (size_t i = 0; i < levels.size(); ++i) {
    layout.rows.push_back({flexible_type(int64_t(2 * i)), wrap(1, flexible_type(int64_t(i)))});
    layout.rows.push_back({flexible_type(int64_t(2 * i + 1)), wrap(levels[i], flexible_type("in"))});
  }
  return layout;
}

TEST(TableNesting, ValuesUpToTheLimitReadBackWhole) {
  for (flex_type_enum kind : {flex_type_enum::LIST, flex_type_enum::DICT}) {
    SCOPED_TRACE(int(kind));
    const std::string dir = table_fixtures::fresh_directory("");
    const auto layout = deep_table({257, 258, 300, 512}, kind);
    orvane::gridel written = table_fixtures::write_table(dir + "/t.frame_idx", layout);
    orvane::gridel table(dir + "/t.frame_idx");
    std::vector<std::vector<flexible_type>> rows;
    ASSERT_EQ(table.get_reader()->read_rows(0, table.size(), rows), layout.rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
      SCOPED_TRACE(r);
      EXPECT_TRUE(rows[r][0] == layout.rows[r][0]);
      EXPECT_TRUE(rows[r][1] == layout.rows[r][1]);
    }
  }
}

const char* const TOO_DEEP =
    "Cannot store a value whose lists and dictionaries nest deeper than 512 levels";

TEST(TableNesting, DeeperValuesAreRefusedWhenWritten) {
  const std::string dir = table_fixtures::fresh_directory("");
  const auto layout = deep_table({513}, flex_type_enum::LIST);
  EXPECT_EQ(table_tests::thrown_text([&] { table_fixtures::write_table(dir + "/t.frame_idx", layout); }),
            TOO_DEEP);
}

// A refused value leaves no directory archive that names a table never
// written; a table stored there before is still there, whole.
TEST(TableNesting, RefusedValueLeavesNoArchiveAndKeepsThePreviousOne) {
  const std::string arc = table_fixtures::fresh_directory("") + "/arc";
  const auto too_deep = deep_table({513}, flex_type_enum::LIST);
  EXPECT_EQ(table_tests::thrown_text([&] { table_fixtures::write_table_archive(arc, too_deep); }),
            TOO_DEEP);
  EXPECT_FALSE(boost::filesystem::exists(arc));

  const auto stored = deep_table({512}, flex_type_enum::LIST);
  const std::string index = table_fixtures::write_table_archive(arc, stored);
  EXPECT_EQ(table_tests::thrown_text([&] { table_fixtures::write_table_archive(arc, too_deep); }),
            TOO_DEEP);
  orvane::dir_archive archive;
  archive.open_directory_for_read(arc);
  std::string contents;
  EXPECT_TRUE(archive.get_metadata("contents", contents));
  EXPECT_EQ(archive.get_next_read_prefix() + ".frame_idx", index);
  orvane::gridel table(index);
  std::vector<std::vector<flexible_type>> rows;
  ASSERT_EQ(table.get_reader()->read_rows(0, table.size(), rows), stored.rows.size());
  EXPECT_TRUE(rows[1][1] == stored.rows[1][1]);
}

}  // namespace
