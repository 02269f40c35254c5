// A table loaded from a directory archive keeps its member on storage while
// it, or a reader made from it, lives: a save that replaces the table in
// the folder leaves the member's files for readers in any process, and the
// first save after the last holder let go removes them.
#include <gridel/tables/gridel.hpp>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gridel/tables/gridel_reader.hpp>
#include <serialization/dir_archive.hpp>
#include <serialization/iarchive.hpp>

#include "common/table_fixtures.hpp"

namespace {

using orvane::flexible_type;
using orvane::gridel;

bool exists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

TEST(TableLoadedFromArchive, KeepsItsMemberWhileItOrAReaderOfItLives) {
  const std::string arc = table_fixtures::fresh_directory("") + "/arc";
  table_fixtures::write_table_archive(arc, table_fixtures::integer_table(100, 2, 3));
  std::unique_ptr<orvane::gridel_reader> reader;
  std::string table_index;
  {
    gridel loaded;
    {
      orvane::dir_archive archive;
      archive.open_directory_for_read(arc);
      orvane::iarchive iarc(archive);
      loaded.load(iarc);
    }
    table_index = loaded.get_index_info().file_name;
    reader = loaded.get_reader();
  }
  // Replaced twice while only the reader is left.
  table_fixtures::write_table_archive(arc, table_fixtures::integer_table(50, 3, 2));
  table_fixtures::write_table_archive(arc, table_fixtures::integer_table(40, 1, 1));
  EXPECT_TRUE(exists(table_index));

  std::vector<std::vector<flexible_type>> rows;
  ASSERT_EQ(reader->read_rows(0, 100, rows), 100u);
  for (size_t r = 0; r < rows.size(); ++r) {
    ASSERT_EQ(rows[r].size(), 2u);
    for (size_t c = 0; c < 2; ++c) EXPECT_EQ(rows[r][c].get<orvane::flex_int>(), int64_t(r * 1000 + c));
  }

  reader.reset();
  table_fixtures::write_table_archive(arc, table_fixtures::integer_table(30, 1, 1));
  EXPECT_FALSE(exists(table_index));
}

}  // namespace
