// One writer of an archive folder at a time: a save that opens a folder
// while a save in another process writes it is refused at once and touches
// nothing, readers still read, and the lock goes with the process that held
// it however that process ends.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gridel/tables/gridel.hpp>
#include <gridel/tables/gridel_reader.hpp>
#include <serialization/dir_archive.hpp>
#include <serialization/oarchive.hpp>

#include "common/table_fixtures.hpp"
#include "gridel/tables/table_test_util.hpp"
#include "gridel/tables/test_child_process.hpp"

namespace {

using orvane::flexible_type;
using orvane::gridel;

// The child's order, lines of "<table>", "<archive directory>", "<report
// fd>", "<go fd>". It opens the archive for writing, saves the table into
// it, reports "w" and waits for a byte on the go pipe; then closes the
// archive and reports "d".
const char* const CHILD_ORDER = "ORV_ONE_WRITER_ORDER";

// Run in a child process only (see writing_child).
TEST(OneWriter, DISABLED_WriteAndHold) {
  const std::vector<std::string> parts = table_tests::child_order(CHILD_ORDER);
  ASSERT_EQ(parts.size(), 4u);
  const gridel source(parts[0]);
  const int report = std::atoi(parts[2].c_str());
  const int go = std::atoi(parts[3].c_str());
  orvane::dir_archive archive;
  archive.open_directory_for_write(parts[1]);
  archive.set_metadata("contents", "gridel");
  orvane::oarchive oarc(archive);
  source.save(oarc);
  ASSERT_EQ(::write(report, "w", 1), 1);
  char c = 0;
  ASSERT_EQ(::read(go, &c, 1), 1);
  archive.close();
  ASSERT_EQ(::write(report, "d", 1), 1);
}

// This test program, started again on the disabled test above.
table_tests::test_child writing_child(const std::string& source, const std::string& directory,
                                      const std::string& log) {
  return table_tests::test_child("OneWriter.DISABLED_WriteAndHold", CHILD_ORDER,
                                 {source, directory}, log, 2);
}

// Every row of the archive's table equals the layout's.
void expect_stored(const std::string& directory, const table_fixtures::table_layout& layout) {
  try {
    orvane::dir_archive archive;
    archive.open_directory_for_read(directory);
    gridel stored(archive.get_next_read_prefix() + ".frame_idx");
    ASSERT_EQ(stored.column_names(), layout.names);
    ASSERT_EQ(stored.size(), layout.rows.size());
    std::vector<std::vector<flexible_type>> rows;
    stored.get_reader()->read_rows(0, stored.size(), rows);
    ASSERT_EQ(rows.size(), layout.rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
      for (size_t c = 0; c < layout.names.size(); ++c) {
        ASSERT_EQ(rows[r][c].get<orvane::flex_int>(), layout.rows[r][c].get<orvane::flex_int>());
      }
    }
  } catch (...) {
    ADD_FAILURE() << "the archive does not read: " << table_tests::thrown_text([] { throw; });
  }
}

// A second writer that opens the folder while a save in another process
// writes it (into a fresh folder, or over a table) is refused at once,
// naming the folder, and the first save ends with an archive that reads
// whole. A reader meanwhile reads the old table.
TEST(OneWriter, ASecondWriterIsRefusedWhileASaveWrites) {
  for (const bool fresh : {true, false}) {
    SCOPED_TRACE(fresh ? "fresh folder" : "over a table");
    const std::string dir = table_fixtures::fresh_directory(fresh ? "_fresh" : "_over");
    const std::string arc = dir + "/arc";
    const auto old_layout = table_fixtures::integer_table(30, 2, 2);
    const auto new_layout = table_fixtures::integer_table(3000, 3, 4);
    const std::string source = dir + "/source.frame_idx";
    table_fixtures::write_table(source, new_layout);
    if (!fresh) table_fixtures::write_table_archive(arc, old_layout);

    table_tests::test_child child = writing_child(source, arc, dir + "/child.log");
    ASSERT_EQ(child.next_report(), 'w') << table_tests::read_file(dir + "/child.log");
    {
      orvane::dir_archive second;
      EXPECT_EQ(table_tests::thrown_text([&] { second.open_directory_for_write(arc); }),
                "Cannot write to " + arc + ": another save is writing it");
      // Had it opened, it ends as a writer with nothing to save would.
      if (second.get_output_stream()) second.close();
    }
    if (!fresh) expect_stored(arc, old_layout);
    ASSERT_TRUE(child.send('g'));
    EXPECT_EQ(child.next_report(), 'd') << table_tests::read_file(dir + "/child.log");
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << table_tests::read_file(dir + "/child.log");
    expect_stored(arc, new_layout);
  }
}

// A save killed while it writes leaves the folder free for the next one.
TEST(OneWriter, AKilledSaveLeavesTheFolderFree) {
  const std::string dir = table_fixtures::fresh_directory("");
  const std::string arc = dir + "/arc";
  const std::string source = dir + "/source.frame_idx";
  table_fixtures::write_table(source, table_fixtures::integer_table(100, 2, 2));
  const auto old_layout = table_fixtures::integer_table(30, 2, 2);
  table_fixtures::write_table_archive(arc, old_layout);
  {
    table_tests::test_child child = writing_child(source, arc, dir + "/child.log");
    ASSERT_EQ(child.next_report(), 'w') << table_tests::read_file(dir + "/child.log");
    child.kill();
    child.wait();
  }
  expect_stored(arc, old_layout);
  const auto new_layout = table_fixtures::integer_table(40, 3, 2);
  EXPECT_EQ(table_tests::thrown_text([&] { table_fixtures::write_table_archive(arc, new_layout); }),
            "<no throw>");
  expect_stored(arc, new_layout);
}

}  // namespace
