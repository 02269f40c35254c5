/*
 * Tests the registry of named configuration variables. Each variable registered in this program is
 * reached by its name with the ORVANE_ prefix. The tests cover the result codes and log lines of
 * set_global, what get_global and list_globals return, and how initialize_globals_from_environment
 * reads values from the environment. The tests share these variables and run in the order they are
 * written. For example, EnvironmentRoutine first resets the values that SetGlobalResultCodes
 * changed.
 */
#include <globals/globals.hpp>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <logger/logger.hpp>

namespace orvane {
// Variables of this test program, registered like any library's.
int64_t TEST_INT = 10;
double TEST_DOUBLE = 1.5;
std::string TEST_STRING = "default";
int64_t TEST_CHECKED = 4;
std::string TEST_FIXED = "fixed";
int64_t TEST_TWICE_A = 1;
int64_t TEST_TWICE_B = 2;
std::string TEST_STRING_THROWS = "s";

// The last argument marks the variable as changeable at run time; TEST_FIXED below passes false
// and set_global refuses it.
REGISTER_GLOBAL(int64_t, TEST_INT, true);
REGISTER_GLOBAL(double, TEST_DOUBLE, true);
REGISTER_GLOBAL(std::string, TEST_STRING, true);
// The check lets only even values through, so 3 is refused and 4 and 6 are taken.
REGISTER_GLOBAL_WITH_CHECKS(int64_t, TEST_CHECKED, true, [](int64_t v) { return v % 2 == 0; });
REGISTER_GLOBAL(std::string, TEST_FIXED, false);
// The check throws std::string for "boom", and the throw reaches the caller of set_global and of
// the environment routine.
REGISTER_GLOBAL_WITH_CHECKS(std::string, TEST_STRING_THROWS, true, [](std::string v) -> bool {
  if (v == "boom") throw std::string("check exploded");
  return true;
});
// The same name twice: the later registration wins for get and set.
static globals::register_global<int64_t> first_twice("ORVANE_TEST_TWICE", &TEST_TWICE_A, true);
static globals::register_global<int64_t> second_twice("ORVANE_TEST_TWICE", &TEST_TWICE_B, true);
}  // namespace orvane

using namespace orvane;
using namespace orvane::globals;

namespace {

// Collects the text of log lines of one level while alive.
class log_capture {
 public:
  // Sends lines of the given level to this object, and lowers the logger's threshold to that level
  // if it is below the current one, so those lines are emitted at all.
  explicit log_capture(int level) : level_(level), old_threshold_(global_logger().get_log_level()) {
    global_logger().set_observer(level, [this](int, const char* text, size_t n) {
      std::lock_guard<std::mutex> g(lock_);
      lines_.emplace_back(text, n);
    });
    global_logger().set_observer_flag(level, true);
    // The old threshold is kept so that the destructor can restore it.
    if (level < old_threshold_) global_logger().set_log_level(level);
  }
  // Turns the observer off before the object goes away; the threshold goes back to what it was.
  ~log_capture() {
    global_logger().set_observer_flag(level_, false);
    global_logger().set_log_level(old_threshold_);
  }
  // Returns a copy taken under the lock, since the observer may append lines while they are read.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> g(lock_);
    return lines_;
  }
  bool contains(const std::string& s) {
    for (const auto& l : lines()) {
      if (l.find(s) != std::string::npos) return true;
    }
    return false;
  }

 private:
  int level_;
  int old_threshold_;
  std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace

// The cases show the result codes: 0 set, 1 no such name, 2 not changeable at run time, 3 value
// refused. A value is refused for a wrong kind, NaN, an integer out of range, or a failed check.
TEST(Globals, SetGlobalResultCodes) {
  struct Case {
    std::string name;
    flexible_type value;
    int result;
  };
  const std::vector<Case> cases = {
      {"ORVANE_TEST_INT", 2.9, 0},
      {"ORVANE_TEST_INT", "5", 3},
      {"ORVANE_TEST_INT", FLEX_UNDEFINED, 3},
      {"ORVANE_TEST_INT", std::nan(""), 3},
      {"ORVANE_TEST_INT", 1e300, 3},
      {"ORVANE_TEST_INT", flex_date_time(5), 3},
      {"ORVANE_GLOBALS_MAIN_PROCESS_PATH", "/x", 2},
      {"ORVANE_NO_SUCH_THING", 1, 1},
      {"ORVANE_TEST_CHECKED", 3, 3},
      {"ORVANE_TEST_STRING", 5, 3},
      {"ORVANE_TEST_DOUBLE", "1", 3},
  };
  // The first row sets ORVANE_TEST_INT by truncating 2.9 to 2; the rows after it are all refused
  // and leave the value at 2.
  for (const Case& c : cases) EXPECT_EQ(set_global(c.name, c.value), c.result) << c.name << " " << c.value;
  EXPECT_EQ(TEST_INT, 2);
  EXPECT_EQ(TEST_CHECKED, 4);
  // The path is still empty because EnvironmentRoutine, which sets it, runs later.
  EXPECT_EQ(GLOBALS_MAIN_PROCESS_PATH, "");

  // Truncation goes toward zero: -2.9 becomes -2.
  EXPECT_EQ(set_global("ORVANE_TEST_INT", -2.9), 0);
  EXPECT_EQ(TEST_INT, -2);
  EXPECT_EQ(set_global("ORVANE_TEST_DOUBLE", 3), 0);
  EXPECT_EQ(TEST_DOUBLE, 3.0);
  // An integer given to a double variable is stored as a double, and reads back as FLOAT.
  EXPECT_EQ(get_global("ORVANE_TEST_DOUBLE").get_type(), flex_type_enum::FLOAT);
  EXPECT_EQ(set_global("ORVANE_TEST_CHECKED", 6.7), 0);  // the check sees the truncated 6
  EXPECT_EQ(TEST_CHECKED, 6);
  EXPECT_EQ(set_global("ORVANE_TEST_STRING", "changed"), 0);
  EXPECT_EQ(TEST_STRING, "changed");
  // The variable keeps its old value when its check throws.
  EXPECT_THROW(set_global("ORVANE_TEST_STRING_THROWS", "boom"), std::string);
  EXPECT_EQ(TEST_STRING_THROWS, "s");
}

// Each refusal logs the name, the value as printed (a list prints as [1,2]) and the reason.
TEST(Globals, SetGlobalLogsItsRefusals) {
  log_capture capture(LOG_INFO);
  set_global("ORVANE_NO_SUCH_THING", flex_list{1, 2});
  set_global("ORVANE_TEST_FIXED", "x");
  set_global("ORVANE_TEST_INT", "x");
  EXPECT_TRUE(capture.contains(
      "Unable to change value of ORVANE_NO_SUCH_THING to [1,2]. No such configuration variable."));
  EXPECT_TRUE(
      capture.contains("Unable to change value of ORVANE_TEST_FIXED to x. Variable is not runtime modifiable."));
  EXPECT_TRUE(capture.contains("Unable to change value of ORVANE_TEST_INT to x. Invalid value."));
}

// An unknown name gives an undefined value and not an error.
TEST(Globals, GetAndList) {
  EXPECT_EQ(get_global("ORVANE_NOT_REGISTERED").get_type(), flex_type_enum::UNDEFINED);
  flexible_type fixed = get_global("ORVANE_TEST_FIXED");
  ASSERT_EQ(fixed.get_type(), flex_type_enum::STRING);
  EXPECT_EQ(fixed.get<flex_string>(), "fixed");

  // Both lists together hold every registration, so the two names registered twice appear twice.
  auto modifiable = list_globals(true);
  auto fixed_list = list_globals(false);
  EXPECT_EQ(modifiable.size() + fixed_list.size(), get_global_registry().size());
  auto position = [](const std::vector<std::pair<std::string, flexible_type>>& l, const std::string& n) {
    for (size_t i = 0; i < l.size(); ++i) {
      if (l[i].first == n) return static_cast<long>(i);
    }
    return -1L;
  };
  // Lists follow registration order: the binary is listed before the path, and TEST_INT before
  // TEST_DOUBLE.
  EXPECT_GE(position(fixed_list, "ORVANE_GLOBALS_MAIN_PROCESS_BINARY"), 0);
  EXPECT_LT(position(fixed_list, "ORVANE_GLOBALS_MAIN_PROCESS_BINARY"),
            position(fixed_list, "ORVANE_GLOBALS_MAIN_PROCESS_PATH"));
  EXPECT_LT(position(modifiable, "ORVANE_TEST_INT"), position(modifiable, "ORVANE_TEST_DOUBLE"));
  EXPECT_EQ(position(modifiable, "ORVANE_TEST_FIXED"), -1);
  // Both registrations of a name are listed.
  int twice = 0;
  for (const auto& e : modifiable) twice += e.first == "ORVANE_TEST_TWICE";
  EXPECT_EQ(twice, 2);
}

// Reading and writing a name registered twice both go to the later variable, TEST_TWICE_B;
// TEST_TWICE_A keeps 1.
TEST(Globals, LaterRegistrationOfANameWins) {
  EXPECT_EQ(get_global("ORVANE_TEST_TWICE").get<flex_int>(), 2);
  EXPECT_EQ(set_global("ORVANE_TEST_TWICE", 9), 0);
  EXPECT_EQ(TEST_TWICE_B, 9);
  EXPECT_EQ(TEST_TWICE_A, 1);
}

// Resets the values that earlier tests changed, so the checks below see only what the environment
// sets.
TEST(Globals, EnvironmentRoutine) {
  TEST_INT = 10;
  TEST_DOUBLE = 1.5;
  TEST_CHECKED = 4;
  // The environment's text is read loosely: "12abc" gives 12, and "  2.25xyz" skips the leading
  // spaces and gives 2.25.
  setenv("ORVANE_TEST_INT", "12abc", 1);
  setenv("ORVANE_TEST_DOUBLE", "  2.25xyz", 1);
  setenv("ORVANE_TEST_CHECKED", "7", 1);  // refused by the check
  setenv("ORVANE_TEST_FIXED", "from env", 1);  // the environment may set any variable
  // The routine sets the process path from its argument, so this environment value has no effect.
  setenv("ORVANE_GLOBALS_MAIN_PROCESS_PATH", "/ignored", 1);
  setenv("ORVANE_TEST_TWICE", "abc", 1);
  {
    log_capture capture(LOG_NOTICE);
    initialize_globals_from_environment("bin/tool");
    EXPECT_TRUE(capture.contains("Setting configuration variable ORVANE_TEST_INT to 12abc"));
    EXPECT_TRUE(capture.contains("Cannot set configuration variable ORVANE_TEST_CHECKED to 7"));
    EXPECT_TRUE(capture.contains("Cannot set configuration variable ORVANE_TEST_TWICE to abc"));
  }
  // TEST_CHECKED keeps 4 because the check refused 7, and the TEST_TWICE text abc was refused
  // without touching TEST_TWICE_A.
  EXPECT_EQ(TEST_INT, 12);
  EXPECT_EQ(TEST_DOUBLE, 2.25);
  EXPECT_EQ(TEST_CHECKED, 4);
  EXPECT_EQ(TEST_FIXED, "from env");
  EXPECT_EQ(TEST_TWICE_A, 1);

  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  // A relative binary path is made absolute against the working directory; the process path is its
  // directory.
  EXPECT_EQ(GLOBALS_MAIN_PROCESS_BINARY, std::string(cwd) + "/bin/tool");
  EXPECT_EQ(GLOBALS_MAIN_PROCESS_PATH, std::string(cwd) + "/bin");
  // An absolute path is kept as given, and its directory /opt/app becomes the process path.
  initialize_globals_from_environment("/opt/app/tool");
  EXPECT_EQ(GLOBALS_MAIN_PROCESS_BINARY, "/opt/app/tool");
  EXPECT_EQ(GLOBALS_MAIN_PROCESS_PATH, "/opt/app");

  // A string check that throws ends the routine with its error.
  setenv("ORVANE_TEST_STRING_THROWS", "boom", 1);
  // The check's std::string leaves the routine, which ends there.
  EXPECT_THROW(initialize_globals_from_environment("x"), std::string);
  // Clears the variables so that later runs in this process see a plain environment.
  for (const char* n : {"ORVANE_TEST_INT", "ORVANE_TEST_DOUBLE", "ORVANE_TEST_CHECKED", "ORVANE_TEST_FIXED",
                        "ORVANE_GLOBALS_MAIN_PROCESS_PATH", "ORVANE_TEST_TWICE", "ORVANE_TEST_STRING_THROWS"}) {
    unsetenv(n);
  }
}
