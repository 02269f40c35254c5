// A test server started as a child process on a free loopback port. The
// program prints "PORT <n>" on standard output once it accepts connections;
// the server is stopped by its process id when the object goes.
#ifndef ORV_TESTS_CLOUDVAT_LOCAL_SERVER_HPP
#define ORV_TESTS_CLOUDVAT_LOCAL_SERVER_HPP

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv_test {

class local_server {
 public:
  explicit local_server(const std::vector<std::string>& argv, double start_seconds = 30) {
    int out[2];
    // O_CLOEXEC keeps the pipe out of the exec'd program. The dup2 copy onto standard output has
    // no such flag, so the output still reaches the parent.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> args;
    // execvp takes non-const pointers but only reads them, and the list must end with a null.
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      dup2(out[1], 1);
      execvp(args[0], args.data());
      // This is reached only when exec fails. _exit ends the child without running the parent's
      // copied exit handlers.
      _exit(127);
    }
    // Once the parent's write end is closed, a child that exits gives end of file. read_port then
    // fails at once instead of waiting out the deadline.
    close(out[1]);
    out_fd_ = out[0];
    port_ = read_port(start_seconds);
    if (port_ <= 0) {
      // The destructor never runs when the constructor throws, so the child must be stopped here.
      stop();
      throw std::runtime_error("test server did not start: " + argv[0] + " " +
                               (argv.size() > 1 ? argv[1] : ""));
    }
  }
  local_server(const local_server&) = delete;
  local_server& operator=(const local_server&) = delete;
  ~local_server() { stop(); }

  int port() const { return port_; }
  // The whole first line the server printed, without its newline.
  const std::string& first_line() const { return line_; }
  pid_t pid() const { return pid_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int read_port(double seconds) {
    std::string line;
    // For example, the default of 30 seconds becomes a deadline 30000 ms from now.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
    while (line.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return -1;
      pollfd p{out_fd_, POLLIN, 0};
      int ready = poll(&p, 1, int(left.count()));
      // After a signal, the loop retries with the remaining time worked out again.
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return -1;
      char c[256];
      ssize_t got = read(out_fd_, c, sizeof c);
      if (got <= 0) return -1;
      line.append(c, size_t(got));
    }
    line_ = line.substr(0, line.find('\n'));
    size_t at = line.find("PORT ");
    // Any bytes after the first newline are dropped. For "PORT 40123", stoi reads from just after
    // the five characters and gives 40123.
    return at == std::string::npos ? -1 : std::stoi(line.substr(at + 5));
  }

  void stop() {
    if (pid_ > 0) {
      // waitpid reaps the child after SIGTERM, retrying on EINTR, so no zombie is left behind.
      kill(pid_, SIGTERM);
      int status;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
    if (out_fd_ >= 0) close(out_fd_);
    out_fd_ = -1;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int port_ = -1;
  std::string line_;
};

}  // namespace orv_test

#endif
