#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <fileio/fs_utils.hpp>
#include <fileio/glob_match.hpp>

#include "fileio_test_util.hpp"

namespace {

using orvane::fileio::glob_match;
using orvane_test::scratch_dir;
using orvane_test::write_file;

struct glob_case {
  const char* name;
  const char* pattern;
  bool matches;
};

TEST(GlobMatch, CaseTable) {
  const glob_case cases[] = {
      {"a.csv", "*.csv", true},
      {"xcsv", "*.csv", false},
      {"a.csv.gz", "*.csv", false},
      {"a(1)b.csv", "a(1)*.csv", true},
      {"a.csv", "?.csv", true},
      {"ab.csv", "?.csv", false},
      {"x/y", "x/?", true},
      {"", "", true},
      {"", "*", true},
      {"", "?", false},
      {"a", "", false},
      {"abc", "abc", true},
      {"abc", "ab", false},
      {"abc", "***", true},
      {"abcabd", "*abd", true},
      {"abcabc", "*abd", false},
      {"mississippi", "m*iss*ppi", true},
      {"mississippi", "m*iss*pp?", true},
      {"mississippi", "m*x*", false},
      {"a[1].csv", "a[1].csv", true},
      {"a1.csv", "a[1].csv", false},
      {"a\nb", "a*b", true},
      {"a\rb", "a?b", true},
  };
  for (const glob_case& c : cases) {
    EXPECT_EQ(glob_match(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
  }
}

// Plain dynamic programming over both lengths, the slow and obvious way.
bool reference_match(const std::string& name, const std::string& pattern) {
  std::vector<std::vector<bool>> m(pattern.size() + 1, std::vector<bool>(name.size() + 1));
  m[0][0] = true;
  for (size_t p = 1; p <= pattern.size(); ++p) {
    const char g = pattern[p - 1];
    for (size_t n = 0; n <= name.size(); ++n) {
      if (g == '*') {
        m[p][n] = m[p - 1][n] || (n > 0 && m[p][n - 1]);
      } else {
        m[p][n] = n > 0 && m[p - 1][n - 1] && (g == '?' || g == name[n - 1]);
      }
    }
  }
  return m[pattern.size()][name.size()];
}

TEST(GlobMatch, AgreesWithDynamicProgrammingOnRandomText) {
  std::mt19937 rng(20261214);
  const std::string name_chars = "ab.";
  const std::string pattern_chars = "ab.*?";
  for (int round = 0; round < 20000; ++round) {
    std::string name, pattern;
    for (size_t i = rng() % 12; i > 0; --i) name += name_chars[rng() % name_chars.size()];
    for (size_t i = rng() % 8; i > 0; --i) pattern += pattern_chars[rng() % pattern_chars.size()];
    ASSERT_EQ(glob_match(name, pattern), reference_match(name, pattern))
        << name << " ~ " << pattern;
  }
}

// Many stars against a long name that almost matches: a backtracking matcher
// tries every way to split the name among the stars and never finishes.
TEST(GlobMatch, ManyStarsDoNotBacktrack) {
  std::string pattern;
  for (int i = 0; i < 10; ++i) pattern += "*a";
  pattern += "b";
  const std::string name(4000, 'a');
  EXPECT_FALSE(glob_match(name, pattern));
  EXPECT_TRUE(glob_match(name + "b", pattern));

  scratch_dir dir;
  write_file(dir / std::string(40, 'a'), "");
  write_file(dir / (std::string(40, 'a') + "b"), "");
  const auto found = orvane::fileio::get_glob_files(dir / pattern);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(orvane::fileio::get_filename(found[0].first), std::string(40, 'a') + "b");
}

}  // namespace
