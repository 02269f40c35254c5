// An HDFS path takes '?' and '#' as ordinary characters (its client reads
// no query and no fragment), so a table saved in a folder named with them
// lies in that folder, and its files are joined behind them.

#include <string>

#include <gtest/gtest.h>

#include <gridel/tables/gridel.hpp>
#include <gridel/tables/gridel_index_file.hpp>
#include <serialization/dir_archive.hpp>

#include "hdfs/hdfs_test_support.hpp"
#include "rowcaster/rowcaster_harness.hpp"

namespace {

using namespace orv_test;

class HdfsQueryCharacters : public hdfs_test::HdfsTest {};

TEST_F(HdfsQueryCharacters, FolderNamedWithQueryAndFragmentCharactersHoldsTheTable) {
  const auto layout = table_fixtures::every_kind_table(20, 2);
  const std::string local_copy = table_fixtures::fresh_directory("_local_query_characters");
  const std::string local_index = table_fixtures::write_table_archive(local_copy, layout);

  const std::string folder = dir + "/t?token=abc#frag";
  const std::string remote = "hdfs://localhost:8020" + folder;
  {
    orvane::gridel table(local_index);
    orvane::dir_archive archive;
    archive.open_directory_for_write(remote);
    archive.set_metadata("contents", "gridel");
    table.save(archive.get_next_write_prefix() + orvane::FRAME_INDEX_SUFFIX);
    archive.close();
  }
  EXPECT_TRUE(boost::filesystem::exists(local(folder + "/dir_archive.ini")));

  child_options options;
  options.set_env["LD_LIBRARY_PATH"] = hdfs_test::library_directory();
  options.set_env["TEST_HDFS_ROOT"] = hdfs_test::local_root();
  const child_result from_local = run_rowcaster(local_copy, "0:-1\n", options);
  ASSERT_TRUE(from_local.exited && from_local.exit_status == 0) << from_local.err;
  const child_result from_hdfs = run_rowcaster(remote, "0:-1\n", options);
  ASSERT_TRUE(from_hdfs.exited) << from_hdfs.err;
  EXPECT_EQ(from_hdfs.exit_status, 0) << from_hdfs.err;
  EXPECT_TRUE(from_hdfs.out == from_local.out);
  EXPECT_EQ(split_lines(from_hdfs.out).size(), 20u);
}

}  // namespace
