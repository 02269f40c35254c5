// The run-time binding of the HDFS client library. The library is searched
// for once per process, so every scenario runs the probe program in a
// process of its own, with a fresh working directory and an empty
// LD_LIBRARY_PATH unless the scenario says otherwise.

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "hdfs/hdfs_test_support.hpp"

namespace {

namespace fs = boost::filesystem;
using orv_test::child_options;
using orv_test::child_result;

struct probe_run {
  child_result process;
  std::map<std::string, std::string> values;  // the probe's "name=value" lines
  std::vector<std::string> search_log;        // messages of the library search, in order
  std::map<std::string, int> calls;           // the test library's calls, by trace line
};

// A fresh directory under the test's working directory with the given mode.
std::string fresh_directory(const std::string& tag, mode_t mode = 0700) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path dir = fs::current_path() / (std::string("probe_") + info->name() + tag);
  fs::remove_all(dir);
  fs::create_directories(dir);
  ::chmod(dir.c_str(), mode);
  return dir.string();
}

void copy_library(const std::string& library, const std::string& directory) {
  fs::create_directories(directory);
  fs::copy_file(library, directory + "/libhdfs.so", fs::copy_options::overwrite_existing);
}

bool is_search_message(const std::string& message) {
  for (const char* start : {"Trying ", "Skipping ", "Unable to load"}) {
    if (message.rfind(start, 0) == 0) return true;
  }
  return false;
}

probe_run run_probe(const std::string& scenario, const std::string& program_directory,
                    const std::string& working_directory, child_options options = {}) {
  options.working_dir = working_directory;
  if (!options.set_env.count("LD_LIBRARY_PATH")) options.set_env["LD_LIBRARY_PATH"] = "";
  options.set_env["TEST_HDFS_ROOT"] = working_directory;
  const std::string trace = working_directory + "/trace";
  options.set_env["TEST_HDFS_TRACE"] = trace;
  options.timeout_seconds = 60;
  std::vector<std::string> argv = {TEST_HDFS_PROBE, scenario};
  if (!program_directory.empty()) argv.push_back(program_directory);
  probe_run run;
  run.process = orv_test::run_child(argv, options);
  for (const auto& line : orv_test::split_lines(run.process.out)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) run.values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  for (const auto& line : orv_test::split_lines(run.process.err)) {
    const size_t start = line.find("): ");
    if (start == std::string::npos) continue;
    std::string message = line.substr(start + 3);
    // The console's colour reset stands before the line end.
    const std::string reset = "\x1b[0m";
    if (message.size() >= reset.size() &&
        message.compare(message.size() - reset.size(), reset.size(), reset) == 0) {
      message.resize(message.size() - reset.size());
    }
    if (is_search_message(message)) run.search_log.push_back(message);
  }
  for (const auto& line : orv_test::split_lines(hdfs_test::read_file(trace))) ++run.calls[line];
  return run;
}

void expect_clean_exit(const probe_run& run) {
  ASSERT_TRUE(run.process.exited) << run.process.err;
  EXPECT_EQ(run.process.exit_status, 0) << run.process.err;
}

void expect_values(const probe_run& run, const std::map<std::string, std::string>& expected) {
  for (const auto& kv : expected) {
    auto it = run.values.find(kv.first);
    ASSERT_NE(it, run.values.end()) << kv.first << "\n" << run.process.out;
    EXPECT_EQ(it->second, kv.second) << kv.first;
  }
}

using lines = std::vector<std::string>;

TEST(HdfsBinding, ProgramDirectoryMissesThenPrivateWorkingDirectoryLoads) {
  const std::string cwd = fresh_directory("_cwd");
  copy_library(TEST_HDFS_LIBRARY, cwd);
  const std::string program_dir = fresh_directory("_app") + "/opt/app";
  auto run = run_probe("connect", program_dir, cwd);
  expect_clean_exit(run);
  EXPECT_EQ(run.search_log, lines({"Trying " + program_dir + "/libhdfs.so", "Trying ./libhdfs.so"}));
  EXPECT_EQ(run.values["default_good"], "1");
}

TEST(HdfsBinding, ProgramDirectoryLoadsFirst) {
  const std::string cwd = fresh_directory("_cwd");
  copy_library(TEST_HDFS_LIBRARY, cwd);  // never reached
  auto run = run_probe("connect", hdfs_test::library_directory(), cwd);
  expect_clean_exit(run);
  EXPECT_EQ(run.search_log, lines({"Trying " + hdfs_test::library_directory() + "/libhdfs.so"}));
  EXPECT_EQ(run.values["default_good"], "1");
}

TEST(HdfsBinding, DependencyDirectoryBesideTheProgramIsThirdPlace) {
  const std::string base = fresh_directory("_tree");
  const std::string program_dir = base + "/a/b/c/d/bin";
  fs::create_directories(program_dir);
  copy_library(TEST_HDFS_LIBRARY, base + "/a/deps/local/lib");
  auto run = run_probe("connect", program_dir, fresh_directory("_cwd"));
  expect_clean_exit(run);
  EXPECT_EQ(run.search_log,
            lines({"Trying " + program_dir + "/libhdfs.so", "Trying ./libhdfs.so",
                   "Trying " + program_dir + "/../../../../deps/local/lib/libhdfs.so"}));
  EXPECT_EQ(run.values["default_good"], "1");
}

TEST(HdfsBinding, LoaderSearchIsLastAndEmptyProgramDirectoryIsSkipped) {
  child_options options;
  options.set_env["LD_LIBRARY_PATH"] = hdfs_test::library_directory();
  auto run = run_probe("connect", "", fresh_directory("_cwd"), options);
  expect_clean_exit(run);
  // No "/libhdfs.so" or "/../../../../deps/local/lib/libhdfs.so" from the root.
  EXPECT_EQ(run.search_log, lines({"Trying ./libhdfs.so", "Trying global libhdfs.so"}));
  EXPECT_EQ(run.values["default_good"], "1");
}

TEST(HdfsBinding, SharedWorkingDirectoryIsNotSearched) {
  for (mode_t mode : {mode_t(0770), mode_t(0707), mode_t(01777)}) {
    SCOPED_TRACE(mode);
    const std::string cwd = fresh_directory("_cwd", mode);
    copy_library(TEST_HDFS_LIBRARY, cwd);  // planted by someone else
    auto run = run_probe("connect", "", cwd);
    expect_clean_exit(run);
    EXPECT_EQ(run.search_log,
              lines({"Skipping ./libhdfs.so: the working directory is writable by others",
                     "Trying global libhdfs.so", "Unable to load libhdfs.so"}));
    EXPECT_EQ(run.values["default_good"], "0");
  }
}

TEST(HdfsBinding, NoLibraryGivesNeutralValuesAndOneSearch) {
  auto run = run_probe("neutral", "", fresh_directory("_cwd"));
  expect_clean_exit(run);
  EXPECT_EQ(run.search_log,
            lines({"Trying ./libhdfs.so", "Trying global libhdfs.so", "Unable to load libhdfs.so"}));
  // Every forwarder returns its neutral value, in both rounds (null pointers
  // print as 0 too).
  size_t results = 0;
  for (const auto& line : orv_test::split_lines(run.process.out)) {
    if (line.rfind("hdfs", 0) != 0) continue;
    ++results;
    EXPECT_EQ(line.substr(line.find('=')), "=0") << line;
  }
  EXPECT_EQ(results, 2u * 30u);  // 32 functions, two of which return nothing
  EXPECT_EQ(run.values["default_good"], "0");
  EXPECT_NE(run.process.err.find("Fail connecting to hdfs"), std::string::npos);
}

TEST(HdfsBinding, MissingFunctionIsNeutralWhileTheOthersWork) {
  const std::string cwd = fresh_directory("_cwd");
  auto run = run_probe("utime", hdfs_test::library_directory() + "/../no_utime", cwd);
  expect_clean_exit(run);
  expect_values(run, {{"connected", "1"},
                      {"written", "3"},
                      {"closed", "0"},
                      {"hdfsUtime", "0"},
                      {"modified_unchanged", "1"},
                      {"hdfsChmod", "0"},
                      {"permissions", std::to_string(0600)},
                      {"size", "3"}});
  EXPECT_EQ(run.calls["hdfsUtime /probe.txt 1000000 1000000"], 0);
  EXPECT_EQ(hdfs_test::read_file(cwd + "/probe.txt"), "abc");
}

// The device keeps its own write flag: a library whose file record is laid
// out otherwise than the usual client library's still has its written files
// flushed and closed, and its read files closed.
TEST(HdfsBinding, DeviceDoesNotReadTheLibrarysFileRecord) {
  for (const std::string variant : {"full", "other_layout"}) {
    SCOPED_TRACE(variant);
    const std::string cwd = fresh_directory("_" + variant);
    auto run = run_probe("streams", hdfs_test::library_directory() + "/../" + variant, cwd);
    expect_clean_exit(run);
    expect_values(run, {{"connected", "1"},
                        {"device_written", "13"},
                        {"device_closed", "1"},
                        {"device_read_back", "by the device"},
                        {"device_read_closed", "1"},
                        {"stream_close_failed", "0"},
                        {"stream_read_back", "by the general streams"}});
    EXPECT_EQ(hdfs_test::read_file(cwd + "/device.txt"), "by the device");
    EXPECT_EQ(hdfs_test::read_file(cwd + "/streams.txt"), "by the general streams");
    // Every file opened was closed through the library.
    int opened = 0;
    for (const auto& call : run.calls) {
      if (call.first.rfind("hdfsOpenFile ", 0) == 0) opened += call.second;
    }
    EXPECT_GE(opened, 4);
    EXPECT_EQ(run.calls["hdfsCloseFile"], opened);
  }
}

TEST(HdfsBinding, ConcurrentFirstCallsSearchOnce) {
  auto run = run_probe("concurrent", hdfs_test::library_directory(), fresh_directory("_cwd"));
  expect_clean_exit(run);
  EXPECT_EQ(run.search_log, lines({"Trying " + hdfs_test::library_directory() + "/libhdfs.so"}));
  // Every thread waited for the outcome: none saw the neutral 0.
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(run.values["thread" + std::to_string(i)], "134217728") << i;
  }
  EXPECT_EQ(run.calls["hdfsGetDefaultBlockSize"], 16);
}

// In a process of its own, so that the default connection is made here.
TEST(HdfsConnectionCache, EachHostAndPortConnectsOnceGoodOrNot) {
  auto run = run_probe("connect", hdfs_test::library_directory(), fresh_directory("_cwd"));
  expect_clean_exit(run);
  expect_values(run, {{"default_good", "1"},
                      {"default_same", "1"},
                      {"named_good", "1"},
                      {"named_same", "1"},
                      {"other_port_good", "0"},
                      {"other_port_distinct", "1"},
                      {"other_port_same", "1"}});
  // Each connection was asked for twice but made once; the refused one was
  // not retried; the good ones were disconnected at exit.
  const auto& calls = run.calls;
  EXPECT_EQ(calls.at("hdfsConnect default 0"), 1);
  EXPECT_EQ(calls.at("hdfsConnect localhost 8020"), 1);
  EXPECT_EQ(calls.at("hdfsConnect localhost 8021"), 1);
  EXPECT_EQ(calls.at("hdfsDisconnect"), 2);
  EXPECT_NE(run.process.err.find("Connecting to HDFS. Host: default Port: 0"), std::string::npos);
}

}  // namespace
