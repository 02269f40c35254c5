/*
 * Tests the back-trace writer by running each DISABLED_ scenario in a fresh child process through
 * run_scenario, then inspecting the files and standard error left in the scenario's directory. The
 * scenarios call __print_back_trace directly or through a failing check, with a stale file, a
 * chosen file number, a directory or a symbolic link in the file's place. The runner tests check
 * the file layout, that the first trace truncates and the second appends, that a failed open is
 * reported once, and that a link is not written through. A last test feeds demangle single
 * back-trace lines.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <logger/assertions.hpp>
#include <logger/backtrace.hpp>

#include "scenario.hpp"

// The back-trace state lives for the whole process, so each scenario runs
// in a fresh process (scenario.hpp).

namespace {

// Returns the whole file as bytes; a file that cannot be opened yields an empty string.
std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts matches of needle, resuming one character past each, so overlapping matches count too.
size_t count_of(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

}  // namespace

// Stale text is written first, so the runner can tell that the first trace truncated the file and
// the second appended to it.
TEST(BackTraceScenario, DISABLED_TwoTraces) {
  std::ofstream("backtrace.0") << "stale content\n";
  __print_back_trace();
  __print_back_trace();
}

// File number 7 is set before the trace, and the runner expects the file to be named backtrace.7.
TEST(BackTraceScenario, DISABLED_Numbered) {
  __set_back_trace_file_number(7);
  __print_back_trace();
}

TEST(BackTraceScenario, DISABLED_Unwritable) {
  // A directory in the file's place cannot be opened for writing. Three
  // back traces are asked for; the runner reads what they reported.
  ASSERT_EQ(mkdir("backtrace.0", 0755), 0);
  __print_back_trace();
  try {
    // The failed check asks for a back trace of its own; it is caught so the scenario goes on to
    // the last trace.
    CHECK_TRUE(false);
  } catch (const std::string&) {
  }
  __print_back_trace();
}

// Points backtrace.0 at another file; this scenario checks the refusal message in its own process,
// and the runner checks the target's content.
TEST(BackTraceScenario, DISABLED_Symlink) {
  std::ofstream("target.txt") << "keep me";
  ASSERT_EQ(symlink("target.txt", "backtrace.0"), 0);
  testing::internal::CaptureStderr();
  __print_back_trace();
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              testing::HasSubstr("Unable to open output backtrace file."));
}

TEST(BackTrace, LayoutAndTruncateThenAppend) {
  const std::string dir = run_scenario("BackTraceScenario", "TwoTraces").dir;
  const std::string content = read_file(dir + "/backtrace.0");
  EXPECT_EQ(content.find("stale"), std::string::npos);
  EXPECT_EQ(content.rfind("Pointers\n------------\n0x", 0), 0u) << content.substr(0, 80);
  EXPECT_EQ(count_of(content, "Pointers\n------------\n"), 2u);
  EXPECT_EQ(count_of(content, "\nRaw\n------------\n"), 2u);
  EXPECT_EQ(count_of(content, "\n\nDemangled\n------------\n"), 2u);
  // Each trace closes with a rule of 55 dashes and three newlines, and the file must end in one,
  // which shows the second trace was added after the first one's closing.
  const std::string closing = "\n" + std::string(55, '-') + "\n\n\n";
  EXPECT_EQ(count_of(content, closing), 2u);
  ASSERT_GE(content.size(), closing.size());
  EXPECT_EQ(content.substr(content.size() - closing.size()), closing);
  // As many pointer lines as raw and demangled lines in each trace.
  const size_t raw = content.find("Raw\n");
  const size_t dem = content.find("\nDemangled\n");
  // find returns the first rule, so these offsets describe only the first trace.
  const size_t end = content.find(std::string(55, '-'));
  // The offsets skip each block's heading: "Pointers\n" plus twelve dashes and a newline is 22
  // bytes, "Raw\n" plus the rule is 17, and "\nDemangled\n" plus the rule is 24.
  const std::string pointers = content.substr(22, raw - 22);
  const std::string raws = content.substr(raw + 17, dem - raw - 17);
  const std::string dems = content.substr(dem + 24, end - dem - 24);
  // More than one newline means the trace holds several frames to compare.
  EXPECT_GT(count_of(pointers, "\n"), 1u);
  EXPECT_EQ(count_of(pointers, "\n"), count_of(raws, "\n"));
  EXPECT_EQ(count_of(pointers, "\n"), count_of(dems, "\n"));
}

TEST(BackTrace, FileNumberNamesTheFile) {
  const std::string dir = run_scenario("BackTraceScenario", "Numbered").dir;
  EXPECT_THAT(read_file(dir + "/backtrace.7"), testing::StartsWith("Pointers\n"));
}

TEST(BackTrace, FailedOpenReportsOnceThenSilence) {
  const scenario_result run = run_scenario("BackTraceScenario", "Unwritable");
  const std::string report = "Unable to open output backtrace file.\n";
  EXPECT_EQ(count_of(run.err, report), 1u) << run.err;
  // The report comes from the first back trace; the failed check after it
  // (which asks for the second) is logged, and nothing more is reported.
  const size_t check = run.err.find("Check failed (");
  ASSERT_NE(check, std::string::npos) << run.err;
  EXPECT_LT(run.err.find(report), check);
  // The directory is still there, so the failed open neither removed nor replaced it.
  struct stat st;
  ASSERT_EQ(stat((run.dir + "/backtrace.0").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(BackTrace, SymbolicLinkIsNotFollowed) {
  const std::string dir = run_scenario("BackTraceScenario", "Symlink").dir;
  // The target is unchanged, so nothing was written through backtrace.0.
  EXPECT_EQ(read_file(dir + "/target.txt"), "keep me");
}

// demangle turns a mangled name between '(' and '+' into its readable form and drops the "
// [address]" part; a line with no name, a name that does not demangle, or no parentheses comes
// back as the text before the bracket.
TEST(BackTrace, Demangle) {
  struct demangle_case {
    const char* line;
    const char* expected;
  };
  const demangle_case cases[] = {
      {"./prog(_ZN3foo3barEv+0x10) [0x400000]", "foo::bar()"},
      {"/lib/libc.so.6(+0x2724a) [0x7f]", "/lib/libc.so.6(+0x2724a)"},
      {"noparens [0x1]", "noparens"},
      {"./prog(_notmangled+0x1) [0x1]", "./prog(_notmangled+0x1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(orvane::demangle(c.line), c.expected) << c.line;
}
