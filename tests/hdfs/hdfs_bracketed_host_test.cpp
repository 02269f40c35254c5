// An "hdfs://" name whose host is a bracketed IPv6 address: the connection
// gets the address in its brackets and the port after "]:".

#include <string>

#include <gtest/gtest.h>

#include <fileio/fs_utils.hpp>
#include <fileio/general_fstream.hpp>

#include "hdfs/hdfs_test_support.hpp"

namespace {

using hdfs_test::call_trace;
using hdfs_test::read_file;
using hdfs_test::scoped_env;

class HdfsBracketedHost : public hdfs_test::HdfsTest {};

TEST_F(HdfsBracketedHost, TheAddressInBracketsIsTheHostAndThePortFollows) {
  scoped_env host("TEST_HDFS_HOST", "[::1]");
  call_trace trace(trace_file());
  const std::string name = "hdfs://[::1]:8020" + dir + "/t";
  {
    orvane::general_ofstream out(name);
    out << "rows";
    out.close();
    ASSERT_FALSE(out.fail());
  }
  EXPECT_EQ(read_file(local(dir + "/t")), "rows");
  EXPECT_EQ(orvane::fileio::get_file_status(name), orvane::fileio::file_status::REGULAR_FILE);
  EXPECT_EQ(trace.count("hdfsConnect [::1] 8020"), 1u);
}

}  // namespace
