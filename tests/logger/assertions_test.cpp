/*
 * Checks the assertion macros by running each failing check inside thrown_string and comparing the
 * exact thrown text with what stderr_capture collected from standard error. Expected texts are
 * built from this_file and a line number recorded just before the macro, so they only match when
 * __FILE__ is the source-tree-relative path that the first test pins down. Some tests raise the
 * threshold through threshold_guard to show that throwing does not depend on logging. The counter
 * calls, bumped by built_message, shows how often a macro evaluates its message.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <ios>
#include <stdexcept>
#include <string>

#include <logger/assertions.hpp>

#include "log_capture.hpp"

namespace {

// Must equal __FILE__ as the build passes it; every expected header below is built from it.
const std::string this_file = "tests/logger/assertions_test.cpp";

// Runs fn and returns what it threw as a std::string; a throw of any other type gives "<other
// type>" and a normal return gives "<no throw>", so a wrong exception type shows up as a
// mismatched text instead of escaping the test.
template <typename Fn>
std::string thrown_string(Fn fn) {
  try {
    fn();
  } catch (const std::string& s) {
    return s;
  } catch (...) {
    return "<other type>";
  }
  return "<no throw>";
}

// Bumped by built_message; tests reset it to zero before counting how often a macro evaluated its
// message.
int calls = 0;
std::string built_message() {
  ++calls;
  return "built message";
}

// Counts matches of needle in hay, overlapping ones included, because each search resumes one past
// the previous match; for example "aaa" holds "aa" twice.
size_t count_of(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(Assertions, FileNameIsRelativeToTheSourceTree) {
  EXPECT_EQ(std::string(__FILE__), this_file);
}

TEST(Assertions, CheckTrueThrowsTheTextAndLogsItTwice) {
  stderr_capture cap;
  int line = 0;
  const std::string text = thrown_string([&] {
    bool ok = false;
    // The macro sits on the next line, so its __LINE__ is one more than this one.
    line = __LINE__ + 1;
    CHECK_TRUE(ok);
  });
  EXPECT_EQ(text, "Check failed (" + this_file + ":" + std::to_string(line) + "): ok\n");
  const std::string out = cap.text();
  EXPECT_EQ(count_of(out, text), 2u) << out;
  // Each copy of the text is followed by an empty line.
  EXPECT_EQ(count_of(out, text + console_line_end), 2u) << out;
}

// CHECK_FALSE wraps the expression in !( ), and NULL shows up as __null, the spelling the
// expression has after GCC's preprocessing.
TEST(Assertions, CheckFalseAndNullTexts) {
  stderr_capture cap;
  int* tls_ptr = nullptr;
  bool thread_started = true;
  EXPECT_THAT(thrown_string([&] { CHECK_FALSE(thread_started); }),
              testing::EndsWith("): !(thread_started)\n"));
  EXPECT_THAT(thrown_string([&] { CHECK_TRUE(tls_ptr != NULL); }),
              testing::EndsWith("): tls_ptr != __null\n"));
  EXPECT_THAT(thrown_string([&] { CHECK_TRUE(false); }), testing::EndsWith("): false\n"));
}

// CHECK_COMPARE uses its own prefix, "Assertion failed: (", joins the operands and operator
// without spaces, and then adds both values in brackets; a bool prints as 1 or 0, so
// writing==false shows [1 == 0].
TEST(Assertions, CheckCompareText) {
  stderr_capture cap;
  bool writing = true;
  int line = 0;
  const std::string text = thrown_string([&] {
    line = __LINE__ + 1;
    CHECK_COMPARE(writing, ==, false);
  });
  EXPECT_EQ(text, "Assertion failed: (" + this_file + ":" + std::to_string(line) +
                      "): writing==false  [1 == 0]\n");
  EXPECT_EQ(count_of(cap.text(), text), 2u);
}

// Pairs the expected end of a thrown text with a lambda that runs one failing check.
struct compare_case {
  std::string expected_tail;
  std::function<void()> check;
};

// CHECK_GT and CHECK_NE give the same form as CHECK_COMPARE with the operator spelled out; a null
// pointer prints as 0 and a double keeps its decimals, as -1.5 does.
TEST(Assertions, CheckCompareOperatorsAndValues) {
  stderr_capture cap;
  int* dir = nullptr;
  size_t a = 3;
  const std::vector<compare_case> cases = {
      {"): dir!=__null  [0 != 0]\n", [&] { CHECK_COMPARE(dir, !=, NULL); }},
      {"): a<2u  [3 < 2]\n", [&] { CHECK_COMPARE(a, <, 2u); }},
      {"): a>7u  [3 > 7]\n", [&] { CHECK_GT(a, 7u); }},
      {"): a!=3u  [3 != 3]\n", [&] { CHECK_NE(a, 3u); }},
      {"): -1.5==2.25  [-1.5 == 2.25]\n", [&] { CHECK_EQ(-1.5, 2.25); }},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(thrown_string(c.check), testing::EndsWith(c.expected_tail));
  }
}

// Passing checks write nothing and run each operand exactly once: i++ and ++i leave i at 2, not 3
// or 4, and the arguments of the passing CHECK_MESSAGE are not printed.
TEST(Assertions, PassingChecksDoNothingAndEvaluateOnce) {
  stderr_capture cap;
  int i = 0;
  int x = 5;
  int* p = &x;
  CHECK_COMPARE(i++, ==, 0);
  CHECK_TRUE(++i == 2);
  CHECK_COMPARE(p, !=, NULL);
  CHECK_MESSAGE(i == 2, "never %d", i);
  EXPECT_EQ(i, 2);
  EXPECT_EQ(cap.text(), "");
  // Operands of a failing comparison are still evaluated once.
  thrown_string([&] { CHECK_COMPARE(i++, ==, 0); });
  EXPECT_EQ(i, 3);
}

// CHECK_MESSAGE throws a fixed C string instead of its text; the condition and the formatted
// message reach only the log, under a header naming the function TestBody.
TEST(Assertions, CheckMessageThrowsCString) {
  stderr_capture cap;
  std::vector<std::string> tok;
  auto beg = tok.begin();
  try {
    CHECK_MESSAGE(beg != tok.end(), "Range format is wrong");
    FAIL() << "no throw";
  } catch (const char* text) {
    EXPECT_STREQ(text, "assertion failure");
  }
  const std::string out = cap.text();
  EXPECT_THAT(out, testing::HasSubstr("ERROR:    (TestBody:"));
  EXPECT_THAT(out, testing::HasSubstr("Check failed: beg != tok.end():" + console_line_end));
  EXPECT_THAT(out, testing::HasSubstr("): Range format is wrong" + console_line_end));
}

// With the threshold at LOG_FATAL these checks write nothing, yet each keeps its exception type
// and text.
TEST(Assertions, AboveErrorThresholdChecksAreSilentButStillThrow) {
  threshold_guard guard(LOG_FATAL);
  stderr_capture cap;
  EXPECT_THAT(thrown_string([] { CHECK_TRUE(1 == 2); }), testing::HasSubstr("1 == 2"));
  EXPECT_THROW(CHECK_MESSAGE(false, "x"), const char*);
  EXPECT_THROW(THROW_LOGGED("quiet"), const char*);
  EXPECT_EQ(cap.text(), "");
}

// THROW_LOGGED throws its argument with the type it has, a C string or a std::string, while
// THROW_LOGGED_STRING turns a literal into a std::string.
TEST(Assertions, ThrowLoggedKeepsTheGivenType) {
  stderr_capture cap;
  try {
    THROW_LOGGED("a literal");
  } catch (const char* text) {
    EXPECT_STREQ(text, "a literal");
  }
  try {
    THROW_LOGGED(std::string("a string"));
  } catch (const std::string& text) {
    EXPECT_EQ(text, "a string");
  }
  try {
    THROW_LOGGED_STRING("literal as string");
  } catch (const std::string& text) {
    EXPECT_EQ(text, "literal as string");
  }
  const std::string out = cap.text();
  EXPECT_THAT(out, testing::HasSubstr("ERROR:    (TestBody:"));
  EXPECT_THAT(out, testing::HasSubstr("): a literal" + console_line_end));
  EXPECT_THAT(out, testing::HasSubstr("): a string" + console_line_end));
}

// The message expression runs twice when the line is logged and once when the threshold suppresses
// it, so a message with side effects behaves differently by level.
TEST(Assertions, ThrowLoggedEvaluatesTheMessageTwiceWhenLogged) {
  stderr_capture cap;
  calls = 0;
  EXPECT_THROW(THROW_LOGGED(built_message()), std::string);
  EXPECT_EQ(calls, 2);
  threshold_guard guard(LOG_FATAL);
  calls = 0;
  EXPECT_THROW(THROW_LOGGED(built_message()), std::string);
  EXPECT_EQ(calls, 1);
}

// The I/O failure is catchable as std::ios_base::failure, and its what() is the message alone,
// with nothing appended.
TEST(Assertions, IoFailureWhatIsExactlyTheMessage) {
  stderr_capture cap;
  try {
    THROW_LOGGED_IO_FAILURE("Cannot open " + std::string("x.bin"));
  } catch (const std::ios_base::failure& e) {
    EXPECT_STREQ(e.what(), "Cannot open x.bin");
    EXPECT_NE(dynamic_cast<const orvane::io_failure*>(&e), nullptr);
  }
  EXPECT_THAT(cap.text(), testing::HasSubstr("): Cannot open x.bin" + console_line_end));
}

// bad_cast is catchable as std::bad_cast and keeps the text it was built with.
TEST(Assertions, BadCastCarriesItsMessage) {
  try {
    throw quillnet::bad_cast("Cannot convert list to integer");
  } catch (const std::bad_cast& e) {
    EXPECT_STREQ(e.what(), "Cannot convert list to integer");
  }
}

// The NOTHROW form logs and returns; its logged text ends with the expression and its own newline,
// then the console line end, so the line carries an extra newline.
TEST(Assertions, NothrowFormReturns) {
  stderr_capture cap;
  EXPECT_NO_THROW(CHECK_TRUE_NOTHROW(1 == 2));
  EXPECT_THAT(cap.text(), testing::HasSubstr("): 1 == 2\n" + console_line_end));
}
