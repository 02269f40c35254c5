// The test HDFS client library itself: what it exports, and the parts of
// its behaviour that the program's tests rely on.

#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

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

}  // namespace
