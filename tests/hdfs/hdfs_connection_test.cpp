// HDFS connections and their queries against the test library.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <fileio/hdfs.hpp>
#include <logger/logger.hpp>

#include "hdfs/hdfs_test_support.hpp"

namespace {

using hdfs_test::call_trace;
using hdfs_test::error_text;
using hdfs_test::scoped_env;
using hdfs_test::write_file;
using orvane::hdfs;

class HdfsConnection : public hdfs_test::HdfsTest {};

// The refused port is cached like any other connection, since the same object comes back for the
// second lookup; no hdfsConnect call is ever made, so the range check happens before the library
// is asked.
TEST_F(HdfsConnection, PortAboveRangeIsRefusedNotWrapped) {
  call_trace trace(trace_file());
  // 73556 would wrap to 8020, the port the library accepts.
  hdfs& connection = hdfs::get_hdfs("localhost", 65536 + 8020);
  EXPECT_FALSE(connection.good());
  EXPECT_EQ(&connection, &hdfs::get_hdfs("localhost", 65536 + 8020));
  EXPECT_EQ(trace.count("hdfsConnect"), 0u);
  // Port 8020 itself connects, so the refusal above comes from the range and not from the library
  // refusing that port.
  EXPECT_TRUE(hdfs::get_hdfs("localhost", 8020).good());
}

TEST_F(HdfsConnection, RefusedConnectionIsCachedAndNotRetried) {
  call_trace trace(trace_file());
  // Building the host from dir without its leading '/' gives a name no other test asks for, so the
  // connection cache cannot already hold an entry for it.
  const std::string host = "refused" + dir.substr(1);
  hdfs& first = hdfs::get_hdfs(host, 8020);
  EXPECT_FALSE(first.good());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(&hdfs::get_hdfs(host, 8020), &first);
  // Four lookups of the same host and port give one library connect: a connection that is not good
  // stays cached and is never retried.
  EXPECT_EQ(trace.count("hdfsConnect " + host), 1u);
}

TEST_F(HdfsConnection, FailedConnectionQueriesFailAndChangesMakeNoCall) {
  // Port 8021 gives a connection that is not good, which ASSERT_FALSE confirms before the rest of
  // the test relies on it.
  hdfs& failed = hdfs::get_hdfs("localhost", 8021);
  ASSERT_FALSE(failed.good());
  // The trace starts after the failed connect, so any line it records would come from the queries
  // and changes below.
  call_trace trace(trace_file());
  for (auto query : std::vector<std::function<void()>>{
           [&] { failed.file_size(dir); }, [&] { failed.path_exists(dir); },
           [&] { failed.is_directory(dir); }, [&] { failed.list_files_and_stat(dir); },
           [&] { failed.list_files(dir); }}) {
    // Each query stops on a failed good() check instead of returning a value; error_text catches
    // the thrown message so its text can be searched.
    const std::string text = error_text(query);
    EXPECT_NE(text.find("Check failed"), std::string::npos) << text;
    EXPECT_NE(text.find("good()"), std::string::npos) << text;
  }
  // Changes on a bad connection return false rather than throwing, and the empty trace shows that
  // none of them reached the library.
  EXPECT_FALSE(failed.create_directories(dir + "/x"));
  EXPECT_FALSE(failed.chmod(dir, 0700));
  EXPECT_FALSE(failed.delete_file_recursive(dir));
  EXPECT_TRUE(trace.lines().empty());
}

TEST_F(HdfsConnection, QueriesAndChanges) {
  hdfs& fs = hdfs::get_hdfs();
  ASSERT_TRUE(fs.good());
  write_file(local(dir + "/b.txt"), "12345");
  write_file(local(dir + "/a.txt"), "");
  boost::filesystem::create_directories(local(dir + "/sub/empty"));

  EXPECT_TRUE(fs.path_exists(dir + "/b.txt"));
  EXPECT_FALSE(fs.path_exists(dir + "/missing"));
  EXPECT_TRUE(fs.is_directory(dir));
  EXPECT_FALSE(fs.is_directory(dir + "/b.txt"));
  EXPECT_FALSE(fs.is_directory(dir + "/missing"));
  EXPECT_EQ(fs.file_size(dir + "/b.txt"), 5u);
  // A missing path has size UINT64_MAX, so a size of 0 still means an empty file such as a.txt.
  EXPECT_EQ(fs.file_size(dir + "/missing"), UINT64_MAX);

  // Names come back in full, in the library's (sorted) order.
  const std::string prefix = "hdfs://localhost:8020" + dir;
  using entries = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(fs.list_files_and_stat(dir), entries({{prefix + "/a.txt", false},
                                                  {prefix + "/b.txt", false},
                                                  {prefix + "/sub", true}}));
  EXPECT_EQ(fs.list_files(dir),
            std::vector<std::string>({prefix + "/a.txt", prefix + "/b.txt", prefix + "/sub"}));
  // A regular file, an empty directory and a missing path all list as empty, so an empty listing
  // does not tell these cases apart.
  EXPECT_TRUE(fs.list_files_and_stat(dir + "/b.txt").empty());
  EXPECT_TRUE(fs.list_files_and_stat(dir + "/sub/empty").empty());
  EXPECT_TRUE(fs.list_files_and_stat(dir + "/missing").empty());

  EXPECT_TRUE(fs.create_directories(dir + "/new/deeper"));
  EXPECT_TRUE(boost::filesystem::is_directory(local(dir + "/new/deeper")));
  EXPECT_FALSE(fs.create_directories(dir + "/b.txt/below"));

  EXPECT_TRUE(fs.chmod(dir + "/b.txt", 0600));
  EXPECT_EQ(orvane_test::mode_of(local(dir + "/b.txt")), 0600);
  EXPECT_FALSE(fs.chmod(dir + "/missing", 0600));

  EXPECT_TRUE(fs.delete_file_recursive(dir + "/sub"));
  EXPECT_FALSE(boost::filesystem::exists(local(dir + "/sub")));
  // A second recursive delete of the same path reports false because nothing is left to remove.
  EXPECT_FALSE(fs.delete_file_recursive(dir + "/sub"));
}

TEST_F(HdfsConnection, DisconnectFailureIsReportedNotThrown) {
  std::vector<std::string> errors;
  // The observer collects each error message for the check at the end; it and its flag are cleared
  // again before the test ends so later tests log normally.
  global_logger().set_observer(LOG_ERROR, [&](int, const char* text, size_t length) {
    errors.emplace_back(text, length);
  });
  global_logger().set_observer_flag(LOG_ERROR, true);
  call_trace trace(trace_file());
  {
    scoped_env fault("TEST_HDFS_FAULTS", "disconnect");
    // The connection is built directly rather than through get_hdfs, so its destructor runs at the
    // end of this block while the disconnect fault is still set; the failure must be logged, not
    // thrown.
    EXPECT_NO_THROW({
      hdfs connection("default", 0);
      EXPECT_TRUE(connection.good());
    });
  }
  global_logger().set_observer_flag(LOG_ERROR, false);
  global_logger().set_observer(LOG_ERROR, nullptr);
  EXPECT_EQ(trace.count("hdfsDisconnect"), 1u);
  bool reported = false;
  for (const auto& e : errors) reported |= e.find("result == 0") != std::string::npos;
  EXPECT_TRUE(reported);
}

}  // namespace
