#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fileio/directory_lock.hpp>
#include <fileio/fileio_constants.hpp>
#include <flexible_type/flexible_type.hpp>
#include <globals/globals.hpp>
#include <fileio/temp_files.hpp>
#include <fileio/temp_files_reaper.hpp>
#include <logger/logger.hpp>

#include "common/dead_process_directories.hpp"
#include "fileio_test_util.hpp"

namespace {

using orvane_test::error_text;
using orvane_test::exists;
using orvane_test::mode_of;
using orvane_test::read_file;
using orvane_test::scratch_dir;
using orvane_test::write_file;

std::string user_dir_name() {
  struct passwd* pw = ::getpwuid(::getuid());
  return pw ? std::string("orvane-") + pw->pw_name : std::string("orvane");
}

// Points the temporary locations somewhere else for one test.
class location_override {
 public:
  explicit location_override(const std::string& value) : saved(orvane::fileio::CACHE_FILE_LOCATIONS) {
    orvane::fileio::CACHE_FILE_LOCATIONS = value;
  }
  ~location_override() { orvane::fileio::CACHE_FILE_LOCATIONS = saved; }

 private:
  std::string saved;
};

// Run only inside the child process that the layout test starts: makes three
// names in a fresh process and reports them, then exits normally.
TEST(TempFilesChild, MakeNames) {
  const char* out = std::getenv("ORV_TEMP_CHILD_OUT");
  const char* locations = std::getenv("ORV_TEMP_CHILD_LOCATIONS");
  if (out == nullptr || locations == nullptr) GTEST_SKIP() << "runs only as a child process";
  orvane::fileio::CACHE_FILE_LOCATIONS = locations;
  std::ofstream report(out);
  report << ::getpid() << "\n";
  for (int i = 0; i < 3; ++i) {
    std::string name = orvane::get_temp_name();
    report << name << " " << mode_of(name) << " "
           << mode_of(name.substr(0, name.rfind('/'))) << "\n";
  }
}

// Run only inside the child process that the pid-namespace test starts:
// reports whether the given process id names a process here, then reaps.
TEST(TempFilesChild, Reap) {
  const char* out = std::getenv("ORV_TEMP_CHILD_OUT");
  const char* locations = std::getenv("ORV_TEMP_CHILD_LOCATIONS");
  const char* live_pid = std::getenv("ORV_TEMP_CHILD_LIVE_PID");
  if (out == nullptr || locations == nullptr || live_pid == nullptr)
    GTEST_SKIP() << "runs only as a child process";
  orvane::fileio::CACHE_FILE_LOCATIONS = locations;
  const bool named = ::kill(std::stoi(live_pid), 0) == 0 || errno == EPERM;
  std::ofstream(out) << (named ? "named" : "unnamed") << "\n";
  orvane::reap_unused_temp_files();
}

std::string self_executable() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, n) : std::string();
}

TEST(TempFiles, LayoutWithTwoLocationsAndRemovalAtExit) {
  scratch_dir a, b, work;
  std::string report = work / "report.txt";
  std::string command = "ORV_TEMP_CHILD_OUT='" + report + "' ORV_TEMP_CHILD_LOCATIONS='" +
                        a.path() + ":" + b.path() + "' '" + self_executable() +
                        "' --gtest_filter=TempFilesChild.MakeNames > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);

  std::ifstream in(report);
  std::string pid;
  in >> pid;
  ASSERT_FALSE(pid.empty());
  const std::string* locations[] = {&a.path(), &b.path(), &a.path()};
  for (int i = 0; i < 3; ++i) {
    std::string name;
    int file_mode = 0, dir_mode = 0;
    in >> name >> file_mode >> dir_mode;
    EXPECT_EQ(file_mode, -1);  // only the name is made
    EXPECT_EQ(dir_mode, 0700);
    std::string expected = *locations[i] + "/" + user_dir_name() + "/" + pid + "/00000" + std::to_string(i);
    EXPECT_EQ(name, expected);
    EXPECT_FALSE(exists(name));
  }
  // The child's per-process directories went with it; the per-user ones stay.
  for (const scratch_dir* d : {&a, &b}) {
    EXPECT_TRUE(exists(d->path() + "/" + user_dir_name()));
    EXPECT_FALSE(exists(d->path() + "/" + user_dir_name() + "/" + pid));
  }
}

// get_temp_name makes a name only; the file a caller writes, the name or the
// name with a suffix, is created private whatever the umask, and a stale file
// or a link planted under that name is replaced, never followed.
TEST(TempFiles, OnlyTheWrittenFileIsCreatedPrivate) {
  const std::string name = orvane::get_temp_name();
  EXPECT_FALSE(exists(name));
  const mode_t saved_umask = ::umask(0);
  EXPECT_TRUE(orvane::create_temp_file(name + ".csv"));
  ::umask(0277);
  EXPECT_TRUE(orvane::create_temp_file(name));
  ::umask(saved_umask);
  EXPECT_EQ(mode_of(name + ".csv"), 0600);
  EXPECT_EQ(mode_of(name), 0600);

  scratch_dir other;
  write_file(other / "target", "keep");
  const std::string planted = orvane::get_temp_name() + ".gz";
  ASSERT_EQ(::symlink((other / "target").c_str(), planted.c_str()), 0);
  EXPECT_TRUE(orvane::create_temp_file(planted));
  EXPECT_EQ(mode_of(planted), 0600);
  EXPECT_EQ(read_file(planted), "");
  EXPECT_EQ(read_file(other / "target"), "keep");

  EXPECT_FALSE(orvane::create_temp_file(other / "missing/x"));
  EXPECT_TRUE(orvane::delete_temp_file(name + ".csv"));
}

TEST(TempFiles, PrivateModesAndRecordMatching) {
  std::string name = orvane::get_temp_name();
  std::string proc_dir = name.substr(0, name.rfind('/'));
  EXPECT_EQ(mode_of(proc_dir), 0700);
  EXPECT_EQ(mode_of(proc_dir.substr(0, proc_dir.rfind('/'))), 0700);

  // A suffix belongs to the name's record; the record goes with it.
  write_file(name + ".vidx", "x");
  write_file(name + ".other", "y");
  EXPECT_TRUE(orvane::delete_temp_file(name + ".vidx"));
  EXPECT_FALSE(exists(name + ".vidx"));
  EXPECT_FALSE(orvane::delete_temp_file(name + ".other"));
  EXPECT_TRUE(exists(name + ".other"));

  std::string second = orvane::get_temp_name();
  ASSERT_TRUE(orvane::create_temp_file(second));
  EXPECT_TRUE(orvane::delete_temp_file(second));
  EXPECT_FALSE(orvane::delete_temp_file(second));

  // A name that only extends a record across a '/' is not that record's.
  std::string third = orvane::get_temp_name();
  ASSERT_TRUE(orvane::create_temp_file(third));
  EXPECT_FALSE(orvane::delete_temp_file(third + "/../x"));
  EXPECT_TRUE(exists(third));

  scratch_dir other;
  write_file(other / "keep", "k");
  EXPECT_FALSE(orvane::delete_temp_file(other / "keep"));
  EXPECT_TRUE(exists(other / "keep"));

  orvane::delete_temp_files({third, third});
  EXPECT_FALSE(exists(third));
  EXPECT_FALSE(orvane::delete_temp_file(third));
}

TEST(TempFiles, NamesAreUniqueAcrossThreads) {
  std::vector<std::vector<std::string>> made(4);
  std::vector<std::thread> threads;
  for (auto& list : made) {
    threads.emplace_back([&list] {
      for (int i = 0; i < 50; ++i) {
        list.push_back(orvane::get_temp_name());
        orvane::create_temp_file(list.back());
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> unique;
  for (auto& list : made) {
    for (auto& n : list) {
      EXPECT_TRUE(exists(n));
      unique.insert(n);
    }
  }
  EXPECT_EQ(unique.size(), 200u);
  orvane::delete_temp_files(std::vector<std::string>(unique.begin(), unique.end()));
  for (auto& n : unique) EXPECT_FALSE(exists(n));
}

TEST(TempFiles, UnsafePerUserDirectoryIsRefused) {
  scratch_dir loc, elsewhere;
  location_override use(loc.path());
  std::string user_dir = loc / user_dir_name();
  ASSERT_EQ(::mkdir(user_dir.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(user_dir.c_str(), 0777), 0);
  EXPECT_EQ(error_text([] { orvane::get_temp_name(); }), "LOG_FATAL encountered");

  ASSERT_EQ(::rmdir(user_dir.c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), user_dir.c_str()), 0);
  EXPECT_EQ(error_text([] { orvane::get_temp_name(); }), "LOG_FATAL encountered");
  EXPECT_TRUE(boost::filesystem::is_empty(elsewhere.path()));
}

pid_t dead_process_id() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// A dead process's directory goes whole, whatever it holds; no link in it or
// in its place is followed; only a name of digits alone is a process's.
TEST(TempFiles, ReaperRemovesDeadProcessesDirectoriesWholeAndNeverFollowsLinks) {
  scratch_dir loc, outside;
  location_override use(loc.path());
  std::string user_dir = loc / user_dir_name();
  ASSERT_EQ(::mkdir(user_dir.c_str(), 0700), 0);

  const std::string dead_pid = std::to_string(dead_process_id());
  std::string dead_plain = user_dir + "/" + dead_pid;
  std::string dead_nested = user_dir + "/" + std::to_string(dead_process_id());
  std::string alive = user_dir + "/" + std::to_string(::getpid());
  std::string stray = user_dir + "/abc";
  std::string suffixed = user_dir + "/" + dead_pid + "-keepme";
  for (const std::string& d : {dead_plain, dead_nested, alive, stray, suffixed}) {
    ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
    write_file(d + "/000000", "data");
  }
  ASSERT_EQ(::mkdir((dead_nested + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dead_nested + "/sub/deeper").c_str(), 0700), 0);
  write_file(dead_nested + "/sub/deeper/000001", "data");
  ASSERT_EQ(::mkfifo((dead_nested + "/fifo").c_str(), 0600), 0);
  write_file(outside / "target", "precious");
  ASSERT_EQ(::mkdir((outside / "dir").c_str(), 0700), 0);
  write_file(outside / "dir/inside", "precious");
  ASSERT_EQ(::symlink((outside / "target").c_str(), (dead_plain + "/link").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "dir").c_str(), (dead_nested + "/sub/dirlink").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), (user_dir + "/12345678").c_str()), 0);

  orvane::reap_unused_temp_files();

  EXPECT_FALSE(exists(dead_plain));
  EXPECT_FALSE(exists(dead_nested));
  EXPECT_EQ(read_file(outside / "target"), "precious");
  EXPECT_EQ(read_file(outside / "dir/inside"), "precious");
  EXPECT_TRUE(exists(alive + "/000000"));
  EXPECT_TRUE(exists(stray + "/000000"));
  EXPECT_TRUE(exists(suffixed + "/000000"));
  EXPECT_TRUE(exists(user_dir + "/12345678"));
}

// Destroying a reaper stops it before its next removal, however many
// directories wait, and no removal goes on after; a later reaping ends the
// work.
TEST(TempFiles, ReaperOfManyDirectoriesStopsWhenDestroyed) {
  scratch_dir loc(orv_test::quick_scratch_base());
  location_override use(loc.path());
  const std::string user_dir = loc / user_dir_name();
  ASSERT_EQ(::mkdir(user_dir.c_str(), 0700), 0);
  const size_t count = 30000;
  orv_test::make_dead_process_directories(user_dir, count, 2);

  {
    orvane::temp_files_reaper reaper;
    reaper.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (orv_test::entry_count(user_dir) == count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const size_t left = orv_test::entry_count(user_dir);
  EXPECT_LT(left, count);
  EXPECT_GT(left, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(orv_test::entry_count(user_dir), left);

  orvane::reap_unused_temp_files();
  EXPECT_EQ(orv_test::entry_count(user_dir), 0u);
}

// The command that runs a program in a pid namespace of its own, where no
// process of this one's has an id; empty when none can be made here.
std::string in_own_pid_namespace() {
  for (const char* command : {"unshare --pid --fork", "unshare --map-current-user --pid --fork"}) {
    if (std::system((std::string(command) + " true 2>/dev/null").c_str()) == 0) return command;
  }
  return "";
}

// A process's temporary directory is its own for the process's whole life:
// a reaper that sees no process of that id (here one in another pid
// namespace sharing the location, as in containers; likewise an id handed to
// another process since) leaves it with its files, and still removes the
// directory that no live process holds.
TEST(TempFiles, ReaperLeavesALiveProcessesDirectoryWhoseIdNamesNoProcessForIt) {
  const std::string unshare = in_own_pid_namespace();
  if (unshare.empty()) GTEST_SKIP() << "needs a pid namespace (unshare --pid)";
  scratch_dir loc, work;
  location_override use(loc.path());
  const std::string live = orvane::get_temp_name();
  ASSERT_TRUE(orvane::create_temp_file(live));
  write_file(live, "in use");
  const std::string dead = loc / user_dir_name() + "/" + std::to_string(dead_process_id());
  ASSERT_EQ(::mkdir(dead.c_str(), 0700), 0);
  write_file(dead + "/000000", "left behind");

  const std::string report = work / "report.txt";
  const std::string command = "ORV_TEMP_CHILD_OUT='" + report + "' ORV_TEMP_CHILD_LOCATIONS='" +
                              loc.path() + "' ORV_TEMP_CHILD_LIVE_PID=" +
                              std::to_string(::getpid()) + " " + unshare + " '" +
                              self_executable() +
                              "' --gtest_filter=TempFilesChild.Reap > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);

  // The reaper saw no process of this one's id.
  ASSERT_EQ(read_file(report), "unnamed\n");
  EXPECT_EQ(read_file(live), "in use");
  EXPECT_FALSE(exists(dead));
}

// Reaping tells what it did in one line at most, below the level a normal
// run shows, however many directories it meets.
TEST(TempFiles, ReapingWritesOneLineAtMostAndNoneAtTheDefaultLevel) {
  scratch_dir loc, work;
  location_override use(loc.path());
  const std::string user_dir = loc / user_dir_name();
  ASSERT_EQ(::mkdir(user_dir.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((user_dir + "/abc").c_str(), 0700), 0);
  file_logger& logger = global_logger();
  const int saved_level = logger.get_log_level();
  const std::string log = work / "log.txt";
  for (const int level : {saved_level, LOG_ALL}) {
    SCOPED_TRACE(level);
    orv_test::make_dead_process_directories(user_dir, 20, 2);
    ASSERT_TRUE(logger.set_log_file(log));
    logger.set_log_level(level);
    orvane::reap_unused_temp_files();
    logger.set_log_level(saved_level);
    logger.set_log_file("");
    EXPECT_EQ(orv_test::entry_count(user_dir), 1u);
    const std::string text = read_file(log);
    if (level == saved_level) {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
      EXPECT_NE(text.find("no longer run: 20 removed;"), std::string::npos) << text;
      EXPECT_NE(text.find("passed over: 1\n"), std::string::npos) << text;
    }
  }
}

// Once the ending of a process has begun, its reaping writes nothing more,
// not even its summary.
TEST(TempFiles, ReaperWritesNothingOnceTheEndingHasBegun) {
  scratch_dir loc(orv_test::quick_scratch_base()), work;
  location_override use(loc.path());
  const std::string user_dir = loc / user_dir_name();
  ASSERT_EQ(::mkdir(user_dir.c_str(), 0700), 0);
  const size_t count = 30000;
  orv_test::make_dead_process_directories(user_dir, count, 2);
  file_logger& logger = global_logger();
  const int saved_level = logger.get_log_level();
  const std::string log = work / "log.txt";
  ASSERT_TRUE(logger.set_log_file(log));
  logger.set_log_level(LOG_ALL);
  {
    orvane::temp_files_reaper reaper;
    reaper.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (orv_test::entry_count(user_dir) == count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    reaper.stop_for_ending();
  }
  logger.set_log_level(saved_level);
  logger.set_log_file("");
  EXPECT_LT(orv_test::entry_count(user_dir), count);
  EXPECT_EQ(read_file(log), "");
}

// A per-user directory that others may write is not this user's to clean:
// the reaper leaves it whole.
TEST(TempFiles, ReaperPassesOverAPerUserDirectoryOthersMayWrite) {
  scratch_dir loc;
  location_override use(loc.path());
  std::string user_dir = loc / user_dir_name();
  ASSERT_EQ(::mkdir(user_dir.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(user_dir.c_str(), 0777), 0);
  std::string dead = user_dir + "/" + std::to_string(dead_process_id());
  ASSERT_EQ(::mkdir(dead.c_str(), 0700), 0);
  write_file(dead + "/000000", "data");

  orvane::reap_unused_temp_files();

  EXPECT_TRUE(exists(dead + "/000000"));
}

// A process that ends by a signal removes its directories first; the
// registry then makes no new name. Run in a child: the registry stays locked.
TEST(TempFiles, DirectoriesRemovedBeforeEndingAndNoNameMadeAfter) {
  scratch_dir loc;
  location_override use(loc.path());
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string name = orvane::get_temp_name();
    write_file(name, "partial copy");
    std::thread late([] { orvane::get_temp_name(); });
    orvane::remove_temp_directories_before_ending();
    ::_exit(exists(name.substr(0, name.rfind('/'))) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Not even the late thread made a directory again.
  EXPECT_FALSE(exists(loc / user_dir_name() + "/" + std::to_string(child)));
}

// A process's directory that another process holds too (a process of the
// same id in another pid namespace, sharing the location) is not removed
// when the first one ends: it is the other's as well.
TEST(TempFiles, ADirectoryAnotherProcessHoldsStaysWhenItsProcessEnds) {
  scratch_dir loc;
  location_override use(loc.path());
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string name = orvane::get_temp_name();
    write_file(name, "shared");
    char byte = 'r';
    if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(2);
    orvane::remove_temp_directories_before_ending();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  const std::string child_dir = loc / user_dir_name() + "/" + std::to_string(child);
  std::optional<orvane::fileio::directory_lock> other =
      orvane::fileio::directory_lock::hold_for_use(child_dir);
  ASSERT_TRUE(other.has_value());
  ASSERT_EQ(::write(go[1], &byte, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child's one file, whatever number the process's count gave it.
  EXPECT_EQ(orv_test::entry_count(child_dir), 1u);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

TEST(FileSettings, LocationCheckAndDefaults) {
  scratch_dir dir;
  write_file(dir / "plain", "");
  using orvane::fileio::check_cache_file_location;
  EXPECT_TRUE(check_cache_file_location("/tmp"));
  EXPECT_TRUE(check_cache_file_location(dir.path() + ":/tmp"));
  EXPECT_TRUE(check_cache_file_location("  /tmp:" + dir.path() + " "));
  EXPECT_FALSE(check_cache_file_location(""));
  EXPECT_FALSE(check_cache_file_location("/tmp:"));
  EXPECT_FALSE(check_cache_file_location(dir / "missing"));
  EXPECT_FALSE(check_cache_file_location(dir / "plain"));

  struct stat st;
  if (::stat("/var/tmp", &st) == 0 && S_ISDIR(st.st_mode)) {
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    EXPECT_EQ(orvane::fileio::get_default_temp_directory(), "/var/tmp");
    ::unsetenv("TMPDIR");
  }
  EXPECT_EQ(orvane::fileio::FILEIO_INITIAL_CAPACITY_PER_FILE, 1024u);
  EXPECT_EQ(orvane::fileio::CACHE_PREFIX, "cache://");
  EXPECT_EQ(orvane::fileio::TMP_CACHE_PREFIX, "cache://tmp/");
}

// Sizes are never negative; the buffer sizes are fixed once the process runs.
TEST(FileSettings, RegistryRefusesBadValues) {
  using orvane::flexible_type;
  using orvane::globals::set_global;
  int64_t saved = orvane::fileio::FILEIO_MAXIMUM_CACHE_CAPACITY;
  EXPECT_EQ(set_global("ORVANE_FILEIO_MAXIMUM_CACHE_CAPACITY", flexible_type(-1)), 3);
  EXPECT_EQ(set_global("ORVANE_FILEIO_MAXIMUM_CACHE_CAPACITY_PER_FILE", flexible_type(-5)), 3);
  EXPECT_EQ(orvane::fileio::FILEIO_MAXIMUM_CACHE_CAPACITY, saved);
  EXPECT_EQ(set_global("ORVANE_FILEIO_READER_BUFFER_SIZE", flexible_type(4096)), 2);
  EXPECT_EQ(set_global("ORVANE_CACHE_FILE_LOCATIONS", flexible_type("/no/such/dir")), 3);
  EXPECT_EQ(set_global("ORVANE_FILEIO_MAXIMUM_CACHE_CAPACITY", flexible_type(saved)), 0);
}

}  // namespace
