// Saving tables into files of their own and into directory archives.
#include <gridel/tables/gridel.hpp>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <gridel/tables/gridel_reader.hpp>
#include <gridel/columns/vellis.hpp>
#include <serialization/dir_archive.hpp>
#include <serialization/iarchive.hpp>
#include <serialization/oarchive.hpp>

#include "common/table_fixtures.hpp"
#include "gridel/tables/table_test_util.hpp"

using orvane::flex_type_enum;
using orvane::flexible_type;
using orvane::gridel;
using namespace table_tests;
namespace fs = boost::filesystem;

namespace {

// Reads the whole table through one default reader.
std::vector<std::vector<flexible_type>> all_rows(const gridel& t) {
  std::vector<std::vector<flexible_type>> rows;
  t.get_reader()->read_rows(0, t.size(), rows);
  return rows;
}

std::string text_of(const flexible_type& v) {
  std::ostringstream out;
  out << v;
  // The printed form plus the numeric type tag makes values of different types that print alike
  // compare unequal.
  return out.str() + "/" + std::to_string(int(v.get_type()));
}

// Compares two tables cell by cell by printed form and type, failing on any row or width mismatch.
void expect_same_rows(const gridel& a, const gridel& b) {
  auto ra = all_rows(a);
  auto rb = all_rows(b);
  ASSERT_EQ(ra.size(), rb.size());
  for (size_t r = 0; r < ra.size(); ++r) {
    ASSERT_EQ(ra[r].size(), rb[r].size());
    for (size_t c = 0; c < ra[r].size(); ++c) EXPECT_EQ(text_of(ra[r][c]), text_of(rb[r][c]));
  }
}

}  // namespace

TEST(TableSave, CopiesNamesTypesRowsAndSegments) {
  const std::string dir = table_fixtures::fresh_directory("");
  auto layout = table_fixtures::every_kind_table(10, 3);
  gridel source = table_fixtures::write_table(dir + "/src.frame_idx", layout);
  source.save(dir + "/copy.frame_idx");
  // A save writes the index file, the .vidx column group and one file per segment, numbered 0000
  // to 0002 for three segments.
  for (const char* name : {"copy.frame_idx", "copy.vidx", "copy.0000", "copy.0001", "copy.0002"}) {
    EXPECT_TRUE(fs::exists(dir + "/" + name)) << name;
  }
  gridel copy(dir + "/copy.frame_idx");
  EXPECT_EQ(copy.column_names(), source.column_names());
  for (size_t i = 0; i < copy.num_columns(); ++i) EXPECT_EQ(copy.column_type(i), source.column_type(i));
  EXPECT_EQ(copy.size(), 10u);
  EXPECT_EQ(copy.num_segments(), 3u);
  // The copy keeps the source's segment split, 10 rows as 3, 3 and 4.
  EXPECT_EQ(copy.select_column(0)->index_info.segment_sizes, (std::vector<size_t>{3, 3, 4}));
  expect_same_rows(source, copy);
}

TEST(TableSave, Refusals) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel t = table_fixtures::write_table(dir + "/t.frame_idx", table_fixtures::integer_table(3, 1));
  // A target not ending in .frame_idx is refused before any file is made.
  EXPECT_EQ(thrown_text([&] { t.save(dir + "/t.csv"); }), "Index file must end with .frame_idx");
  EXPECT_FALSE(fs::exists(dir + "/t.csv"));

  gridel empty;
  // A gridel never opened, and one open for write, are both refused, and neither leaves a target
  // file behind.
  EXPECT_TRUE(starts_with(thrown_text([&] { empty.save(dir + "/e.frame_idx"); }), "Check failed ("));
  gridel writing;
  writing.open_for_write({"a"}, {flex_type_enum::INTEGER}, dir + "/w.frame_idx", 1);
  std::string text = thrown_text([&] { writing.save(dir + "/e.frame_idx"); });
  EXPECT_NE(text.find("!(writing)"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(dir + "/e.frame_idx"));
}

TEST(TableSave, RefusesToOverwriteTheFilesItReads) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel t = table_fixtures::write_table(dir + "/t.frame_idx", table_fixtures::integer_table(6, 2, 2));
  const std::string index_before = read_file(dir + "/t.frame_idx");
  const std::string segment_before = read_file(dir + "/t.0001");
  fs::create_directories(dir + "/sub");
  // These are three spellings of the same file: direct, through sub/.., and relative to the
  // working directory. Every one must be refused, with the path named as given.
  const std::vector<std::string> same_files = {
      dir + "/t.frame_idx",
      dir + "/sub/../t.frame_idx",
      "./" + fs::relative(dir, fs::current_path()).string() + "/t.frame_idx",
  };
  for (const auto& target : same_files) {
    EXPECT_EQ(thrown_text([&] { t.save(target); }),
              "Cannot save a table onto files it is read from: " + target);
  }
  // A derived table with a column from a table saved under another name
  // still holds that table's segment files.
  gridel other = table_fixtures::write_table(dir + "/o.frame_idx", table_fixtures::integer_table(6, 1, 2));
  // The derived table reads a column from o's files, so saving onto o is refused as well.
  gridel mixed = t.add_column(other.select_column(0), "o");
  EXPECT_EQ(thrown_text([&] { mixed.save(dir + "/o.frame_idx"); }),
            "Cannot save a table onto files it is read from: " + dir + "/o.frame_idx");
  // After the refusals, the source files are unchanged byte for byte and still read as before.
  EXPECT_EQ(read_file(dir + "/t.frame_idx"), index_before);
  EXPECT_EQ(read_file(dir + "/t.0001"), segment_before);
  expect_same_rows(t, gridel(dir + "/t.frame_idx"));

  // Saving next to it is fine.
  t.save(dir + "/t2.frame_idx");
  expect_same_rows(t, gridel(dir + "/t2.frame_idx"));
}

TEST(TableSave, DirectoryArchiveSurvivesAMove) {
  const std::string dir = table_fixtures::fresh_directory("");
  auto spec_a = table_fixtures::every_kind_table(7, 2);
  auto spec_b = table_fixtures::integer_table(4, 3, 1);
  gridel a = table_fixtures::write_table(dir + "/a.frame_idx", spec_a);
  gridel b = table_fixtures::write_table(dir + "/b.frame_idx", spec_b);
  {
    orvane::dir_archive archive;
    archive.open_directory_for_write(dir + "/arc");
    archive.set_metadata("contents", "gridel");
    orvane::oarchive oarc(archive);
    // Both tables go into one archive in order and must be loaded back in the same order.
    a.save(oarc);
    b.save(oarc);
    archive.close();
  }
  // The member's table index names its column group relatively.
  bool relative_seen = false;
  // No index file inside the archive may hold the absolute folder path. relative_seen makes sure
  // at least one index file was checked, so the loop cannot pass vacuously.
  for (const auto& entry : fs::directory_iterator(dir + "/arc")) {
    if (entry.path().extension() == ".frame_idx") {
      const std::string text = read_file(entry.path().string());
      EXPECT_EQ(text.find(dir), std::string::npos) << text;
      relative_seen = true;
    }
  }
  EXPECT_TRUE(relative_seen);

  fs::rename(dir + "/arc", dir + "/moved");
  orvane::dir_archive archive;
  archive.open_directory_for_read(dir + "/moved");
  orvane::iarchive iarc(archive);
  gridel la, lb;
  la.load(iarc);
  lb.load(iarc);
  expect_same_rows(a, la);
  expect_same_rows(b, lb);
  EXPECT_EQ(la.column_names(), a.column_names());
  // After the move, the loaded table's column files resolve under the new folder.
  EXPECT_TRUE(starts_with(la.get_index_info().column_files[0], dir + "/moved/"));
  orvane::dir_archive again;
  again.open_directory_for_read(dir + "/moved");
  orvane::iarchive iarc_again(again);
  // Loading into a gridel that is already loaded is refused and logged.
  EXPECT_NE(logged_by_failure([&] { la.load(iarc_again); })
                .find("Attempting to init an Gridel which has already been inited."),
            std::string::npos);
}

TEST(TableSave, FixtureArchiveOpensLikeTheExporterDoes) {
  const std::string dir = table_fixtures::fresh_directory("");
  const std::string index =
      table_fixtures::write_table_archive(dir + "/arc", table_fixtures::every_kind_table(5));
  orvane::dir_archive archive;
  archive.open_directory_for_read(dir + "/arc");
  std::string contents;
  ASSERT_TRUE(archive.get_metadata("contents", contents));
  EXPECT_EQ(contents, "gridel");
  // The fixture returns the index path the archive itself gives for its next read prefix.
  EXPECT_EQ(archive.get_next_read_prefix() + ".frame_idx", index);
  gridel t(index);
  EXPECT_EQ(t.size(), 5u);
  auto rows = all_rows(t);
  for (size_t r = 0; r < 5; ++r) {
    for (size_t c = 0; c < t.num_columns(); ++c) {
      // every_kind_value(r, c) gives the value the fixture wrote into cell (r, c).
      EXPECT_EQ(text_of(rows[r][c]), text_of(table_fixtures::every_kind_value(r, c)));
    }
  }
}

TEST(TableSave, CopyIfFiltersAndPicksSegments) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel source = table_fixtures::write_table(dir + "/s.frame_idx", table_fixtures::integer_table(12, 2, 3));
  gridel out;
  out.open_for_write(source.column_names(), {flex_type_enum::INTEGER, flex_type_enum::INTEGER},
                     dir + "/o.frame_idx", 3);
  orvane::copy_if(source, out,
                  [](const std::vector<flexible_type>& row) {
                    // First cells are r*1000, so this keeps even rows only.
                    return row[0].get<orvane::flex_int>() % 2000 == 0;
                  },
                  {1, 2, 7}, 5);
  out.close();
  std::vector<int64_t> first;
  for (const auto& row : all_rows(out)) first.push_back(row[0].get<orvane::flex_int>());
  // Segments 1 and 2 hold rows 4..11; 7 does not exist and is skipped.
  EXPECT_EQ(first, (std::vector<int64_t>{4000, 6000, 8000, 10000}));
  // Source segments hold 4 rows each. Output segment 0 stays empty because source segment 0 is not
  // picked, and each of output segments 1 and 2 receives two even rows.
  EXPECT_EQ(out.select_column(0)->index_info.segment_sizes, (std::vector<size_t>{0, 2, 2}));

  gridel not_writing;
  EXPECT_TRUE(starts_with(thrown_text([&] {
                            // A destination never opened for write is refused.
                            orvane::copy_if(source, not_writing,
                                            [](const std::vector<flexible_type>&) { return true; });
                          }),
                          "Check failed ("));
}

TEST(TableSave, TableWithoutColumnsKeepsItsRowCount) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel none = table_fixtures::write_table(dir + "/n.frame_idx", table_fixtures::no_columns_table(6));
  none.save(dir + "/copy.frame_idx");
  gridel copy(dir + "/copy.frame_idx");
  EXPECT_EQ(copy.num_columns(), 0u);
  // With no column file to hold it, the row count of 6 still survives the save.
  EXPECT_EQ(copy.size(), 6u);
}

// A table whose save into a directory archive fails leaves no archive that
// names it, even when the caller goes on to close the archive; the error
// reaches the caller. So does metadata the table index cannot hold, refused
// while the table is written into the archive.
TEST(TableSave, FailedTableInADirectoryArchiveLeavesNoArchive) {
  const std::string dir = table_fixtures::fresh_directory("");
  gridel equal_names = table_fixtures::write_table(dir + "/t.frame_idx", table_fixtures::duplicate_names_table(3));
  {
    orvane::dir_archive archive;
    archive.open_directory_for_write(dir + "/saved");
    archive.set_metadata("contents", "gridel");
    orvane::oarchive oarc(archive);
    // Duplicate column names fail the save into the archive, and the later close must not leave
    // the folder behind.
    EXPECT_EQ(thrown_text([&] { equal_names.save(oarc); }), "All column names must be unique!");
    archive.close();
  }
  EXPECT_FALSE(fs::exists(dir + "/saved"));

  EXPECT_EQ(thrown_text([&] {
              orvane::dir_archive archive;
              archive.open_directory_for_write(dir + "/written");
              archive.set_metadata("contents", "gridel");
              gridel table;
              table.open_for_write({"a"}, {flex_type_enum::INTEGER},
                                   archive.get_next_write_prefix() + ".frame_idx", 1, true);
              // Assigning through segment 0's output iterator writes one row.
              table.get_output_iterator(0) = std::vector<flexible_type>{flexible_type(int64_t(1))};
              // The key is taken here; the refusal and its message come out of close.
              table.set_metadata("a=b", "v");
              table.close();
              archive.close();
            }),
            "Metadata key 'a=b' cannot hold '='");
  // The throw skips archive.close, and the archive still leaves no folder.
  EXPECT_FALSE(fs::exists(dir + "/written"));
}
