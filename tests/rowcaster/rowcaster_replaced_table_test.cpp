// An export keeps the table it began while a save replaces the table in its
// folder: it writes the old table's lines whole, or, when the save came
// before it held the table, the new table's.
#include "rowcaster/rowcaster_harness.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <serialization/dir_archive.hpp>

extern char** environ;

namespace {

using namespace orv_test;

std::string file_text(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// rowcaster exporting every row of `location`, its standard output a small
// pipe that the test reads only when it likes: a consumer as slow as the
// test wants. Standard error goes to `err_file`.
class held_export {
 public:
  held_export(const std::string& location, const std::string& err_file) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    // Holding little, the pipe holds the export back after a few rows.
    ::fcntl(out[1], F_SETPIPE_SZ, 4096);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      if (kv.rfind("PYTHONPATH=", 0) != 0 && kv.rfind("OMP_NUM_THREADS=", 0) != 0) env.push_back(kv);
    }
    env.push_back("PYTHONPATH=" + python_tree);
    env.push_back("OMP_NUM_THREADS=4");
    std::vector<char*> envp, argv;
    for (auto& kv : env) envp.push_back(&kv[0]);
    envp.push_back(nullptr);
    std::string program = ORV_ROWCASTER, target = location;
    argv = {&program[0], &target[0], nullptr};
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(err);
    ::close(in[0]);
    ::close(out[1]);
    const std::string range = "0:-1\n";
    EXPECT_EQ(::write(in[1], range.data(), range.size()), ssize_t(range.size()));
    ::close(in[1]);
    out_ = out[0];
  }
  ~held_export() {
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) wait();
  }

  // Reads up to and including the first newline.
  std::string read_line() {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1) {
      line += c;
      if (c == '\n') break;
    }
    return line;
  }
  // Reads to the end of the output.
  std::string read_rest() {
    std::string text;
    char buf[65536];
    ssize_t got;
    while ((got = ::read(out_, buf, sizeof buf)) > 0) text.append(buf, size_t(got));
    return text;
  }
  // The exit status, or -1 when it did not exit.
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

std::string whole_export(const std::string& location) {
  const child_result r = run_rowcaster(location, "0:-1\n");
  EXPECT_TRUE(r.exited && r.exit_status == 0) << r.err;
  return r.out;
}

// The export reads more segment files than it keeps open (128), reopening
// them by name as it reaches them; a consumer that reads slowly keeps it
// going long after the save has replaced the table.
TEST(rowcaster_replaced_table, a_slow_consumer_gets_the_old_table_whole) {
  const std::string dir = table_fixtures::fresh_directory("");
  const std::string location = dir + "/big";
  table_fixtures::write_table_archive(location, table_fixtures::integer_table(6000, 1, 300));
  const std::string expected = whole_export(location);
  ASSERT_EQ(split_lines(expected).size(), 6000u);

  held_export running(location, dir + "/err.txt");
  std::string got = running.read_line();
  ASSERT_FALSE(got.empty()) << file_text(dir + "/err.txt");
  table_fixtures::write_table_archive(location, table_fixtures::integer_table(50, 2, 3));
  got += running.read_rest();
  EXPECT_EQ(running.wait(), 0) << file_text(dir + "/err.txt");
  EXPECT_EQ(split_lines(got).size(), 6000u);
  EXPECT_TRUE(got == expected) << file_text(dir + "/err.txt");
  EXPECT_EQ(split_lines(whole_export(location)).size(), 50u);
}

// An export held up between the folder's index and the table's own index
// (strace delays its first open of the old table's index file) while a
// save replaces the table.
TEST(rowcaster_replaced_table, a_reader_held_before_the_table_index_exports_one_table_whole) {
  if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  const std::string dir = table_fixtures::fresh_directory("");
  const std::string location = dir + "/t";
  table_fixtures::write_table_archive(location, table_fixtures::integer_table(20, 2, 1));
  const std::string old_lines = whole_export(location);
  std::string old_index;
  {
    orvane::dir_archive archive;
    archive.open_directory_for_read(location);
    old_index = archive.get_next_read_prefix() + ".frame_idx";
  }

  const std::string trace = dir + "/trace.txt";
  child_result held;
  std::thread running([&] {
    child_options opt;
    opt.input = "0:-1\n";
    opt.set_env["PYTHONPATH"] = python_tree;
    held = run_child({"strace", "-f", "-qq", "-o", trace, "-P", old_index, "-e", "trace=openat",
                      "-e", "inject=openat:delay_enter=4000000", ORV_ROWCASTER, location},
                     opt);
  });
  // The trace shows the open as it begins.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (file_text(trace).find(old_index) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(file_text(trace).find(old_index), std::string::npos);
  table_fixtures::write_table_archive(location, table_fixtures::integer_table(30, 3, 1));
  running.join();
  const std::string new_lines = whole_export(location);

  EXPECT_TRUE(held.exited && held.exit_status == 0) << held.err;
  EXPECT_TRUE(held.out == old_lines || held.out == new_lines) << held.err;
  EXPECT_NE(old_lines, new_lines);
}

// A folder whose first save is still being written, or was killed, holds no
// table yet, and says so.
TEST(rowcaster_replaced_table, a_folder_whose_first_save_is_unfinished_holds_no_table_yet) {
  const std::string dir = table_fixtures::fresh_directory("");
  const std::string location = dir + "/t";
  orvane::dir_archive writer;
  writer.open_directory_for_write(location);
  writer.set_metadata("contents", "gridel");
  const child_result r = run_rowcaster(location, "0:-1\n");
  EXPECT_TRUE(r.exited && r.exit_status != 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("\nrowcaster: " + location +
                       " holds no table yet: no save into it has completed\n"),
            std::string::npos)
      << r.err;
  writer.discard();
}

}  // namespace
