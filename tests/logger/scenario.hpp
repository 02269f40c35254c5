#ifndef TESTS_LOGGER_SCENARIO_HPP
#define TESTS_LOGGER_SCENARIO_HPP

// Process-wide state (back-trace counters, the log file at exit) is tested
// in fresh processes: this test program started again on one disabled test,
// inside a directory of its own.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace scenario_detail {

// Scenario directories are removed when the test program ends.
struct scenario_dirs : testing::Environment {
  std::vector<std::string> dirs;
  void TearDown() override {
    for (const auto& d : dirs) {
      if (std::system(("rm -rf " + d).c_str()) != 0) ADD_FAILURE() << "cannot remove " << d;
    }
  }
};

inline scenario_dirs* const cleanup =
    static_cast<scenario_dirs*>(testing::AddGlobalTestEnvironment(new scenario_dirs));

}  // namespace scenario_detail

// Runs the disabled test <suite>.DISABLED_<name> in a new process whose
// working directory is a fresh directory; checks that it passed and returns
// the directory.
inline std::string run_scenario(const std::string& suite, const std::string& name) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  EXPECT_GT(n, 0);
  exe[n > 0 ? n : 0] = '\0';
  const std::string dir = "scn_" + name + "_" + std::to_string(getpid());
  EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
  EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
  scenario_detail::cleanup->dirs.push_back(dir);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(3);
    const std::string filter = "--gtest_filter=" + suite + ".DISABLED_" + name;
    execl(exe, exe, filter.c_str(), "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
    _exit(4);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "scenario " << name;
  return dir;
}

#endif
