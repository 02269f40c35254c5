#ifndef ORVANE_TESTS_GRIDEL_TABLES_TEST_CHILD_PROCESS_HPP
#define ORVANE_TESTS_GRIDEL_TABLES_TEST_CHILD_PROCESS_HPP

// This test program started again in a child process on one of its disabled
// tests, which acts on an order passed in an environment variable and talks
// to the parent through two pipes: it writes one-byte reports, and reads
// one-byte signals to go on.
//
//   test_child child("Suite.DISABLED_Act", "ORV_ACT_ORDER", {"a", "b"}, log, 2);
//   child.next_report();          // in the child: child_order("ORV_ACT_ORDER")
//   child.send('g');              //   gives {"a", "b", "<report fd>", "<go fd>"}

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace table_tests {

// In the child: the lines of its order, then the report and go descriptors
// (empty when the variable is not set).
inline std::vector<std::string> child_order(const char* variable) {
  std::vector<std::string> parts;
  const char* order = std::getenv(variable);
  if (order == nullptr) return parts;
  std::string rest = order;
  for (size_t at; (at = rest.find('\n')) != std::string::npos; rest.erase(0, at + 1)) {
    parts.push_back(rest.substr(0, at));
  }
  parts.push_back(rest);
  return parts;
}

class test_child {
 public:
  // Starts the disabled test `test` with `variable` set to the lines of
  // `order` and the two descriptors, its thread pool at `threads`, and its
  // standard output and error appended to `log`.
  test_child(const std::string& test, const char* variable, const std::vector<std::string>& order,
             const std::string& log, int threads) {
    int report[2], go[2];
    if (::pipe(report) != 0 || ::pipe(go) != 0) throw std::runtime_error("pipe failed");
    // The child inherits only its own ends.
    ::fcntl(report[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(go[1], F_SETFD, FD_CLOEXEC);
    report_fd_ = report[0];
    go_fd_ = go[1];
    // Everything the child needs is made before the fork: only
    // async-signal-safe calls run between fork and exec.
    std::vector<std::string> args = {self_executable(), "--gtest_filter=" + test,
                                     "--gtest_also_run_disabled_tests"};
    std::string lines;
    for (const std::string& line : order) lines += line + "\n";
    std::vector<std::string> env = {
        std::string(variable) + "=" + lines + std::to_string(report[1]) + "\n" +
            std::to_string(go[0]),
        "OMP_NUM_THREADS=" + std::to_string(threads)};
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
  ~test_child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    ::close(report_fd_);
    ::close(go_fd_);
  }
  test_child(const test_child&) = delete;
  test_child& operator=(const test_child&) = delete;

  // The child's next report; 0 when it ended first (or stayed silent for a
  // minute, which only a broken child does).
  char next_report() {
    pollfd p{report_fd_, POLLIN, 0};
    char c = 0;
    if (::poll(&p, 1, 60000) != 1 || ::read(report_fd_, &c, 1) != 1) return 0;
    return c;
  }
  bool send(char c) { return ::write(go_fd_, &c, 1) == 1; }
  void kill() { ::kill(pid_, SIGKILL); }
  // The wait status.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  static std::string self_executable() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
  }

  pid_t pid_ = -1;
  int report_fd_ = -1;
  int go_fd_ = -1;
};

}  // namespace table_tests

#endif
