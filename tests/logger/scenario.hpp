#ifndef TESTS_LOGGER_SCENARIO_HPP
#define TESTS_LOGGER_SCENARIO_HPP

// Process-wide state (back-trace counters, the log file at exit) is tested
// in fresh processes: this test program started again on one disabled test,
// inside a directory of its own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace scenario_detail {

// Scenario directories and output files are removed when the test program
// ends.
struct scenario_paths : testing::Environment {
  std::vector<std::string> paths;
  void TearDown() override {
    for (const auto& p : paths) {
      if (std::system(("rm -rf " + p).c_str()) != 0) ADD_FAILURE() << "cannot remove " << p;
    }
  }
};

inline scenario_paths* const cleanup =
    static_cast<scenario_paths*>(testing::AddGlobalTestEnvironment(new scenario_paths));

}  // namespace scenario_detail

// What a scenario process left: its directory and what it wrote to
// standard error.
struct scenario_result {
  std::string dir;
  std::string err;
};

inline std::string scenario_file_text(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the disabled test <suite>.DISABLED_<name> in a new process whose
// working directory is a fresh directory, and checks that it ran that one
// test and passed: the test framework also exits with 0 when its filter
// matches nothing.
inline scenario_result run_scenario(const std::string& suite, const std::string& name) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  EXPECT_GT(n, 0);
  exe[n > 0 ? n : 0] = '\0';
  const std::string dir = "scn_" + name + "_" + std::to_string(getpid());
  EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
  EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
  scenario_detail::cleanup->paths.push_back(dir);
  // The process's own output lies beside its directory, out of its way.
  const std::string out_file = dir + ".out", err_file = dir + ".err";
  scenario_detail::cleanup->paths.push_back(out_file);
  scenario_detail::cleanup->paths.push_back(err_file);
  const std::string test = suite + ".DISABLED_" + name;
  pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(5);
    if (chdir(dir.c_str()) != 0) _exit(3);
    const std::string filter = "--gtest_filter=" + test;
    execl(exe, exe, filter.c_str(), "--gtest_also_run_disabled_tests", "--gtest_color=no",
          static_cast<char*>(nullptr));
    _exit(4);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "scenario " << name;
  const std::string out = scenario_file_text(out_file);
  EXPECT_NE(out.find("[       OK ] " + test + " ("), std::string::npos) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test.\n"), std::string::npos) << out;
  return {dir, scenario_file_text(err_file)};
}

#endif
