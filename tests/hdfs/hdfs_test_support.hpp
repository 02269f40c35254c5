// The HDFS tests run against the project's test HDFS client library (see
// libhdfs/test_hdfs.h), found by the run-time binding in the program
// directory, and serving a root directory under the test's working
// directory. Each test works below an HDFS directory of its own.
#ifndef ORV_TESTS_HDFS_TEST_SUPPORT_HPP
#define ORV_TESTS_HDFS_TEST_SUPPORT_HPP

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <globals/globals.hpp>

#include "fileio/fileio_test_util.hpp"
#include "rowcaster/child_process.hpp"

namespace hdfs_test {

using orvane_test::error_text;
using orvane_test::read_file;
using orvane_test::write_file;

inline std::string library_directory() {
  return boost::filesystem::path(TEST_HDFS_LIBRARY).parent_path().string();
}

// The local directory the test library serves as "/".
inline std::string local_root() {
  static const std::string root = (boost::filesystem::current_path() / "hdfs_root").string();
  return root;
}

// Sets an environment variable for the life of the object.
class scoped_env {
 public:
  scoped_env(const std::string& name, const std::string& value) : name(name) {
    const char* old = ::getenv(name.c_str());
    had_old = old != nullptr;
    if (had_old) old_value = old;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~scoped_env() {
    if (had_old) {
      ::setenv(name.c_str(), old_value.c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  scoped_env(const scoped_env&) = delete;
  scoped_env& operator=(const scoped_env&) = delete;

 private:
  std::string name, old_value;
  bool had_old = false;
};

// Records the test library's calls while it lives.
class call_trace {
 public:
  explicit call_trace(const std::string& file) : file(file), env("TEST_HDFS_TRACE", file) {
    boost::filesystem::remove(file);
  }
  std::vector<std::string> lines() const {
    return orv_test::split_lines(read_file(file));
  }
  // Calls whose line starts with `prefix`.
  size_t count(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& l : lines()) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
  }

 private:
  std::string file;
  scoped_env env;
};

// Points the binding at the test library before any HDFS call of the
// process, and gives each test a fresh HDFS directory "/<suite>.<test>".
class HdfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orvane::GLOBALS_MAIN_PROCESS_PATH = library_directory();
    boost::filesystem::create_directories(local_root());
    ::setenv("TEST_HDFS_ROOT", local_root().c_str(), 1);
    ::unsetenv("TEST_HDFS_FAULTS");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = "/" + std::string(info->test_suite_name()) + "." + info->name();
    std::replace(dir.begin() + 1, dir.end(), '/', '_');
    boost::filesystem::remove_all(local(dir));
    boost::filesystem::create_directories(local(dir));
  }
  // The local file behind an HDFS path.
  static std::string local(const std::string& hdfs_path) { return local_root() + hdfs_path; }
  std::string trace_file() const { return local_root() + dir + ".trace"; }

  std::string dir;  // this test's HDFS directory
};

}  // namespace hdfs_test

#endif
