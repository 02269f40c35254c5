// A table saved over the one stored in a directory archive, by a process
// killed with SIGKILL at moments spread across the save, leaves the old
// table or the new one, each whole; the next save into the directory clears
// what the killed ones left behind.
#include <gridel/tables/gridel.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <gridel/tables/gridel_reader.hpp>
#include <serialization/dir_archive.hpp>
#include <serialization/oarchive.hpp>

#include "common/table_fixtures.hpp"
#include "gridel/tables/table_test_util.hpp"
#include "gridel/tables/test_child_process.hpp"

namespace {

using orvane::flexible_type;
using orvane::gridel;
namespace fs = boost::filesystem;
using clock_type = std::chrono::steady_clock;

// The child's order, lines of "<table 0>", "<table 1>", "<archive
// directory>", "<report fd>", "<go fd>". It opens both tables, reports "r",
// reads from the go pipe which table to save ('0' or '1'), reports "s",
// saves it into the archive and reports "d".
const char* const CHILD_ORDER = "ORV_KILLED_SAVE_ORDER";

// Run in a child process only (see saving_child).
TEST(TableSaveKilled, DISABLED_SaveIntoArchive) {
  const std::vector<std::string> parts = table_tests::child_order(CHILD_ORDER);
  ASSERT_EQ(parts.size(), 5u);
  const std::vector<gridel> sources = {gridel(parts[0]), gridel(parts[1])};
  const int report = std::atoi(parts[3].c_str());
  const int go = std::atoi(parts[4].c_str());
  char which = 0;
  ASSERT_EQ(::write(report, "r", 1), 1);
  ASSERT_EQ(::read(go, &which, 1), 1);
  ASSERT_EQ(::write(report, "s", 1), 1);
  {
    orvane::dir_archive archive;
    archive.open_directory_for_write(parts[2]);
    archive.set_metadata("contents", "gridel");
    orvane::oarchive oarc(archive);
    sources[which == '1' ? 1 : 0].save(oarc);
    archive.close();
  }
  ASSERT_EQ(::write(report, "d", 1), 1);
}

// This test program, started again on the disabled test above.
class saving_child {
 public:
  saving_child(const std::vector<std::string>& sources, const std::string& directory,
               const std::string& log)
      : child_("TableSaveKilled.DISABLED_SaveIntoArchive", CHILD_ORDER,
               {sources[0], sources[1], directory}, log, 3) {}

  // Has the child save table `which`; returns once it is about to begin, or
  // false when it ended first.
  bool start_saving(int which) {
    if (child_.next_report() != 'r') return false;
    return child_.send(char('0' + which)) && child_.next_report() == 's';
  }
  // Waits until the child has saved; false when it ended first.
  bool wait_until_saved() { return child_.next_report() == 'd'; }
  void kill() { child_.kill(); }
  // The wait status.
  int wait() { return child_.wait(); }

 private:
  table_tests::test_child child_;
};

// Children started ahead, so that one starts up while another saves.
class children {
 public:
  children(std::vector<std::string> sources, std::string directory, std::string log)
      : sources_(std::move(sources)), directory_(std::move(directory)), log_(std::move(log)) {
    while (ahead_.size() < 3) spawn();
  }
  // A child saving table `which` (null when it failed to start).
  std::unique_ptr<saving_child> start_saving(int which) {
    std::unique_ptr<saving_child> child = std::move(ahead_.front());
    ahead_.pop_front();
    const bool started = child->start_saving(which);
    spawn();
    if (!started) return nullptr;
    return child;
  }
  const std::string& log() const { return log_; }

 private:
  void spawn() { ahead_.emplace_back(new saving_child(sources_, directory_, log_)); }

  std::vector<std::string> sources_;
  std::string directory_, log_;
  std::deque<std::unique_ptr<saving_child>> ahead_;
};

// Runs a whole save; returns how long the save took.
clock_type::duration complete_save(children& pool, int which) {
  std::unique_ptr<saving_child> child = pool.start_saving(which);
  EXPECT_TRUE(child) << table_tests::read_file(pool.log());
  if (!child) return {};
  const auto begun = clock_type::now();
  EXPECT_TRUE(child->wait_until_saved()) << table_tests::read_file(pool.log());
  const auto took = clock_type::now() - begun;
  const int status = child->wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << table_tests::read_file(pool.log());
  return took;
}

std::string listing(const std::string& directory) {
  std::string text;
  for (const auto& entry : fs::directory_iterator(directory)) {
    text += entry.path().filename().string() + " ";
  }
  return text;
}

// Which of the tables the archive holds, opened as the exporter opens it:
// 0 for `tables[0]`, 1 for `tables[1]`; fails the test for anything else.
int stored_table(const std::string& directory, const std::vector<gridel>& tables) {
  try {
    orvane::dir_archive archive;
    archive.open_directory_for_read(directory);
    std::string contents;
    EXPECT_TRUE(archive.get_metadata("contents", contents));
    EXPECT_EQ(contents, "gridel");
    gridel stored(archive.get_next_read_prefix() + ".frame_idx");
    for (int which = 0; which < 2; ++which) {
      const gridel& t = tables[size_t(which)];
      if (stored.column_names() != t.column_names() || stored.size() != t.size()) continue;
      // Its first and last rows read back (every row would take long).
      auto reader = stored.get_reader();
      for (size_t r : {size_t(0), stored.size() - 1}) {
        std::vector<std::vector<flexible_type>> rows;
        EXPECT_EQ(reader->read_rows(r, r + 1, rows), 1u);
        for (size_t c = 0; c < t.num_columns() && rows.size() == 1; ++c) {
          EXPECT_EQ(rows[0][c].get<orvane::flex_int>(), int64_t(r * 1000 + c));
        }
      }
      return which;
    }
    ADD_FAILURE() << "neither table: " << stored.column_names().size() << " columns, "
                  << stored.size() << " rows";
  } catch (...) {
    ADD_FAILURE() << "the archive does not open: " << table_tests::thrown_text([] { throw; })
                  << "\nfiles: " << listing(directory);
  }
  return -1;
}

TEST(TableSaveKilled, LeavesTheOldTableOrTheNewOne) {
  const std::string dir = table_fixtures::fresh_directory("");
  const std::string arc = dir + "/arc";
  // Two tables that differ in shape; each save writes the one the archive
  // does not hold.
  const std::vector<std::string> sources = {dir + "/a.frame_idx", dir + "/b.frame_idx"};
  const std::vector<gridel> tables = {
      table_fixtures::write_table(sources[0], table_fixtures::integer_table(40000, 2, 4)),
      table_fixtures::write_table(sources[1], table_fixtures::integer_table(30000, 3, 4))};
  children pool(sources, arc, dir + "/children.log");

  table_fixtures::write_table_archive(arc, table_fixtures::integer_table(40000, 2, 4));
  int held = stored_table(arc, tables);
  ASSERT_EQ(held, 0);
  const auto duration = complete_save(pool, 1);
  held = stored_table(arc, tables);
  ASSERT_EQ(held, 1);

  // Kill points spread evenly over the measured save and past it. A loaded
  // machine may save much slower or faster than measured: until a kill has
  // landed both before the save's end and after it, further points go ever
  // later (or earlier), a few at the most.
  const int kills = 20, most_kills = kills + 12;
  int kept_old = 0, got_new = 0;
  const auto delay_for = [&](int k) {
    if (k < kills) return duration * (k + 1) * 4 / (kills * 3);
    const int shift = std::min(k - kills + 1, 8);
    return got_new == 0 ? duration * (1 << shift) : duration / (1 << shift);
  };
  for (int k = 0; k < most_kills && (k < kills || kept_old == 0 || got_new == 0); ++k) {
    const auto delay = delay_for(k);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(delay).count();
    SCOPED_TRACE("killed after " + std::to_string(us) + " us");
    {
      std::unique_ptr<saving_child> child = pool.start_saving(1 - held);
      ASSERT_TRUE(child) << table_tests::read_file(pool.log());
      std::this_thread::sleep_for(delay);
      child->kill();
    }
    const int now = stored_table(arc, tables);
    ASSERT_NE(now, -1);
    (now == held ? kept_old : got_new)++;
    held = now;
  }
  // The kill points cover the save: some come before its end, some after.
  EXPECT_GT(kept_old, 0);
  EXPECT_GT(got_new, 0);

  // A save after them leaves nothing of theirs: only the index, the object
  // stream and the files of the one member.
  complete_save(pool, 1 - held);
  ASSERT_EQ(stored_table(arc, tables), 1 - held);
  orvane::dir_archive archive;
  archive.open_directory_for_read(arc);
  const std::string base = fs::path(archive.get_next_read_prefix()).filename().string();
  std::vector<std::string> expected = {"dir_archive.ini", "objects.bin", base + ".frame_idx",
                                       base + ".vidx"};
  for (int s = 0; s < 4; ++s) expected.push_back(base + ".000" + std::to_string(s));
  std::vector<std::string> present;
  for (const auto& entry : fs::directory_iterator(arc)) {
    present.push_back(entry.path().filename().string());
  }
  std::sort(expected.begin(), expected.end());
  std::sort(present.begin(), present.end());
  EXPECT_EQ(present, expected);
}

}  // namespace
