#ifndef ORVANE_TESTS_GRIDEL_TABLES_TABLE_TEST_UTIL_HPP
#define ORVANE_TESTS_GRIDEL_TABLES_TABLE_TEST_UTIL_HPP

#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace table_tests {

/// The text of whatever f throws: C strings and std::string as themselves,
/// standard exceptions by what(); "<no throw>" when nothing is thrown.
template <typename F>
std::string thrown_text(F&& f) {
  try {
    f();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s;
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no throw>";
}

/// Runs f, which must throw; returns what it wrote to standard error (the
/// log lines of a check name its message there).
template <typename F>
std::string logged_by_failure(F&& f) {
  ::testing::internal::CaptureStderr();
  bool threw = false;
  try {
    f();
  } catch (...) {
    threw = true;
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(threw);
  return err;
}

inline std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& name, const std::string& text) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << text;
}

inline bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace table_tests

#endif
