// The test HDFS client library itself: what it exports, and the parts of
// its behaviour that the program's tests rely on.

#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <fileio/hdfs_c_api.h>

#include "hdfs/hdfs_test_support.hpp"

namespace {

const std::set<std::string> PUBLIC_FUNCTIONS = {
    "hdfsConnectAsUser", "hdfsConnect", "hdfsDisconnect", "hdfsOpenFile", "hdfsCloseFile",
    "hdfsExists", "hdfsSeek", "hdfsTell", "hdfsRead", "hdfsPread", "hdfsWrite", "hdfsFlush",
    "hdfsAvailable", "hdfsCopy", "hdfsMove", "hdfsDelete", "hdfsRename",
    "hdfsGetWorkingDirectory", "hdfsSetWorkingDirectory", "hdfsCreateDirectory",
    "hdfsSetReplication", "hdfsListDirectory", "hdfsGetPathInfo", "hdfsFreeFileInfo",
    "hdfsGetHosts", "hdfsFreeHosts", "hdfsGetDefaultBlockSize", "hdfsGetCapacity", "hdfsGetUsed",
    "hdfsChown", "hdfsChmod", "hdfsUtime"};

// Names of the functions and data a shared library exports.
std::set<std::string> exported(const std::string& library) {
  auto r = orv_test::run_child({"nm", "-D", "--defined-only", library});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::set<std::string> names;
  for (const auto& line : orv_test::split_lines(r.out)) {
    std::istringstream fields(line);
    std::string address, kind, name;
    fields >> address >> kind >> name;
    names.insert(name);
  }
  return names;
}

TEST(HdfsTestLibrary, ExportsOnlyThePublicFunctions) {
  EXPECT_EQ(PUBLIC_FUNCTIONS.size(), 32u);
  EXPECT_EQ(exported(TEST_HDFS_LIBRARY), PUBLIC_FUNCTIONS);
  std::set<std::string> without_utime = PUBLIC_FUNCTIONS;
  without_utime.erase("hdfsUtime");
  EXPECT_EQ(exported(TEST_HDFS_LIBRARY_NO_UTIME), without_utime);
}

class HdfsTestLibraryPaths : public hdfs_test::HdfsTest {};

// Paths stay below the served root, relative paths follow the working
// directory, and an empty directory lists as a null array with no entries.
TEST_F(HdfsTestLibraryPaths, PathsStayBelowTheRoot) {
  hdfsFS fs = hdfsConnect("default", 0);
  ASSERT_NE(fs, nullptr);
  hdfs_test::write_file(local(dir + "/f"), "x");
  hdfsFileInfo* info = hdfsGetPathInfo(fs, ("/../.." + dir + "/./f").c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(std::string(info->name), "hdfs://localhost:8020" + dir + "/f");
  EXPECT_EQ(info->kind, HDFS_KIND_FILE);
  hdfsFreeFileInfo(info, 1);

  EXPECT_EQ(hdfsSetWorkingDirectory(fs, dir.c_str()), 0);
  EXPECT_EQ(hdfsExists(fs, "f"), 0);
  EXPECT_EQ(hdfsExists(fs, "../f"), -1);
  char buffer[512];
  ASSERT_NE(hdfsGetWorkingDirectory(fs, buffer, sizeof buffer), nullptr);
  EXPECT_EQ(std::string(buffer), "hdfs://localhost:8020" + dir);

  EXPECT_EQ(hdfsCreateDirectory(fs, "empty"), 0);
  int count = -1;
  EXPECT_EQ(hdfsListDirectory(fs, "empty", &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(hdfsDelete(fs, "/", 1), -1);  // the root stays
  EXPECT_EQ(hdfsDisconnect(fs), 0);
}

}  // namespace
