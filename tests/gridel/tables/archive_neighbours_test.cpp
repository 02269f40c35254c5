// A table saved into a directory archive removes only what saves write:
// files a user keeps beside the table stay, whatever their names look like
// and whatever a damaged index says.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <gridel/tables/gridel.hpp>
#include <serialization/dir_archive.hpp>
#include <serialization/dir_archive_file_names.hpp>

#include "common/table_fixtures.hpp"
#include "gridel/tables/table_test_util.hpp"

namespace {

namespace fs = boost::filesystem;
using table_tests::read_file;
using table_tests::write_file;

std::vector<std::string> names_in(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The archive's table, as the exporter opens it.
orvane::gridel stored_table(const std::string& directory) {
  orvane::dir_archive archive;
  archive.open_directory_for_read(directory);
  return orvane::gridel(archive.get_next_read_prefix() + ".frame_idx");
}

// Every file a table save puts in the archive's directory has a name of the
// forms that the archive takes for its own: the removal of leftovers knows
// every ending a member writes.
TEST(TableSaveIntoArchive, EveryFileItWritesHasAnArchiveName) {
  const std::string arc = table_fixtures::fresh_directory("") + "/arc";
  const std::string index = table_fixtures::write_table_archive(
      arc, table_fixtures::integer_table(200, 3, 12));
  const std::string member = fs::path(index).stem().string();
  size_t member_files = 0;
  for (const std::string& name : names_in(arc)) {
    if (name == "dir_archive.ini" || name == "objects.bin") continue;
    EXPECT_EQ(orvane::dir_archive_impl::member_prefix_of(name), member) << name;
    EXPECT_TRUE(orvane::dir_archive_impl::is_written_file_leaf(name)) << name;
    ++member_files;
  }
  EXPECT_EQ(member_files, 2u + 12u);  // .frame_idx, .vidx and twelve segments
}

// A save over a table keeps every file and folder beside it that no save
// wrote, also when the index names a member prefix of another form than
// saves give (a damaged index names "d": every file beginning with it was
// taken for the member's). The old table's own files go.
TEST(TableSaveIntoArchive, KeepsTheFilesBesideTheTable) {
  const std::vector<std::string> user_files = {"m_data.csv", "m_beef", "m_1.txt", "data.csv",
                                               "docs.txt",   "m_",     "m_1f.vidx.bak"};
  // Folders and a link with names of the forms saves give are no files of
  // the archive either.
  const std::vector<std::string> user_folders = {"m_empty_dir", "m_2a.0000"};
  const std::string link = "m_3b.vidx";
  for (const char* damaged_prefix : {"", "d", "m_", "m_1", "m_beef"}) {
    SCOPED_TRACE(std::string("damaged prefix: ") + damaged_prefix);
    const std::string dir = table_fixtures::fresh_directory("");
    const std::string arc = dir + "/arc";
    const std::string old_index =
        table_fixtures::write_table_archive(arc, table_fixtures::integer_table(50, 2, 2));
    const std::string old_member = fs::path(old_index).stem().string();
    if (*damaged_prefix) {
      std::string text = read_file(arc + "/dir_archive.ini");
      const size_t at = text.find("0002=");
      ASSERT_NE(at, std::string::npos);
      text = text.substr(0, at) + "0002=" + damaged_prefix + "\n";
      write_file(arc + "/dir_archive.ini", text);
    }
    for (const std::string& name : user_files) write_file(arc + "/" + name, "user's " + name);
    for (const std::string& name : user_folders) ASSERT_EQ(::mkdir((arc + "/" + name).c_str(), 0700), 0);
    write_file(dir + "/target", "link target");
    ASSERT_EQ(::symlink((dir + "/target").c_str(), (arc + "/" + link).c_str()), 0);

    table_fixtures::write_table_archive(arc, table_fixtures::integer_table(70, 3, 2));

    EXPECT_EQ(stored_table(arc).size(), 70u);
    for (const std::string& name : user_files) {
      EXPECT_EQ(read_file(arc + "/" + name), "user's " + name) << name;
    }
    for (const std::string& name : user_folders) EXPECT_TRUE(fs::is_directory(arc + "/" + name)) << name;
    EXPECT_TRUE(fs::is_symlink(arc + "/" + link));
    EXPECT_EQ(read_file(dir + "/target"), "link target");
    for (const std::string& name : names_in(arc)) {
      EXPECT_NE(orvane::dir_archive_impl::member_prefix_of(name), old_member) << name;
    }
  }
}

}  // namespace
