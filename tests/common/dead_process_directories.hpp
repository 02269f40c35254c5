// Per-process temporary directories of processes that no longer run, made in
// bulk for the reaper tests: each is named by a number above the system's
// largest process id, so that no process can run under it, and holds a few
// small files.
#ifndef ORV_TESTS_COMMON_DEAD_PROCESS_DIRECTORIES_HPP
#define ORV_TESTS_COMMON_DEAD_PROCESS_DIRECTORIES_HPP

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace orv_test {

// Where many small files come and go quickly: the memory file system when
// the machine has one, else the temporary directory.
inline std::string quick_scratch_base() {
  struct stat st;
  if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

inline long largest_process_id() {
  long pid_max = 4194304;  // the kernel's bound when /proc does not say
  std::ifstream("/proc/sys/kernel/pid_max") >> pid_max;
  return pid_max;
}

// Makes `count` dead processes' directories in `user_dir`, `files` files in each.
inline void make_dead_process_directories(const std::string& user_dir, size_t count,
                                          size_t files) {
  const long first = largest_process_id() + 1;
  for (size_t i = 0; i < count; ++i) {
    const std::string dir = user_dir + "/" + std::to_string(first + long(i));
    if (::mkdir(dir.c_str(), 0700) != 0) throw std::runtime_error("mkdir " + dir);
    for (size_t f = 0; f < files; ++f) {
      const std::string name = dir + "/00000" + std::to_string(f);
      const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
      if (fd < 0) throw std::runtime_error("create " + name);
      const bool written = ::write(fd, "left behind", 11) == 11;
      ::close(fd);
      if (!written) throw std::runtime_error("write " + name);
    }
  }
}

// The number of entries in a directory; 0 when it cannot be listed.
inline size_t entry_count(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  size_t n = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") ++n;
  }
  ::closedir(d);
  return n;
}

}  // namespace orv_test

#endif
