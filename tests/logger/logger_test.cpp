/*
 * Tests the global logger's line assembly and output. Text is collected per thread, and a line
 * ends at std::endl or at a C-string text that ends in a newline. A stream line is written with a
 * header of time stamp, level name, function and line, in the level's colour and followed by a
 * reset. Other tests cover the printf and buffer forms, the fatal level's back trace and throw,
 * the log file, observers, thread silences, rate limiting, several threads and flushing at exit.
 * The logger is shared by every test in the process, so tests that change the threshold, log file
 * or observers restore them before they end.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <logger/logger.hpp>
#include <logger/thread_log_silence.hpp>

#include "log_capture.hpp"
#include "scenario.hpp"

namespace {

// The ERROR level's colour and the reset that ends every console line.
const std::string red = "\x1b[1;31m";
const std::string reset = "\x1b[0m";

// Counts calls to expensive, showing whether a suppressed line evaluated its operands.
int expensive_calls = 0;
std::string expensive() {
  ++expensive_calls;
  return "expensive";
}

// Returns the whole file as bytes, or an empty string when it cannot be opened.
std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// At the threshold these tests run with, LOG_INFO is suppressed, and LOG_STREAM skips the whole
// insertion chain, so expensive() never runs.
TEST(Logger, SuppressedLineEvaluatesNothingAndWritesNothing) {
  stderr_capture cap;
  expensive_calls = 0;
  LOG_STREAM(LOG_INFO) << expensive() << std::endl;
  EXPECT_EQ(expensive_calls, 0);
  EXPECT_EQ(cap.text(), "");
}

// The regex expects the colour, the seconds, the level name padded to ten characters, the function
// TestBody and the recorded line, then the text, the reset and the newline.
TEST(Logger, ErrorLineHasHeaderColourAndReset) {
  stderr_capture cap;
  const int line = __LINE__ + 1;
  LOG_STREAM(LOG_ERROR) << "hello " << 42 << std::endl;
  const std::string out = cap.text();
  const std::regex expected("\\x1b\\[1;31m(\\d+) : ERROR:    \\(TestBody:" + std::to_string(line) +
                            "\\): hello 42\\x1b\\[0m\\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(out, m, expected)) << out;
  // The header carries the full 64-bit seconds since 1970.
  const long long stamp = std::stoll(m[1]);
  // Allows five seconds of difference for a slow run.
  EXPECT_NEAR(static_cast<double>(stamp), static_cast<double>(std::time(nullptr)), 5.0);
}

struct level_case {
  int level;
  std::string name;
  std::string colour;
};

// Every level's name is ten characters long; LOG_ALL shares DEBUG's name and LOG_NOTICE shares
// INFO's, and only some levels are coloured. The threshold is lowered to LOG_ALL so that each line
// is written.
TEST(Logger, LevelNamesAndColours) {
  const std::vector<level_case> cases = {
      {LOG_ALL, "DEBUG:    ", ""},          {LOG_DEBUG, "DEBUG:    ", "\x1b[1;33m"},
      {LOG_INFO, "INFO:     ", ""},         {LOG_NOTICE, "INFO:     ", "\x1b[1;32m"},
      {LOG_PROGRESS, "PROGRESS: ", ""},     {LOG_WARNING, "WARNING:  ", "\x1b[1;35m"},
      {LOG_ERROR, "ERROR:    ", "\x1b[1;31m"}};
  threshold_guard guard(LOG_ALL);
  for (const auto& c : cases) {
    EXPECT_EQ(orvane::logger_detail::messages[c.level], c.name);
    EXPECT_EQ(c.name.size(), 10u);
    stderr_capture cap;
    // Calls the logger directly with a fixed function name and line, so the expected body is known
    // exactly.
    global_logger().start_stream(c.level, __FILE__, "fn", 7, true) << "x" << std::endl;
    const std::string out = cap.text();
    const std::string body = " : " + c.name + "(fn:7): x";
    ASSERT_EQ(out.compare(0, c.colour.size(), c.colour), 0) << "level " << c.level;
    // An uncoloured level starts with the time stamp itself.
    if (c.colour.empty()) {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(out[0]))) << out;
    }
    // The reset comes before the line end, for coloured levels and the others.
    const std::string tail = body + reset + "\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << c.level;
  }
  EXPECT_EQ(std::string(orvane::logger_detail::messages[LOG_FATAL]), "FATAL:    ");
}

// A C-string text ending in a newline ends the line, so the second text starts a new line of the
// same level: it keeps the colour but gets no header.
TEST(Logger, TwoNewlineTextsGiveTwoLinesOnlyFirstWithHeader) {
  stderr_capture cap;
  global_logger().start_stream(LOG_ERROR, __FILE__, "fn", 1, true) << "one\n" << "two\n";
  const std::string out = cap.text();
  EXPECT_THAT(out, testing::MatchesRegex(".*[0-9]+ : ERROR:    \\(fn:1\\): one\x1b\\[0m\n.*"));
  EXPECT_THAT(out, testing::EndsWith(red + "two" + reset + "\n"));
}

// A line with no line end stays pending until the next start_stream on this thread writes it
// first, so the first capture sees nothing.
TEST(Logger, PendingTextIsEmittedByTheNextStart) {
  stderr_capture cap;
  global_logger().start_stream(LOG_WARNING, __FILE__, "fn", 1, true) << "unfinished";
  EXPECT_EQ(cap.text(), "");
  stderr_capture cap2;
  global_logger().start_stream(LOG_WARNING, __FILE__, "fn", 2, true) << "next" << std::endl;
  const std::string out = cap2.text();
  EXPECT_THAT(out, testing::HasSubstr("(fn:1): unfinished" + reset + "\n"));
  EXPECT_THAT(out, testing::HasSubstr("(fn:2): next" + reset + "\n"));
  EXPECT_LT(out.find("unfinished"), out.find("next"));
}

// A std::string ending in a newline does not end the line the way a C string does; the newline
// stays in the text, and the next std::endl writes it, putting the newline before the reset.
TEST(Logger, StringWithNewlineDoesNotEmit) {
  stderr_capture cap;
  global_logger().start_stream(LOG_ERROR, __FILE__, "fn", 1, true) << std::string("a\n");
  EXPECT_EQ(cap.text(), "");
  stderr_capture cap2;
  // std::endl sent straight to the logger ends the pending line.
  global_logger() << std::endl;
  EXPECT_THAT(cap2.text(), testing::HasSubstr("(fn:1): a\n" + reset + "\n"));
}

// Manipulators other than std::endl change nothing, on this line or later
// ones: a header's seconds and line number stay decimal.
TEST(Logger, OtherManipulatorsAreIgnored) {
  stderr_capture cap;
  global_logger().start_stream(LOG_ERROR, __FILE__, "fn", 31, true)
      << std::hex << 255 << std::uppercase << std::showbase << " " << std::setw(6)
      << std::setfill('*') << 255 << std::setprecision(2) << " " << 1.2345 << std::flush
      << std::endl;
  global_logger().start_stream(LOG_ERROR, __FILE__, "fn", 31, true) << 255 << std::endl;
  const std::regex expected(
      "\\x1b\\[1;31m\\d+ : ERROR:    \\(fn:31\\): 255 255 1.2345\\x1b\\[0m\\n"
      "\\x1b\\[1;31m\\d+ : ERROR:    \\(fn:31\\): 255\\x1b\\[0m\\n");
  const std::string text = cap.text();
  // 1.2345 also keeps all its digits although setprecision(2) was given.
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

// A null C string adds nothing, and the line goes on.
TEST(Logger, NullTextIsIgnored) {
  stderr_capture cap;
  const char* nothing = nullptr;
  global_logger().start_stream(LOG_ERROR, __FILE__, "fn", 1, true) << nothing << "ok" << std::endl;
  EXPECT_THAT(cap.text(), testing::HasSubstr("(fn:1): ok" + reset + "\n"));
}

// Neither an inactive line nor a suppressed level writes anything, even when a newline text and
// std::endl follow.
TEST(Logger, InactiveLineEmitsNothing) {
  stderr_capture cap;
  global_logger().start_stream(LOG_ERROR, __FILE__, "fn", 1, false) << "hidden" << std::endl;
  global_logger().start_stream(LOG_INFO, __FILE__, "fn", 1, true) << "hidden\n" << std::endl;
  EXPECT_EQ(cap.text(), "");
}

// std::endl on a fatal line writes it, writes backtrace.0 in the working directory and throws a
// fixed C string; the old file is removed first so the check reads this trace.
TEST(Logger, FatalLineEndedByEndlWritesBackTraceAndThrows) {
  stderr_capture cap;
  std::remove("backtrace.0");
  try {
    global_logger().start_stream(LOG_FATAL, __FILE__, "fn", 1, true) << "dying" << std::endl;
    FAIL() << "no throw";
  } catch (const char* text) {
    EXPECT_STREQ(text, "LOG_FATAL encountered");
  }
  EXPECT_THAT(cap.text(), testing::HasSubstr("FATAL:    (fn:1): dying" + reset + "\n"));
  EXPECT_THAT(read_file("backtrace.0"), testing::HasSubstr("Pointers\n------------\n"));
}

// Ending a fatal line with a newline text only writes it and does not throw.
TEST(Logger, FatalLineEndedByNewlineTextOnlyWrites) {
  stderr_capture cap;
  EXPECT_NO_THROW(global_logger().start_stream(LOG_FATAL, __FILE__, "fn", 1, true) << "dying\n");
  EXPECT_THAT(cap.text(), testing::HasSubstr("FATAL:    (fn:1): dying" + reset + "\n"));
  // The next line of this thread starts cleanly.
  stderr_capture cap2;
  EXPECT_NO_THROW(global_logger().start_stream(LOG_ERROR, __FILE__, "fn", 2, true) << "after\n");
  EXPECT_THAT(cap2.text(), testing::HasSubstr("(fn:2): after" + reset + "\n"));
}

// The printf form has no time stamp and is cut so that header, text and final newline total 1023
// bytes; stripping the colour, the reset and the newline and then adding the newline back leaves
// exactly that.
TEST(Logger, PrintfFormIsCutAt1023Bytes) {
  stderr_capture cap;
  const std::string big(2000, 'x');
  global_logger()._log(LOG_ERROR, __FILE__, "fn", 9, "%s", big.c_str());
  std::string out = cap.text();
  ASSERT_EQ(out.compare(0, red.size(), red), 0);
  ASSERT_THAT(out, testing::EndsWith(reset + "\n"));
  out = out.substr(red.size(), out.size() - red.size() - reset.size() - 1) + "\n";
  EXPECT_EQ(out.size(), 1023u);
  EXPECT_EQ(out.substr(0, 20), "ERROR:    (fn:9): xx");
  EXPECT_EQ(out.back(), '\n');
}

TEST(Logger, PrintfFormShortMessageAndThreshold) {
  {
    stderr_capture cap;
    LOG_PRINTF(LOG_WARNING, "value %d of %s", 3, "seven");
    // __LINE__ - 1 is the line of LOG_PRINTF, since this expression starts on the line after it.
    EXPECT_THAT(cap.text(), testing::HasSubstr("WARNING:  (TestBody:" + std::to_string(__LINE__ - 1) +
                                               "): value 3 of seven" + reset + "\n"));
  }
  stderr_capture cap;
  LOG_PRINTF(LOG_INFO, "quiet %d", 1);
  EXPECT_EQ(cap.text(), "");
}

// log_dispatch<true> throws at LOG_FATAL even with the threshold at LOG_NONE, where nothing is
// written.
TEST(Logger, LogDispatchThrowsAtFatalEvenAboveThreshold) {
  threshold_guard guard(LOG_NONE);
  try {
    log_dispatch<true>::exec(LOG_FATAL, __FILE__, "fn", 1, "%s", "x");
    FAIL() << "no throw";
  } catch (const char* text) {
    EXPECT_STREQ(text, "LOG_FATAL encountered");
  }
}

// Lines go to the named file without colour codes, and an empty name closes the file so later
// lines stay out; the file is compared byte for byte before and after.
TEST(Logger, LogFileReceivesLinesAndEmptyNameCloses) {
  ASSERT_TRUE(global_logger().set_log_file("logger_test.log"));
  EXPECT_EQ(global_logger().get_log_file(), "logger_test.log");
  {
    stderr_capture cap;
    LOG_STREAM(LOG_WARNING) << "to the file" << std::endl;
  }
  EXPECT_TRUE(global_logger().set_log_file(""));
  EXPECT_EQ(global_logger().get_log_file(), "");
  const std::string content = read_file("logger_test.log");
  EXPECT_THAT(content, testing::MatchesRegex("[0-9]+ : WARNING:  \\(TestBody:[0-9]+\\): to the file\n"));
  {
    stderr_capture cap;
    LOG_STREAM(LOG_WARNING) << "not in the file" << std::endl;
  }
  EXPECT_EQ(read_file("logger_test.log"), content);
  std::remove("logger_test.log");
}

// A file that cannot be created makes set_log_file return false and leaves no file name set, while
// console output goes on.
TEST(Logger, LogFileInMissingDirectoryFailsAndConsoleGoesOn) {
  EXPECT_FALSE(global_logger().set_log_file("no/such/dir/x.log"));
  EXPECT_EQ(global_logger().get_log_file(), "");
  stderr_capture cap;
  LOG_STREAM(LOG_WARNING) << "still here" << std::endl;
  EXPECT_THAT(cap.text(), testing::HasSubstr("still here"));
}

// Pending text belongs to its thread and is not written when that thread ends.
TEST(Logger, ThreadEndingWithUnfinishedLineLosesIt) {
  stderr_capture cap;
  std::thread t([] { LOG_STREAM(LOG_ERROR) << "lost text"; });
  t.join();
  EXPECT_EQ(cap.text(), "");
}

// Four threads write 50 lines each; finding 200 whole matches shows that no line was split or
// mixed with another. A lambda's function name is operator().
TEST(Logger, LinesOfThreadsDoNotMix) {
  stderr_capture cap;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) LOG_STREAM(LOG_WARNING) << "thread" << t << "-" << i << "-end" << std::endl;
    });
  }
  for (auto& t : threads) t.join();
  const std::string out = cap.text();
  // Each line whole, its colour reset before its own line end.
  const std::regex line(
      "\\x1b\\[1;35m\\d+ : WARNING:  \\(operator\\(\\):\\d+\\): thread\\d-\\d+-end\\x1b\\[0m\n");
  size_t count = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) ++count;
  EXPECT_EQ(count, 200u);
}

// Once its flag is set, the observer of a level gets the level and the text after the header; the
// stream form passes its newline and the printf form does not, and LOG_WARNING shows as 5.
TEST(Logger, ObserverSeesTextAfterHeader) {
  std::vector<std::string> seen;
  global_logger().set_observer(LOG_WARNING, [&](int level, const char* text, size_t len) {
    seen.push_back(std::to_string(level) + ":" + std::string(text, len));
  });
  global_logger().set_observer_flag(LOG_WARNING, true);
  {
    stderr_capture cap;
    LOG_STREAM(LOG_WARNING) << "watched" << std::endl;
    LOG_PRINTF(LOG_WARNING, "printf %d", 5);
  }
  global_logger().set_observer_flag(LOG_WARNING, false);
  // Both are cleared because the lambda refers to seen, which ends with this test.
  global_logger().set_observer(LOG_WARNING, nullptr);
  EXPECT_THAT(seen, testing::ElementsAre("5:watched\n", "5:printf 5"));
}

// A silenced thread's lines reach neither the console, the log file nor the
// observers, in every form; another thread logging meanwhile is heard, and
// so is the silenced thread once its (nested) silences end.
TEST(Logger, ASilencedThreadDropsItsOwnLinesOnly) {
  std::vector<std::string> seen;
  global_logger().set_observer(LOG_ERROR, [&](int, const char* text, size_t len) {
    seen.push_back(std::string(text, len));
  });
  global_logger().set_observer_flag(LOG_ERROR, true);
  ASSERT_TRUE(global_logger().set_log_file("silence_test.log"));
  std::string out;
  {
    stderr_capture cap;
    {
      orvane::thread_log_silence quiet;
      {
        orvane::thread_log_silence nested;
        LOG_STREAM(LOG_ERROR) << "inner" << std::endl;
      }
      LOG_STREAM(LOG_ERROR) << "streamed" << std::endl;
      LOG_PRINTF(LOG_ERROR, "printed %d", 1);
      // Another thread is not silenced by this thread's guard.
      std::thread other([] { LOG_STREAM(LOG_ERROR) << "other thread" << std::endl; });
      other.join();
    }
    LOG_STREAM(LOG_ERROR) << "heard again" << std::endl;
    out = cap.text();
  }
  EXPECT_TRUE(global_logger().set_log_file(""));
  global_logger().set_observer_flag(LOG_ERROR, false);
  global_logger().set_observer(LOG_ERROR, nullptr);
  const std::string file = read_file("silence_test.log");
  // The same expectations hold for the console and for the log file.
  for (const std::string& text : {out, file}) {
    EXPECT_THAT(text, testing::HasSubstr("other thread"));
    EXPECT_THAT(text, testing::HasSubstr("heard again"));
    EXPECT_THAT(text, testing::Not(testing::HasSubstr("inner")));
    EXPECT_THAT(text, testing::Not(testing::HasSubstr("streamed")));
    EXPECT_THAT(text, testing::Not(testing::HasSubstr("printed")));
  }
  EXPECT_THAT(seen, testing::ElementsAre("other thread\n", "heard again\n"));
}

// LOG_STREAM_EVERY(5, ...) writes the first line and skips the rest within five seconds, yet every
// line's operands still run, as evaluated reaching 20 shows.
TEST(Logger, RateLimitedLineWritesOncePerInterval) {
  stderr_capture cap;
  int evaluated = 0;
  for (int i = 0; i < 20; ++i) {
    LOG_STREAM_EVERY(5, LOG_WARNING) << "periodic " << ++evaluated << std::endl;
  }
  const std::string out = cap.text();
  EXPECT_EQ(evaluated, 20);
  EXPECT_THAT(out, testing::HasSubstr("periodic 1" + reset + "\n"));
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("periodic 2")));
}

// every_due returns true and stores now once more than the interval has passed since last, so a
// call straight after returns false; a start of now - 6 or of -6 counts as due.
TEST(Logger, EveryDueAdvancesOnlyAfterTheInterval) {
  const float now = orvane::timer::approx_time_seconds();
  std::atomic<float> last{now - 6.0f};
  EXPECT_TRUE(orvane::logger_detail::every_due(last, 5.0f));
  EXPECT_FLOAT_EQ(last.load(), now);
  EXPECT_FALSE(orvane::logger_detail::every_due(last, 5.0f));
  std::atomic<float> fresh{-6.0f};
  EXPECT_TRUE(orvane::logger_detail::every_due(fresh, 5.0f));
}

// Run in its own process by the next test; the log file is still open when the process exits.
TEST(LoggerScenario, DISABLED_LineThenExit) {
  ASSERT_TRUE(global_logger().set_log_file("at_exit.log"));
  stderr_capture cap;
  LOG_STREAM(LOG_WARNING) << "written before exit" << std::endl;
}

// The line must be in the file after the child exits, although nothing closed the file.
TEST(Logger, LogFileIsFlushedAtExit) {
  const std::string dir = run_scenario("LoggerScenario", "LineThenExit").dir;
  EXPECT_THAT(read_file(dir + "/at_exit.log"), testing::HasSubstr("): written before exit\n"));
}

// The buffer form writes exactly len bytes of the text after a header of level, function and line
// with no time stamp; a suppressed level writes nothing, and a header too long for the buffer
// writes only an error text with no newline.
TEST(Logger, BufferFormWritesHeaderTextAndNewline) {
  {
    stderr_capture cap;
    global_logger()._logbuf(LOG_WARNING, __FILE__, "fn", 3, "abcdef", 3);
    EXPECT_EQ(cap.text(), "\x1b[1;35mWARNING:  (fn:3): abc" + reset + "\n");
  }
  {
    stderr_capture cap;
    global_logger()._logbuf(LOG_INFO, __FILE__, "fn", 3, "quiet", 5);
    EXPECT_EQ(cap.text(), "");
  }
  stderr_capture cap;
  const std::string long_name(3000, 'f');
  global_logger()._logbuf(LOG_ERROR, __FILE__, long_name.c_str(), 3, "abc", 3);
  EXPECT_EQ(cap.text(), "Header length exceed buffer length!");
}
