// One HDFS library-search scenario per process: the search runs once per
// process, so the tests start this program afresh for each scenario, in a
// working directory and with an environment of their choosing.
//
//   hdfs_probe <scenario> [program directory]
//
// The program directory, when given, becomes ORVANE_GLOBALS_MAIN_PROCESS_PATH.
// Log lines down to information level go to standard error; results are
// written to standard output as "name=value" lines.
//
// Scenarios:
//   connect     the default connection and the named ones (identity, goodness)
//   neutral     every forwarder once with null arguments, then again
//   utime       the library's functions on a file, hdfsUtime among them
//   concurrent  16 threads make their first HDFS call at the same moment
//   streams     a file written and read back through the stream device and
//               through the general streams


#include <atomic>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fileio/general_fstream.hpp>
#include <fileio/hdfs.hpp>
#include <fileio/hdfs_c_api.h>
#include <globals/globals.hpp>
#include <logger/logger.hpp>

namespace {

using orvane::hdfs;

// bool and pointer-test arguments convert to long long, so they print as 0 or 1.
void print(const std::string& name, long long value) {
  std::cout << name << "=" << value << std::endl;
}

void connect_scenario() {
  // get_hdfs returns references. Identity is checked by comparing addresses across repeated calls:
  // the same host and port must give the same object, and a different port a distinct one.
  hdfs& first = hdfs::get_hdfs();
  print("default_good", first.good());
  print("default_same", &first == &hdfs::get_hdfs());
  hdfs& named = hdfs::get_hdfs("localhost", 8020);
  print("named_good", named.good());
  print("named_same", &named == &hdfs::get_hdfs("localhost", 8020));
  hdfs& other_port = hdfs::get_hdfs("localhost", 8021);
  print("other_port_good", other_port.good());
  print("other_port_distinct", &other_port != &named);
  print("other_port_same", &other_port == &hdfs::get_hdfs("localhost", 8021));
}

// Calls each C entry point with null handles and throwaway paths. Integer results are printed as
// they are and pointer results as non-null or not, so the tests can compare each forwarder's
// result line by line.
void neutral_calls() {
  char buffer[16];
  int count = -1;
  print("hdfsConnectAsUser", hdfsConnectAsUser("default", 0, "u") != nullptr);
  print("hdfsConnect", hdfsConnect("default", 0) != nullptr);
  print("hdfsDisconnect", hdfsDisconnect(nullptr));
  print("hdfsOpenFile", hdfsOpenFile(nullptr, "/x", 0, 0, 0, 0) != nullptr);
  print("hdfsCloseFile", hdfsCloseFile(nullptr, nullptr));
  print("hdfsExists", hdfsExists(nullptr, "/x"));
  print("hdfsSeek", hdfsSeek(nullptr, nullptr, 5));
  print("hdfsTell", hdfsTell(nullptr, nullptr));
  print("hdfsRead", hdfsRead(nullptr, nullptr, buffer, 4));
  print("hdfsPread", hdfsPread(nullptr, nullptr, 0, buffer, 4));
  print("hdfsWrite", hdfsWrite(nullptr, nullptr, buffer, 4));
  print("hdfsFlush", hdfsFlush(nullptr, nullptr));
  print("hdfsAvailable", hdfsAvailable(nullptr, nullptr));
  print("hdfsCopy", hdfsCopy(nullptr, "/a", nullptr, "/b"));
  print("hdfsMove", hdfsMove(nullptr, "/a", nullptr, "/b"));
  print("hdfsDelete", hdfsDelete(nullptr, "/a", 1));
  print("hdfsRename", hdfsRename(nullptr, "/a", "/b"));
  print("hdfsGetWorkingDirectory",
        hdfsGetWorkingDirectory(nullptr, buffer, sizeof buffer) != nullptr);
  print("hdfsSetWorkingDirectory", hdfsSetWorkingDirectory(nullptr, "/"));
  print("hdfsCreateDirectory", hdfsCreateDirectory(nullptr, "/a"));
  print("hdfsSetReplication", hdfsSetReplication(nullptr, "/a", 2));
  print("hdfsListDirectory", hdfsListDirectory(nullptr, "/", &count) != nullptr);
  print("hdfsGetPathInfo", hdfsGetPathInfo(nullptr, "/") != nullptr);
  // The void functions print nothing. Reaching the next line shows they returned.
  hdfsFreeFileInfo(nullptr, 0);
  print("hdfsGetHosts", hdfsGetHosts(nullptr, "/a", 0, 1) != nullptr);
  hdfsFreeHosts(nullptr);
  print("hdfsGetDefaultBlockSize", hdfsGetDefaultBlockSize(nullptr));
  print("hdfsGetCapacity", hdfsGetCapacity(nullptr));
  print("hdfsGetUsed", hdfsGetUsed(nullptr));
  print("hdfsChown", hdfsChown(nullptr, "/a", "u", "g"));
  print("hdfsChmod", hdfsChmod(nullptr, "/a", 0644));
  print("hdfsUtime", hdfsUtime(nullptr, "/a", 1, 1));
}

// The first round triggers the once-per-process library search. The second round repeats every
// call after it, so the tests can compare the two.
void neutral_scenario() {
  neutral_calls();
  std::cout << "second round" << std::endl;
  neutral_calls();
  print("default_good", hdfs::get_hdfs().good());
}

void utime_scenario() {
  hdfsFS fs = hdfsConnect("default", 0);
  print("connected", fs != nullptr);
  if (fs == nullptr) return;
  // The fourth open argument is 1. Three bytes are written and the file is closed before its times
  // and mode are changed.
  hdfsFile file = hdfsOpenFile(fs, "/probe.txt", 1, 0, 0, 0);
  print("written", hdfsWrite(fs, file, "abc", 3));
  print("closed", hdfsCloseFile(fs, file));
  // Both times are set to 1000000 seconds and the mode to 0600, then read back. modified_unchanged
  // prints 1 when the stored modification time differs from the value just set.
  print("hdfsUtime", hdfsUtime(fs, "/probe.txt", 1000000, 1000000));
  print("hdfsChmod", hdfsChmod(fs, "/probe.txt", 0600));
  hdfsFileInfo* info = hdfsGetPathInfo(fs, "/probe.txt");
  print("size", info ? info->size : -1);
  print("permissions", info ? info->permissions : -1);
  print("modified_unchanged", info ? info->last_modified != 1000000 : 0);
  // Frees a one-entry result. The earlier null check shows info may be NULL here.
  hdfsFreeFileInfo(info, 1);
  print("disconnected", hdfsDisconnect(fs));
}

void concurrent_scenario() {
  // The start barrier: each thread counts itself into `ready` and spins until `go`. The main
  // thread waits for all 16 before setting `go`, so the first calls overlap as closely as
  // possible. Slots start at -2 so a thread that never stored shows -2.
  constexpr int THREADS = 16;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<tOffset> results(THREADS, -2);
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      // Each thread writes only its own slot. join makes the values visible to the main thread
      // before printing.
      results[i] = hdfsGetDefaultBlockSize(nullptr);
    });
  }
  while (ready.load() < THREADS) std::this_thread::yield();
  go.store(true);
  for (auto& t : threads) t.join();
  for (int i = 0; i < THREADS; ++i) print("thread" + std::to_string(i), results[i]);
}

void streams_scenario() {
  hdfs& connection = hdfs::get_hdfs();
  print("connected", connection.good());
  if (!connection.good()) return;
  {
    // The writing device is built with true and the reading one with false. Each sits in its own
    // block, so one is destroyed before the next opens the file.
    hdfs::hdfs_device out(connection, "/device.txt", true);
    print("device_written", out.write("by the device", 13));
    out.close();
    print("device_closed", !out.has_file());
  }
  {
    hdfs::hdfs_device in(connection, "/device.txt", false);
    char buffer[64];
    const std::streamsize got = in.read(buffer, sizeof buffer);
    // Only a positive count is used to build the printed string. Zero or negative prints an empty
    // value.
    std::cout << "device_read_back=" << std::string(buffer, got > 0 ? size_t(got) : 0) << std::endl;
    in.close();
    print("device_read_closed", !in.has_file());
  }
  {
    orvane::general_ofstream out("hdfs:///streams.txt");
    out << "by the general streams";
    out.close();
    // fail() is read after close, so a failure while closing is reported too.
    print("stream_close_failed", out.fail());
  }
  orvane::general_ifstream in("hdfs:///streams.txt");
  std::string line;
  std::getline(in, line);
  std::cout << "stream_read_back=" << line << std::endl;
}

}  // namespace

// Exit status 2 means a usage error or an unknown scenario. Logging and the program directory are
// set before any scenario runs, because the library search happens only once per process.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "Usage: " << argv[0] << " <scenario> [program directory]" << std::endl;
    return 2;
  }
  global_logger().set_log_level(LOG_INFO);
  global_logger().set_log_to_console(true);
  if (argc > 2) orvane::GLOBALS_MAIN_PROCESS_PATH = argv[2];
  const std::string scenario = argv[1];
  if (scenario == "connect") {
    connect_scenario();
  } else if (scenario == "neutral") {
    neutral_scenario();
  } else if (scenario == "utime") {
    utime_scenario();
  } else if (scenario == "concurrent") {
    concurrent_scenario();
  } else if (scenario == "streams") {
    streams_scenario();
  } else {
    std::cerr << "Unknown scenario " << scenario << std::endl;
    return 2;
  }
  return 0;
}
