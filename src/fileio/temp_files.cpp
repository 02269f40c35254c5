#include <fileio/temp_files.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include <boost/filesystem.hpp>

#include <fileio/directory_lock.hpp>
#include <fileio/fileio_constants.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace fs = boost::filesystem;

namespace orvane {

namespace {

// Holds, for the life of the process, every per-process directory this
// process made or uses, and removes them at exit. A forked child inherits
// the set (and shares the holds) but never removes its parent's directories:
// only those named for the running process go.
class temp_file_deleter {
 public:
  void add(const fs::path& dir, fileio::directory_lock held) {
    directories.insert_or_assign(dir, std::move(held));
  }
  // Held, and still there under its name.
  bool holds(const fs::path& dir) const {
    auto it = directories.find(dir);
    return it != directories.end() && it->second.still_named(AT_FDCWD, dir.string());
  }
  ~temp_file_deleter() { remove_own(); }

  // The directories stay held while they are removed. One that another
  // process holds as well (a process of the same id in another pid
  // namespace) is that process's too, and stays.
  void remove_own() {
    const std::string own = std::to_string(::getpid());
    for (auto& entry : directories) {
      const fs::path& dir = entry.first;
      if (dir.filename() != own || !entry.second.hold_alone()) continue;
      LOG_STREAM(LOG_DEBUG) << "Recursive deletion of " << dir << std::endl;
      boost::system::error_code ec;
      fs::remove_all(dir, ec);
    }
  }

 private:
  std::map<fs::path, fileio::directory_lock> directories;
};

std::mutex lock;
uint64_t temp_file_counter = 0;
std::set<std::string> tempfile_history;
temp_file_deleter deleter;

std::string user_directory_name() {
  struct passwd pwd;
  struct passwd* result = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pwd, buf, sizeof(buf), &result) == 0 && result != nullptr &&
      result->pw_name != nullptr) {
    return std::string("orvane-") + result->pw_name;
  }
  return "orvane";
}

// A private directory: a real directory (not a link), owned by the real
// user, not writable by group or others.
bool is_private(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool is_private_directory(const fs::path& dir) {
  struct stat st;
  return ::lstat(dir.c_str(), &st) == 0 && is_private(st);
}

// Creates dir with mode 0700 when it is missing; then checks it is private.
bool make_private_directory(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    ::chmod(dir.c_str(), 0700);
  } else if (errno != EEXIST) {
    return false;
  }
  return is_private_directory(dir);
}

std::string get_orvane_temp_directory(size_t idx) {
  std::vector<std::string> temp_dirs = get_temp_directories();
  CHECK_GT(temp_dirs.size(), 0);
  return (fs::path(temp_dirs[idx % temp_dirs.size()]) / user_directory_name()).string();
}

std::string get_current_process_temp_directory(size_t idx) {
  return (fs::path(get_orvane_temp_directory(idx)) / std::to_string(::getpid())).string();
}

// Makes the per-process directory `proc_dir` when it is missing and holds
// it for the life of the process, so that no reaper takes it for a dead
// process's. False when it cannot be made private and held.
bool make_and_hold(const fs::path& proc_dir) {
  // A reaper that finds the directory just made, before it is held, may
  // take it away: then it is made again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (!make_private_directory(proc_dir)) return false;
    std::optional<fileio::directory_lock> held =
        fileio::directory_lock::hold_for_use(proc_dir.string());
    if (!held) continue;
    struct stat st;
    if (::fstat(held->fd(), &st) != 0 || !is_private(st)) return false;
    deleter.add(proc_dir, std::move(*held));
    return true;
  }
  return false;
}

// Caller holds lock.
void create_current_process_temp_directory(size_t idx) {
  fs::path proc_dir(get_current_process_temp_directory(idx));
  bool ok = false;
  try {
    if (deleter.holds(proc_dir)) return;
    fs::path user_dir = proc_dir.parent_path();
    fs::path location = user_dir.parent_path();
    if (!location.empty() && !fs::is_directory(location)) fs::create_directories(location);
    ok = make_private_directory(user_dir) && make_and_hold(proc_dir);
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    LOG_STREAM(LOG_FATAL) << "Unable to create temporary directories at " << proc_dir
                          << std::endl;
  }
}

std::string zero_padded(uint64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%06llu", static_cast<unsigned long long>(n));
  return buf;
}

// The record a file name belongs to: the equal record, or the greatest record
// before it that is its prefix with no '/' in the rest.
std::set<std::string>::iterator find_record(const std::string& filename, bool exact_only) {
  auto it = tempfile_history.find(filename);
  if (it != tempfile_history.end() || exact_only) return it;
  it = tempfile_history.lower_bound(filename);
  if (it == tempfile_history.begin()) return tempfile_history.end();
  --it;
  if (filename.compare(0, it->size(), *it) == 0 &&
      filename.find('/', it->size()) == std::string::npos) {
    return it;
  }
  return tempfile_history.end();
}

// A directory open for reading, closed with its stream.
struct directory_closer {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using open_directory = std::unique_ptr<DIR, directory_closer>;

// Opens the directory `name` of the directory open as `parent_fd` (or the
// path `name` for AT_FDCWD), never through a symbolic link.
open_directory open_real_directory(int parent_fd, const char* name) {
  const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) ::close(fd);
  return open_directory(dir);
}

// The names in a directory, "." and ".." left out. Listed whole before any
// is removed, so that removals cannot disturb the listing.
std::vector<std::string> entry_names(DIR* dir) {
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

// The process a per-process directory stands for: only a name made of
// decimal digits alone, of a value a process id can take ("116753-keepme"
// and " 42" are someone else's, not a process's).
bool process_id_of(const std::string& name, pid_t& pid) {
  if (name.empty()) return false;
  int64_t value = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<int32_t>::max()) return false;
  }
  if (value == 0) return false;
  pid = static_cast<pid_t>(value);
  return true;
}

bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Removes the entry `name` of the directory open as `parent_fd`, following
// no symbolic link: a file, FIFO, socket or link goes itself (a link as a
// link, its target stays), a real directory with everything in it. False
// when the entry stays, also when `stop` was set before its content was all
// gone; what a stop leaves waits for a later reaping.
bool remove_entry(int parent_fd, const std::string& name, const std::atomic<bool>& stop);

// Removes everything inside the directory open as `dir_fd`; false when
// something stays.
bool remove_content(int dir_fd, const std::atomic<bool>& stop) {
  open_directory dir = open_real_directory(dir_fd, ".");
  if (!dir) return false;
  bool emptied = true;
  for (const std::string& inner : entry_names(dir.get())) {
    if (stop.load()) return false;
    emptied = remove_entry(dir_fd, inner, stop) && emptied;
  }
  return emptied;
}

bool remove_entry(int parent_fd, const std::string& name, const std::atomic<bool>& stop) {
  struct stat st;
  if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent_fd, name.c_str(), 0) == 0;
  open_directory dir = open_real_directory(parent_fd, name.c_str());
  return dir && remove_content(::dirfd(dir.get()), stop) &&
         ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

// Removes the directory `name` of the dead process `pid` from the per-user
// directory open as `user_fd`, only when no live process holds it (its own
// process, under whatever id, or another one that took the id since) and
// the id still names no running process once it is taken; it stays taken
// while it is removed, so that no process starts using it meanwhile.
void reap_process_directory(int user_fd, const std::string& name, pid_t pid,
                            const std::atomic<bool>& stop, temp_reaping_summary& summary) {
  std::optional<fileio::directory_lock> taken =
      fileio::directory_lock::take_for_removal(user_fd, name);
  if (!taken) {
    ++summary.held;
    return;
  }
  if (process_runs(pid)) return;
  if (remove_content(taken->fd(), stop) && taken->still_named(user_fd, name) &&
      ::unlinkat(user_fd, name.c_str(), AT_REMOVEDIR) == 0) {
    ++summary.removed;
  } else if (!stop.load()) {
    ++summary.left;
  }
}

}  // namespace

std::vector<std::string> get_temp_directories() {
  std::string locations = fileio::CACHE_FILE_LOCATIONS;
  std::vector<std::string> result;
  size_t begin = 0;
  while (true) {
    size_t colon = locations.find(':', begin);
    if (colon == std::string::npos) {
      result.push_back(locations.substr(begin));
      return result;
    }
    result.push_back(locations.substr(begin, colon - begin));
    begin = colon + 1;
  }
}

size_t num_temp_directories() { return get_temp_directories().size(); }

std::string get_temp_name() {
  std::lock_guard<std::mutex> guard(lock);
  create_current_process_temp_directory(temp_file_counter);
  std::string name = (fs::path(get_current_process_temp_directory(temp_file_counter)) /
                      zero_padded(temp_file_counter))
                         .string();
  ++temp_file_counter;
  tempfile_history.insert(name);
  return name;
}

bool create_temp_file(const std::string& name) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // The umask may have taken bits away; the owner must read and write.
      const bool ok = ::fchmod(fd, 0600) == 0;
      ::close(fd);
      return ok;
    }
    if (errno != EEXIST) return false;
    ::unlink(name.c_str());
  }
  return false;
}

bool delete_temp_file(std::string filename) {
  {
    std::lock_guard<std::mutex> guard(lock);
    auto it = find_record(filename, false);
    if (it == tempfile_history.end()) return false;
    tempfile_history.erase(it);
  }
  LOG_STREAM(LOG_DEBUG) << "Deleting " << filename << std::endl;
  boost::system::error_code ec;
  bool removed = fs::remove(fs::path(filename), ec);
  return removed && !ec;
}

void delete_temp_files(std::vector<std::string> files) {
  std::lock_guard<std::mutex> guard(lock);
  std::set<std::string> noted;
  for (const std::string& name : files) {
    bool found = false;
    auto exact = tempfile_history.find(name);
    if (exact != tempfile_history.end()) {
      noted.insert(*exact);
      found = true;
    }
    auto prefix = tempfile_history.lower_bound(name);
    if (prefix != tempfile_history.begin()) {
      --prefix;
      if (name.compare(0, prefix->size(), *prefix) == 0 &&
          name.find('/', prefix->size()) == std::string::npos) {
        noted.insert(*prefix);
        found = true;
      }
    }
    if (found) {
      LOG_STREAM(LOG_DEBUG) << "Deleting " << name << std::endl;
      boost::system::error_code ec;
      fs::remove(fs::path(name), ec);
    }
  }
  for (const std::string& record : noted) tempfile_history.erase(record);
}

void remove_temp_directories_before_ending() {
  // Never released: the process ends next.
  lock.lock();
  deleter.remove_own();
}

temp_reaping_summary reap_unused_temp_files(const std::atomic<bool>& stop) {
  temp_reaping_summary summary;
  const size_t n = num_temp_directories();
  for (size_t i = 0; i < n; ++i) {
    const fs::path user_path(get_orvane_temp_directory(i));
    // Only a directory of this user's own: the process directories in any
    // other are not this user's to judge or remove.
    open_directory user_dir = open_real_directory(AT_FDCWD, user_path.c_str());
    struct stat st;
    if (!user_dir || ::fstat(::dirfd(user_dir.get()), &st) != 0 || !is_private(st)) continue;
    const int user_fd = ::dirfd(user_dir.get());
    for (const std::string& name : entry_names(user_dir.get())) {
      if (stop.load()) return summary;
      // Links are never followed: only real directories are candidates.
      if (::fstatat(user_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        continue;
      pid_t pid = 0;
      if (!process_id_of(name, pid)) {
        ++summary.foreign;
        continue;
      }
      if (!process_runs(pid)) reap_process_directory(user_fd, name, pid, stop, summary);
    }
  }
  return summary;
}

std::string summary_line(const temp_reaping_summary& summary) {
  if (summary.removed == 0 && summary.left == 0 && summary.held == 0 && summary.foreign == 0)
    return "";
  std::string line = "Temporary directories of processes that no longer run: " +
                     std::to_string(summary.removed) + " removed";
  if (summary.left != 0) line += "; " + std::to_string(summary.left) + " not removed whole";
  if (summary.held != 0) {
    line += "; " + std::to_string(summary.held) + " kept, held by a running process";
  }
  if (summary.foreign != 0) {
    line += "; other entries passed over: " + std::to_string(summary.foreign);
  }
  return line;
}

void reap_unused_temp_files() {
  const std::atomic<bool> never{false};
  const std::string line = summary_line(reap_unused_temp_files(never));
  if (!line.empty()) LOG_STREAM(LOG_INFO) << line << std::endl;
}

}  // namespace orvane
