// What a run of rowcaster on a location leaves where others can see it: its
// argument list in the process list while it waits for its range, and the
// system calls it makes, traced with strace.
#ifndef ORV_TESTS_ROWCASTER_NAME_TRACES_HPP
#define ORV_TESTS_ROWCASTER_NAME_TRACES_HPP

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "rowcaster/rowcaster_harness.hpp"

namespace orv_test {

inline std::string read_cmdline(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The calls of the class `calls` (an strace -e trace= set, such as "%file"
// or "connect") of a run of rowcaster on `location` with the range line
// "0:-1", without the program's own start (whose arguments hold the
// location as given).
inline std::string traced_calls(const std::string& location, const std::string& calls,
                                child_options opt = {}) {
  const std::string trace = table_fixtures::fresh_directory("_trace") + "/calls.txt";
  opt.input = "0:-1\n";
  opt.set_env["PYTHONPATH"] = python_tree;
  auto r = run_child({"strace", "-f", "-qq", "-s", "100000", "-e", "trace=" + calls, "-o", trace,
                      ORV_ROWCASTER, location},
                     opt);
  EXPECT_TRUE(r.exited) << r.err;
  std::ifstream in(trace);
  EXPECT_TRUE(in.good()) << "strace wrote no trace: " << r.err;
  std::string traced, line;
  while (std::getline(in, line)) {
    if (line.find("execve(") == std::string::npos) traced += line + "\n";
  }
  return traced;
}

// The paths of every file call of a run of rowcaster on `location`.
inline std::string traced_file_calls(const std::string& location) {
  const std::string calls = traced_calls(location, "%file");
  EXPECT_NE(calls.find("openat("), std::string::npos) << calls;
  return calls;
}

// The argument list of a running rowcaster once it has hidden the location.
inline std::string hidden_argument_list(const std::string& location) {
  std::string seen;
  child_options opt;
  opt.timeout_seconds = 30;
  opt.set_env["PYTHONPATH"] = python_tree;
  // Standard input stays open until the check is done: rowcaster waits for
  // its range line, long after it has hidden the credentials.
  opt.while_running = [&](pid_t pid) {
    for (int i = 0; i < 500; ++i) {
      seen = read_cmdline(pid);
      if (seen.find(ORV_ROWCASTER) != std::string::npos && seen.find(location) == std::string::npos)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  run_child({ORV_ROWCASTER, location}, opt);
  return seen;
}

}  // namespace orv_test

#endif
