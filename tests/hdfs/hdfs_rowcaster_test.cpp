// End to end: a table saved to "hdfs://" through the test library and
// exported by rowcaster, which finds the library through the system loader,
// decoded by the real Python 2.7 with the same rows as the local copy.

#include <string>

#include <gtest/gtest.h>

#include <gridel/tables/gridel.hpp>
#include <gridel/tables/gridel_index_file.hpp>
#include <serialization/dir_archive.hpp>

#include "hdfs/hdfs_test_support.hpp"
#include "rowcaster/rowcaster_harness.hpp"

namespace {

using namespace orv_test;

// The fixture's SetUp points the binding at the test library and gives each test its own HDFS
// directory in `dir`.
class HdfsRowcaster : public hdfs_test::HdfsTest {};

// Each export runs rowcaster as a child process. Its environment carries the test library's
// directory, so the system loader finds that library, and the served root, so the child sees the
// same files as this process.
child_result export_rows(const std::string& location, const std::string& range) {
  child_options options;
  options.set_env["LD_LIBRARY_PATH"] = hdfs_test::library_directory();
  options.set_env["TEST_HDFS_ROOT"] = hdfs_test::local_root();
  options.set_env["OMP_NUM_THREADS"] = "3";
  return run_rowcaster(location, range, options);
}

// These ASSERTs leave only this helper when they fail, so the calling test goes on and its later
// checks still run.
void expect_clean_exit(const child_result& r) {
  ASSERT_FALSE(r.timed_out);
  ASSERT_TRUE(r.exited) << "signal " << r.term_signal << "\n" << r.err;
  EXPECT_EQ(r.exit_status, 0) << r.err;
}

TEST_F(HdfsRowcaster, TableSavedToHdfsExportsTheSameRowsAsTheLocalCopy) {
  const auto layout = table_fixtures::every_kind_table(300, 3);
  const std::string local_copy = table_fixtures::fresh_directory("_local");
  const std::string local_index = table_fixtures::write_table_archive(local_copy, layout);

  // `dir` starts with '/', so this name has an empty authority. The loop below also tries the host
  // and port the test library accepts by name.
  const std::string remote = "hdfs://" + dir + "/table";
  {
    // The local copy is loaded from its index and saved into the archive opened at the HDFS name.
    // The archive's next write prefix plus FRAME_INDEX_SUFFIX names the new index file.
    orvane::gridel table(local_index);
    orvane::dir_archive archive;
    archive.open_directory_for_write(remote);
    archive.set_metadata("contents", "gridel");
    table.save(archive.get_next_write_prefix() + orvane::FRAME_INDEX_SUFFIX);
    archive.close();
  }
  // dir_archive.ini appearing in the local directory behind the HDFS path shows that the save went
  // through the served root.
  ASSERT_TRUE(boost::filesystem::exists(local(dir + "/table/dir_archive.ini")));

  // "0:-1" exports the whole table of 300 rows. "17:251" exports rows 17 to 250, which is 251 - 17
  // = 234 rows.
  for (const char* range : {"0:-1\n", "17:251\n"}) {
    SCOPED_TRACE(range);
    const child_result from_local = export_rows(local_copy, range);
    expect_clean_exit(from_local);
    for (const std::string& location : {remote, "hdfs://localhost:8020" + dir + "/table"}) {
      SCOPED_TRACE(location);
      const child_result from_hdfs = export_rows(location, range);
      expect_clean_exit(from_hdfs);
      EXPECT_TRUE(from_hdfs.out == from_local.out);
      // The leading '0' is enough to tell apart the two ranges of this loop.
      const bool whole = range[0] == '0';
      const std::string expected = whole ? expected_rows(layout.names, layout.rows, 0, 300)
                                         : expected_rows(layout.names, layout.rows, 17, 251);
      EXPECT_EQ(check_output(from_hdfs.out, expected, decoder::cpickle),
                whole ? "300 rows ok\n" : "234 rows ok\n");
    }
  }
}

// "otherhost" is not the named host, so the test library refuses the connection and nothing
// reaches stdout.
TEST_F(HdfsRowcaster, TableOnAnUnreachableNameNodeFails) {
  const child_result r = export_rows("hdfs://otherhost:8020" + dir + "/table", "0:-1\n");
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_NE(r.exit_status, 0);
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("Fail connecting to hdfs"), std::string::npos) << r.err;
}

}  // namespace
