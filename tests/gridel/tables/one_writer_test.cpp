// One writer of an archive folder at a time: a save that opens a folder
// while a save in another process writes it is refused at once and touches
// nothing, readers still read, and the lock goes with the process that held
// it however that process ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gridel/tables/gridel.hpp>
#include <gridel/tables/gridel_reader.hpp>
#include <serialization/dir_archive.hpp>
#include <serialization/oarchive.hpp>

#include "common/table_fixtures.hpp"
#include "gridel/tables/table_test_util.hpp"

extern char** environ;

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
  const char* order = std::getenv(CHILD_ORDER);
  ASSERT_NE(order, nullptr);
  std::vector<std::string> parts;
  std::string rest = order;
  for (size_t at; (at = rest.find('\n')) != std::string::npos; rest.erase(0, at + 1)) {
    parts.push_back(rest.substr(0, at));
  }
  parts.push_back(rest);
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

std::string self_executable() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// This test program, started again on the disabled test above.
class writing_child {
 public:
  writing_child(const std::string& source, const std::string& directory, const std::string& log) {
    int report[2], go[2];
    if (::pipe(report) != 0 || ::pipe(go) != 0) throw std::runtime_error("pipe failed");
    // The child inherits only its own ends.
    ::fcntl(report[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(go[1], F_SETFD, FD_CLOEXEC);
    report_fd_ = report[0];
    go_fd_ = go[1];
    // Everything the child needs is made before the fork: only
    // async-signal-safe calls run between fork and exec.
    std::vector<std::string> args = {self_executable(),
                                     "--gtest_filter=OneWriter.DISABLED_WriteAndHold",
                                     "--gtest_also_run_disabled_tests"};
    std::vector<std::string> env = {std::string(CHILD_ORDER) + "=" + source + "\n" + directory +
                                        "\n" + std::to_string(report[1]) + "\n" +
                                        std::to_string(go[0]),
                                    "OMP_NUM_THREADS=2"};
    for (char** e = environ; *e; ++e) {
      if (std::string(*e).rfind("OMP_NUM_THREADS=", 0) != 0) env.push_back(*e);
    }
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(log_fd, 1);
      ::dup2(log_fd, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(log_fd);
    ::close(report[1]);
    ::close(go[0]);
    if (pid_ < 0) throw std::runtime_error("fork failed");
  }
  ~writing_child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    ::close(report_fd_);
    ::close(go_fd_);
  }
  writing_child(const writing_child&) = delete;
  writing_child& operator=(const writing_child&) = delete;

  // The child's next report; 0 when it ended first.
  char next_report() {
    pollfd p{report_fd_, POLLIN, 0};
    char c = 0;
    if (::poll(&p, 1, 120000) != 1 || ::read(report_fd_, &c, 1) != 1) return 0;
    return c;
  }
  bool go() { return ::write(go_fd_, "g", 1) == 1; }
  void kill() { ::kill(pid_, SIGKILL); }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int report_fd_ = -1;
  int go_fd_ = -1;
};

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

    writing_child child(source, arc, dir + "/child.log");
    ASSERT_EQ(child.next_report(), 'w') << table_tests::read_file(dir + "/child.log");
    {
      orvane::dir_archive second;
      EXPECT_EQ(table_tests::thrown_text([&] { second.open_directory_for_write(arc); }),
                "Cannot write to " + arc + ": another save is writing it");
      // Had it opened, it ends as a writer with nothing to save would.
      if (second.get_output_stream()) second.close();
    }
    if (!fresh) expect_stored(arc, old_layout);
    ASSERT_TRUE(child.go());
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
    writing_child child(source, arc, dir + "/child.log");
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
