// SIGINT and SIGTERM end a rowcaster run wherever it is (writing lines,
// downloading without end, waiting on a server that stalls): the process
// ends by that signal soon after it, its lines are whole and its temporary
// directory is gone; a second signal ends it at once. A run removes the
// temporary directories that dead processes left behind, without holding
// up a signal, and keeps those of live ones.
#include "rowcaster/rowcaster_harness.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>

#include <fileio/fileio_constants.hpp>

#include "cloudvat/local_server.hpp"
#include "common/dead_process_directories.hpp"
#include "fileio/fileio_test_util.hpp"

namespace {

using namespace orv_test;
namespace fs = boost::filesystem;
using clock_type = std::chrono::steady_clock;

// Generous for a sanitizer build on a loaded machine; a run that ignores
// the signal goes on for far longer.
constexpr double ENDS_WITHIN_SECONDS = 15;

std::string user_directory_name() {
  struct passwd* pw = ::getpwuid(::getuid());
  return pw ? std::string("orvane-") + pw->pw_name : std::string("orvane");
}

// Where rowcaster keeps the temporary files of process `pid`.
std::string temp_directory_of(pid_t pid) {
  return orvane::fileio::get_default_temp_directory() + "/" + user_directory_name() + "/" +
         std::to_string(pid);
}

uint64_t size_of(const std::string& name) {
  boost::system::error_code ec;
  const uint64_t size = fs::file_size(name, ec);
  return ec ? 0 : size;
}

// Whether a directory holds a file of at least `bytes` bytes.
bool holds_file_of(const std::string& dir, uint64_t bytes) {
  boost::system::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (size_of(it->path().string()) >= bytes) return true;
  return false;
}

// Sends a signal to the child once `ready` says so, and notes when.
class signaller {
 public:
  signaller(int signo, std::function<bool(pid_t)> ready) : signo(signo), ready(std::move(ready)) {}
  ~signaller() {
    if (thread.joinable()) thread.join();
  }

  void start(pid_t pid) {
    thread = std::thread([this, pid] {
      const auto deadline = clock_type::now() + std::chrono::seconds(120);
      while (!this->ready(pid) && clock_type::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      sent_at = clock_type::now();
      ::kill(pid, signo);
      sent = true;
    });
  }

  // Seconds from the signal to now; waits for the signal to be sent.
  double seconds_since_signal() {
    if (thread.joinable()) thread.join();
    return std::chrono::duration<double>(clock_type::now() - sent_at).count();
  }

  bool was_sent() const { return sent; }

 private:
  const int signo;
  const std::function<bool(pid_t)> ready;
  std::thread thread;
  clock_type::time_point sent_at;
  std::atomic<bool> sent{false};
};

void expect_ended_by(const child_result& r, int signo, signaller& s, pid_t pid) {
  const double seconds = s.seconds_since_signal();
  ASSERT_TRUE(s.was_sent());
  ASSERT_FALSE(r.timed_out) << r.err;
  EXPECT_FALSE(r.exited) << "status " << r.exit_status << "\n" << r.err;
  EXPECT_EQ(r.term_signal, signo) << r.err;
  EXPECT_FALSE(r.core_dumped);
  EXPECT_LT(seconds, ENDS_WITHIN_SECONDS);
  const std::string name = signo == SIGINT ? "SIGINT" : "SIGTERM";
  EXPECT_NE(r.err.find("rowcaster: stopped by " + name + "\n"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(temp_directory_of(pid))) << temp_directory_of(pid);
}

// The value of column c0 in one output line, decoded by python2.7.
std::string c0_of_line(const std::string& line) {
  child_options opt;
  opt.input = line;
  auto r = run_child({ORV_PYTHON27, "-c",
                      "import sys, base64, cPickle\n"
                      "print cPickle.loads(base64.b64decode(sys.stdin.read()))['c0']"},
                     opt);
  return r.out + r.err;
}

struct export_case {
  int signo;
  // A sitecustomize that sets the interpreter's own SIGINT handling, which
  // must not keep the run from ending.
  bool sitecustomize;
};

TEST(rowcaster_signals, a_signal_during_an_export_to_a_file_ends_it_after_whole_lines) {
  // Long enough that no run ends by itself between its first lines and the
  // signal, even on a fast machine.
  const size_t rows = 1500000;
  const std::string dir = table_fixtures::fresh_directory("_export");
  const std::string table = dir + "/table";
  table_fixtures::write_table_archive(table, table_fixtures::integer_table(rows, 1));
  const std::string site_dir = dir + "/site";
  fs::create_directories(site_dir);
  std::ofstream(site_dir + "/sitecustomize.py")
      << "import signal\nsignal.signal(signal.SIGINT, signal.SIG_IGN)\n";

  for (const export_case& c : {export_case{SIGINT, false}, export_case{SIGTERM, false},
                               export_case{SIGINT, true}}) {
    SCOPED_TRACE(std::string(strsignal(c.signo)) + (c.sitecustomize ? " with sitecustomize" : ""));
    const std::string output = dir + "/lines.txt";
    std::remove(output.c_str());
    // The first lines are out: the export is under way.
    signaller s(c.signo, [&output](pid_t) { return size_of(output) >= 65536; });
    pid_t pid = -1;
    child_options opt;
    opt.input = "0:-1\n";
    opt.set_env["PYTHONPATH"] = c.sitecustomize ? site_dir + ":" + python_tree : python_tree;
    opt.timeout_seconds = 600;
    opt.while_running = [&](pid_t p) {
      pid = p;
      s.start(p);
    };
    auto r = run_child({"/bin/sh", "-c", "exec \"$0\" \"$1\" > \"$2\"", ORV_ROWCASTER, table, output},
                       opt);
    expect_ended_by(r, c.signo, s, pid);

    std::ifstream in(output, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const std::vector<std::string> lines = split_lines(text);
    EXPECT_LT(lines.size(), rows);
    // Whole lines of the rows in order: the last one is the row of its number.
    EXPECT_EQ(c0_of_line(lines.back()), std::to_string((lines.size() - 1) * 1000) + "\n");
  }
}

struct download_case {
  int signo;
  const char* route;  // of endless_web_server.py
  // When the download is under way.
  uint64_t temp_bytes_before_signal;
  int wait_ms_before_signal;
};

// The table location is read over the web: the first file downloads for
// ever, or its server stalls after the headers.
TEST(rowcaster_signals, a_signal_during_an_endless_or_stalled_download_ends_it_and_removes_the_copy) {
  local_server web({ORV_PYTHON3_EXE, std::string(ORV_SOURCE_DIR) +
                                         "/tests/rowcaster/tools/endless_web_server.py"});
  for (const download_case& c : {download_case{SIGINT, "endless", 1 << 20, 0},
                                 download_case{SIGTERM, "endless", 1 << 20, 0},
                                 download_case{SIGINT, "stall", 0, 500},
                                 download_case{SIGTERM, "stall", 0, 500}}) {
    SCOPED_TRACE(std::string(strsignal(c.signo)) + " " + c.route);
    const std::string url = "http://" + web.host() + "/" + c.route + "/table";
    // The copy in the run's temporary directory has started (and grown).
    signaller s(c.signo, [&c](pid_t pid) {
      if (!holds_file_of(temp_directory_of(pid), c.temp_bytes_before_signal)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(c.wait_ms_before_signal));
      return true;
    });
    pid_t pid = -1;
    child_options opt;
    opt.timeout_seconds = 300;
    opt.while_running = [&](pid_t p) {
      pid = p;
      s.start(p);
    };
    auto r = run_rowcaster(url, "0:-1\n", opt);
    expect_ended_by(r, c.signo, s, pid);
    EXPECT_TRUE(r.out.empty());
  }
}

// Why a run cannot be given a /var/tmp of its own (a mount namespace), so
// that no other run reaps its directories and it reaps nothing else; empty
// when it can.
std::string why_no_own_var_tmp() {
  if (orvane::fileio::get_default_temp_directory() != "/var/tmp")
    return "temporary files do not go to /var/tmp here";
  if (std::system("unshare --mount true 2>/dev/null") != 0)
    return "needs a mount namespace (unshare --mount)";
  return "";
}

// Runs rowcaster on `table` with `var_tmp` as its /var/tmp; its standard
// error goes to `stderr_to` when that is given.
child_result run_with_own_var_tmp(const std::string& var_tmp, const std::string& table,
                                  const child_options& opt, const std::string& stderr_to = "") {
  const std::string script = "mount --bind \"$0\" /var/tmp && exec \"$1\" \"$2\"" +
                             std::string(stderr_to.empty() ? "" : " 2>\"$3\"");
  return run_child({"unshare", "--mount", "/bin/sh", "-c", script, var_tmp, ORV_ROWCASTER, table,
                    stderr_to},
                   opt);
}

// A table of three rows, made in `dir`.
std::string three_row_table(const std::string& dir) {
  const std::string table = dir + "/table";
  table_fixtures::write_table_archive(table, table_fixtures::integer_table(3, 1));
  return table;
}

// A private per-user directory in `var_tmp`.
std::string make_user_directory(const std::string& var_tmp) {
  const std::string user_dir = var_tmp + "/" + user_directory_name();
  fs::create_directories(user_dir);
  if (::chmod(user_dir.c_str(), 0700) != 0) throw std::runtime_error("chmod " + user_dir);
  return user_dir;
}

// A run removes the temporary directory of a process that no longer runs
// and keeps that of a live one.
TEST(rowcaster_temp_reaping, a_run_removes_dead_processes_directories_and_keeps_live_ones) {
  const std::string why_not = why_no_own_var_tmp();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  const std::string dir = table_fixtures::fresh_directory("_reap");
  const std::string table = three_row_table(dir);
  const std::string var_tmp = dir + "/var_tmp";
  const std::string user_dir = make_user_directory(var_tmp);

  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(dead, &status, 0), dead);
  const std::string dead_dir = user_dir + "/" + std::to_string(dead);
  const std::string live_dir = user_dir + "/" + std::to_string(::getpid());
  for (const std::string& d : {dead_dir, live_dir}) {
    fs::create_directories(d);
    std::ofstream(d + "/000000") << "left behind";
  }

  child_options opt;
  opt.input = "0:-1\n";
  opt.set_env["PYTHONPATH"] = python_tree;
  auto r = run_with_own_var_tmp(var_tmp, table, opt);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(split_lines(r.out).size(), 3u);
  EXPECT_FALSE(fs::exists(dead_dir)) << r.err;
  EXPECT_TRUE(fs::exists(live_dir + "/000000"));
  // The reaping is no business of the run's: nothing of it shows.
  EXPECT_EQ(r.err, "");
}

// However many dead processes' directories wait, a signal ends a run (here
// one blocked on its standard input) while they are being removed: the
// reaping does not hold it, and the rest waits for a later run.
TEST(rowcaster_temp_reaping, a_signal_during_reaping_ends_a_run_blocked_on_its_input) {
  const std::string why_not = why_no_own_var_tmp();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  const std::string table = three_row_table(table_fixtures::fresh_directory("_reap_many"));
  orvane_test::scratch_dir var_tmp(quick_scratch_base());
  const std::string user_dir = make_user_directory(var_tmp.path());
  const size_t count = 30000;
  make_dead_process_directories(user_dir, count, 2);

  signaller s(SIGTERM, [&](pid_t) { return entry_count(user_dir) < count; });
  pid_t pid = -1;
  child_options opt;
  opt.keep_stdin_open = true;
  opt.set_env["PYTHONPATH"] = python_tree;
  opt.timeout_seconds = 300;
  opt.while_running = [&](pid_t p) {
    pid = p;
    s.start(p);
  };
  auto r = run_with_own_var_tmp(var_tmp.path(), table, opt);
  expect_ended_by(r, SIGTERM, s, pid);
  EXPECT_GT(entry_count(user_dir), 0u);
}

// A signal that comes before rowcaster has its handlers in place (here one
// sent before the program even starts, held back by the process that
// starts it) ends the run as any other: by that signal, with its line.
TEST(rowcaster_signals, a_signal_before_the_handlers_are_in_place_ends_the_run_with_its_line) {
  const std::string table = three_row_table(table_fixtures::fresh_directory("_early"));
  for (const int signo : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signo));
    child_options opt;
    opt.input = "0:-1\n";
    opt.set_env["PYTHONPATH"] = python_tree;
    pid_t pid = -1;
    opt.while_running = [&pid](pid_t p) { pid = p; };
    // The signal waits, held back, in the process that then becomes rowcaster.
    auto r = run_child({ORV_PYTHON3_EXE, "-c",
                        "import os, signal, sys\n"
                        "signo = int(sys.argv[1])\n"
                        "signal.pthread_sigmask(signal.SIG_BLOCK, {signo})\n"
                        "os.kill(os.getpid(), signo)\n"
                        "os.execv(sys.argv[2], sys.argv[2:])\n",
                        std::to_string(signo), ORV_ROWCASTER, table},
                       opt);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_FALSE(r.exited) << "status " << r.exit_status << "\n" << r.err;
    EXPECT_EQ(r.term_signal, signo) << r.err;
    const std::string name = signo == SIGINT ? "SIGINT" : "SIGTERM";
    EXPECT_NE(r.err.find("rowcaster: stopped by " + name + "\n"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(temp_directory_of(pid)));
  }
}

// The first line of a /proc file of process `pid` ("" when it cannot be read).
std::string proc_line(pid_t pid, const std::string& file) {
  std::string line;
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::getline(in, line);
  return line;
}

// Whether a thread of `pid` is in the system call that begins `call`, as
// /proc shows it ("0 0x0 " is a read of standard input, "1 0x2 " a write to
// standard error).
bool in_call(pid_t pid, const std::string& call) {
  boost::system::error_code ec;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (fs::directory_iterator it(tasks, ec), end; !ec && it != end; it.increment(ec)) {
    std::string line;
    std::getline(std::ifstream(it->path().string() + "/syscall"), line);
    if (line.compare(0, call.size(), call) == 0) return true;
  }
  return false;
}

// Waits until `ready` holds; false when it did not within a minute.
bool wait_until(const std::function<bool()>& ready) {
  const auto deadline = clock_type::now() + std::chrono::seconds(60);
  while (!ready()) {
    if (clock_type::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Fills the pipe behind the FIFO `name`, so that the next write to it blocks.
void fill_fifo(const std::string& name) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("open " + name);
  // Whole pages while they fit, then single bytes into the room left.
  const std::string page(4096, 'x');
  for (const size_t size : {page.size(), size_t(1)}) {
    while (::write(fd, page.data(), size) > 0 || errno == EINTR) {
    }
  }
  ::close(fd);
}

// Once a run is ending, a second signal ends it at once, even when the end
// is held up: here its standard error is a pipe that nobody reads and that
// is full, so that the line "stopped by" cannot be written.
TEST(rowcaster_signals, a_second_signal_ends_a_run_whose_ending_is_blocked_at_once) {
  const std::string why_not = why_no_own_var_tmp();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  const std::string dir = table_fixtures::fresh_directory("_blocked_end");
  const std::string table = three_row_table(dir);
  // Nothing to reap, so that nothing but the ending writes to standard error.
  const std::string var_tmp = dir + "/var_tmp";
  fs::create_directories(var_tmp);
  const std::string stderr_fifo = dir + "/stderr";
  ASSERT_EQ(::mkfifo(stderr_fifo.c_str(), 0600), 0);
  const int reader = ::open(stderr_fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  std::thread stopper;
  clock_type::time_point second_sent_at;
  bool second_sent = false;
  child_options opt;
  opt.keep_stdin_open = true;
  opt.set_env["PYTHONPATH"] = python_tree;
  opt.timeout_seconds = 60;
  opt.while_running = [&](pid_t pid) {
    stopper = std::thread([&, pid] {
      // rowcaster waits for its range line; its standard error is full.
      if (!wait_until([&] {
            return proc_line(pid, "comm") == "rowcaster" && in_call(pid, "0 0x0 ");
          }))
        return;
      fill_fifo(stderr_fifo);
      ::kill(pid, SIGTERM);
      // The ending writes "stopped by" and waits there.
      if (!wait_until([&] { return in_call(pid, "1 0x2 "); })) return;
      second_sent_at = clock_type::now();
      ::kill(pid, SIGTERM);
      second_sent = true;
    });
  };
  auto r = run_with_own_var_tmp(var_tmp, table, opt, stderr_fifo);
  const auto ended_at = clock_type::now();
  stopper.join();
  const double seconds = std::chrono::duration<double>(ended_at - second_sent_at).count();
  ::close(reader);
  ASSERT_TRUE(second_sent);
  ASSERT_FALSE(r.timed_out);
  EXPECT_FALSE(r.exited) << "status " << r.exit_status;
  EXPECT_EQ(r.term_signal, SIGTERM);
  EXPECT_LT(seconds, ENDS_WITHIN_SECONDS);
}

}  // namespace
