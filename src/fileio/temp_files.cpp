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
#include <memory>
#include <mutex>
#include <set>

#include <boost/filesystem.hpp>

#include <fileio/fileio_constants.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace fs = boost::filesystem;

namespace orvane {

namespace {

// Removes, at process exit, every per-process directory this process made.
// A forked child inherits the set but never removes its parent's directories:
// only those named for the running process go.
class temp_file_deleter {
 public:
  void add(const fs::path& dir) { directories.insert(dir); }
  bool holds(const fs::path& dir) const { return directories.count(dir) > 0; }
  ~temp_file_deleter() { remove_own(); }

  void remove_own() {
    const std::string own = std::to_string(::getpid());
    for (const fs::path& dir : directories) {
      if (dir.filename() != own) continue;
      LOG_STREAM(LOG_DEBUG) << "Recursive deletion of " << dir << std::endl;
      boost::system::error_code ec;
      fs::remove_all(dir, ec);
    }
  }

 private:
  std::set<fs::path> directories;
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

// Caller holds lock.
void create_current_process_temp_directory(size_t idx) {
  fs::path proc_dir(get_current_process_temp_directory(idx));
  bool ok = false;
  try {
    fs::path user_dir = proc_dir.parent_path();
    fs::path location = user_dir.parent_path();
    if (!location.empty() && !fs::is_directory(location)) fs::create_directories(location);
    ok = make_private_directory(user_dir) && make_private_directory(proc_dir);
    if (ok && !deleter.holds(proc_dir)) deleter.add(proc_dir);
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

// Removes the entry `name` of the directory open as `parent_fd` (shown as
// `path` in log lines), following no symbolic link: a dead process's
// directory with everything in it, and, calling itself, each thing inside: a
// file, FIFO, socket or link goes itself (a link as a link, its target
// stays), a real directory with its content. False when the entry stays,
// also when `stop` was set before its content was all gone; what a stop
// leaves waits for a later reaping.
bool delete_proc_directory(int parent_fd, const std::string& name, const fs::path& path,
                           const std::atomic<bool>& stop) {
  struct stat st;
  bool removed = false;
  if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    removed = false;
  } else if (!S_ISDIR(st.st_mode)) {
    removed = ::unlinkat(parent_fd, name.c_str(), 0) == 0;
  } else if (open_directory dir = open_real_directory(parent_fd, name.c_str())) {
    bool emptied = true;
    for (const std::string& inner : entry_names(dir.get())) {
      if (stop.load()) return false;
      emptied = delete_proc_directory(::dirfd(dir.get()), inner, path / inner, stop) && emptied;
    }
    // What stayed inside has said so already.
    if (!emptied) return false;
    removed = ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0;
  }
  if (removed) {
    LOG_STREAM(LOG_DEBUG) << "Deleting " << path << std::endl;
  } else {
    LOG_STREAM(LOG_WARNING) << "Unable to delete " << path << std::endl;
  }
  return removed;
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

void reap_unused_temp_files(const std::atomic<bool>& stop) {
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
      if (stop.load()) return;
      const fs::path entry = user_path / name;
      // Links are never followed: only real directories are candidates.
      if (::fstatat(user_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        continue;
      pid_t pid = 0;
      if (!process_id_of(name, pid)) {
        LOG_STREAM(LOG_WARNING) << "Unexpcted file in Orvane's temp directory: " << entry
                                << std::endl;
        continue;
      }
      if (process_runs(pid)) continue;
      LOG_STREAM(LOG_NOTICE) << "Deleting orphaned temp directory found in " << entry.string()
                             << std::endl;
      delete_proc_directory(user_fd, name, entry, stop);
    }
  }
}

void reap_unused_temp_files() {
  const std::atomic<bool> never{false};
  reap_unused_temp_files(never);
}

}  // namespace orvane
