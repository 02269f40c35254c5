// Runs a program as a child process with given standard input and collects
// its standard output, standard error and termination cause. Used by the
// end-to-end tests, which drive real processes (rowcaster, python2.7, python3).
#ifndef ORV_TESTS_CHILD_PROCESS_HPP
#define ORV_TESTS_CHILD_PROCESS_HPP

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv_test {

struct child_result {
  bool exited = false;      // ended through exit or a return from main
  int exit_status = -1;     // valid when exited
  int term_signal = 0;      // the signal that ended it, when not exited
  bool core_dumped = false;
  bool timed_out = false;   // killed after child_options::timeout_seconds
  std::string out;
  std::string err;
};

struct child_options {
  std::string input;                           // written to standard input, then closed
  std::map<std::string, std::string> set_env;  // added to (or replacing in) the environment
  std::vector<std::string> unset_env;
  std::string working_dir;                     // empty: inherit
  // Keeps standard input open (after writing `input`) until the child ends,
  // so a child that reads it blocks instead of seeing its end.
  bool keep_stdin_open = false;
  // Called with the child's pid once it is started, before any input is written.
  std::function<void(pid_t)> while_running;
  // The child is killed when it has not closed its output by then.
  double timeout_seconds = 120;
};

inline void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// argv[0] is looked up on the PATH when it holds no slash.
inline child_result run_child(const std::vector<std::string>& argv, const child_options& opt = {}) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  // Build everything the child needs before fork: only async-signal-safe calls after it.
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    std::string key = kv.substr(0, kv.find('='));
    bool drop = opt.set_env.count(key) > 0;
    for (auto& u : opt.unset_env) drop = drop || u == key;
    if (!drop) env_store.push_back(kv);
  }
  for (auto& kv : opt.set_env) env_store.push_back(kv.first + "=" + kv.second);
  std::vector<char*> envp, args;
  for (auto& s : env_store) envp.push_back(const_cast<char*>(s.c_str()));
  envp.push_back(nullptr);
  for (auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (!opt.working_dir.empty() && chdir(opt.working_dir.c_str()) != 0) _exit(126);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  set_nonblocking(in_pipe[1]);
  set_nonblocking(out_pipe[0]);
  set_nonblocking(err_pipe[0]);

  child_result r;
  if (opt.while_running) opt.while_running(pid);
  size_t written = 0;
  int in_fd = in_pipe[1];
  int held_stdin = -1;  // write end kept open without polling it
  if (opt.input.empty()) {
    if (opt.keep_stdin_open) held_stdin = in_fd; else close(in_fd);
    in_fd = -1;
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(int64_t(opt.timeout_seconds * 1000));
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  // A child that exits without reading its input must not kill us with SIGPIPE.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  char buf[65536];
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      r.timed_out = true;
      break;
    }
    int ready = poll(fds, n, int(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, opt.input.data() + written, opt.input.size() - written);
        if (w > 0) written += size_t(w);
        if (w < 0 && errno != EAGAIN) written = opt.input.size();
        if (written == opt.input.size()) {
          if (opt.keep_stdin_open) held_stdin = in_fd; else close(in_fd);
          in_fd = -1;
        }
      } else {
        int& fd = fds[i].fd == out_fd ? out_fd : err_fd;
        std::string& dst = fds[i].fd == out_fd ? r.out : r.err;
        ssize_t got = read(fd, buf, sizeof buf);
        if (got > 0) {
          dst.append(buf, size_t(got));
        } else if (got == 0 || errno != EAGAIN) {
          close(fd);
          fd = -1;
        }
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
  sigaction(SIGPIPE, &old, nullptr);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (held_stdin >= 0) close(held_stdin);
  if (WIFEXITED(status)) {
    r.exited = true;
    r.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.term_signal = WTERMSIG(status);
    r.core_dumped = WCOREDUMP(status);
  }
  return r;
}

// Splits text into lines without their newlines; a last line without a
// newline is returned too.
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

}  // namespace orv_test

#endif
