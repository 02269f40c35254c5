// A test server run as a child process: started with its output in a log
// file, ready once the log shows "<marker><port>", stopped by its process id
// (SIGTERM, then SIGKILL). It never outlives the test process: it gets
// SIGTERM when the thread that started it ends (PR_SET_PDEATHSIG).
//
//   orv_test::server_process server;
//   int port = server.start({"python3", "server.py"}, dir + "/log", "PORT ");
//   ...
//   server.stop();  // or its destructor
#ifndef ORV_TESTS_COMMON_SERVER_PROCESS_HPP
#define ORV_TESTS_COMMON_SERVER_PROCESS_HPP

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orv_test {

// A fresh directory under TMPDIR (or /tmp).
inline std::string make_temp_dir(const std::string& stem) {
  const char* t = ::getenv("TMPDIR");
  std::string pattern = std::string(t && *t ? t : "/tmp") + "/" + stem + "_XXXXXX";
  if (!::mkdtemp(&pattern[0])) throw std::runtime_error("cannot make a temporary directory");
  return pattern;
}

inline void remove_tree(const std::string& dir) {
  std::string rm = "rm -rf '" + dir + "'";
  if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", dir.c_str());
}

inline std::string read_text_file(const std::string& name) {
  std::ifstream in(name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class server_process {
 public:
  server_process() = default;
  ~server_process() { stop(); }
  server_process(const server_process&) = delete;
  server_process& operator=(const server_process&) = delete;

  // Starts argv (argv[0] a path or a name on the PATH) and returns the port
  // that follows `marker` in its output; throws std::runtime_error with the
  // output when it ends or does not get ready within a minute.
  int start(const std::vector<std::string>& argv, const std::string& log_file,
            const std::string& marker) {
    log_file_ = log_file;
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int log_fd = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log_fd < 0) throw std::runtime_error("cannot open " + log_file);
    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(1);
      ::dup2(log_fd, 1);
      ::dup2(log_fd, 2);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(log_fd);
    if (pid_ < 0) throw std::runtime_error("fork failed");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string text = log();
      size_t at = text.find(marker);
      if (at != std::string::npos && text.find('\n', at) != std::string::npos)
        return std::atoi(text.c_str() + at + marker.size());
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error(argv[0] + " ended at start:\n" + text);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string text = log();
    stop();
    throw std::runtime_error(argv[0] + " did not get ready within 60 s:\n" + text);
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 250 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

  pid_t pid() const { return pid_; }
  std::string log() const { return read_text_file(log_file_); }

 private:
  std::string log_file_;
  pid_t pid_ = -1;
};

}  // namespace orv_test

#endif
