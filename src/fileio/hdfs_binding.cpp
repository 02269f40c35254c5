// Run-time binding of the HDFS client library. The program is not linked
// against it: each function of its public C interface is defined here under
// the same name and forwards to the library's function, found on first use.
// Without the library the program runs, the forwarders return neutral
// values, and only "hdfs://" names fail (no connection is ever made).

#include <fileio/hdfs_c_api.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include <globals/globals.hpp>
#include <logger/logger.hpp>

namespace orvane {
namespace {

// The one search for the library: run by the first caller while the others
// wait; never repeated, even if the library is installed later.
std::mutex search_mutex;
std::atomic<bool> shim_attempted{false};
void* libhdfs_handle = nullptr;
bool dlopen_fail = false;

bool try_load(const std::string& path, const std::string& shown) {
  LOG_STREAM(LOG_INFO) << shown << std::endl;
  libhdfs_handle = dlopen(path.c_str(), RTLD_NOW);
  return libhdfs_handle != nullptr;
}

// A working directory that others may write to could hold a planted library.
bool working_directory_is_private() {
  struct stat st;
  return ::stat(".", &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// An empty program directory would turn the first and third places into
// paths from the file-system root; those are skipped.
bool load_library() {
  const std::string program_dir = GLOBALS_MAIN_PROCESS_PATH;
  if (!program_dir.empty()) {
    const std::string path = program_dir + "/libhdfs.so";
    if (try_load(path, "Trying " + path)) return true;
  }
  if (working_directory_is_private()) {
    if (try_load("./libhdfs.so", "Trying ./libhdfs.so")) return true;
  } else {
    LOG_STREAM(LOG_INFO) << "Skipping ./libhdfs.so: the working directory is writable by others"
                         << std::endl;
  }
  if (!program_dir.empty()) {
    const std::string path = program_dir + "/../../../../deps/local/lib/libhdfs.so";
    if (try_load(path, "Trying " + path)) return true;
  }
  return try_load("libhdfs.so", "Trying global libhdfs.so");
}

void* get_symbol(const char* name) {
  if (!shim_attempted.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(search_mutex);
    if (!shim_attempted.load(std::memory_order_relaxed)) {
      if (!load_library()) {
        LOG_STREAM(LOG_INFO) << "Unable to load libhdfs.so" << std::endl;
        dlopen_fail = true;
      }
      shim_attempted.store(true, std::memory_order_release);
    }
  }
  if (libhdfs_handle == nullptr || dlopen_fail) return nullptr;
  return dlsym(libhdfs_handle, name);
}

// The library's function `name`, cached once found. A missing function is
// looked up again on each call (cheap once the search has run).
template <typename F>
F* resolve(std::atomic<F*>& cache, const char* name) {
  F* f = cache.load(std::memory_order_relaxed);
  if (f == nullptr) {
    f = reinterpret_cast<F*>(get_symbol(name));
    if (f != nullptr) cache.store(f, std::memory_order_relaxed);
  }
  return f;
}

}  // namespace
}  // namespace orvane

// One forwarder: `neutral` is returned when the library or the function is
// missing (empty for the functions that return nothing), with errno cleared:
// the library's search leaves the loader's error there, which is no error of
// the call.
#define ORV_HDFS_FORWARD(ret, name, neutral, params, args)                     \
  extern "C" ret name params {                                                 \
    static std::atomic<decltype(&name)> ptr_##name{nullptr};                   \
    decltype(&name) f = ::orvane::resolve(ptr_##name, #name);                  \
    if (f == nullptr) {                                                        \
      errno = 0;                                                               \
      return neutral;                                                          \
    }                                                                          \
    return f args;                                                             \
  }

ORV_HDFS_FORWARD(hdfsFS, hdfsConnectAsUser, nullptr,
                 (const char* host, tPort port, const char* user), (host, port, user))
ORV_HDFS_FORWARD(hdfsFS, hdfsConnect, nullptr, (const char* host, tPort port), (host, port))
ORV_HDFS_FORWARD(int, hdfsDisconnect, 0, (hdfsFS fs), (fs))
ORV_HDFS_FORWARD(hdfsFile, hdfsOpenFile, nullptr,
                 (hdfsFS fs, const char* path, int flags, int buffer_size, short replication,
                  tSize block_size),
                 (fs, path, flags, buffer_size, replication, block_size))
ORV_HDFS_FORWARD(int, hdfsCloseFile, 0, (hdfsFS fs, hdfsFile file), (fs, file))
ORV_HDFS_FORWARD(int, hdfsExists, 0, (hdfsFS fs, const char* path), (fs, path))
ORV_HDFS_FORWARD(int, hdfsSeek, 0, (hdfsFS fs, hdfsFile file, tOffset position),
                 (fs, file, position))
ORV_HDFS_FORWARD(tOffset, hdfsTell, 0, (hdfsFS fs, hdfsFile file), (fs, file))
ORV_HDFS_FORWARD(tSize, hdfsRead, 0, (hdfsFS fs, hdfsFile file, void* buffer, tSize length),
                 (fs, file, buffer, length))
ORV_HDFS_FORWARD(tSize, hdfsPread, 0,
                 (hdfsFS fs, hdfsFile file, tOffset position, void* buffer, tSize length),
                 (fs, file, position, buffer, length))
ORV_HDFS_FORWARD(tSize, hdfsWrite, 0,
                 (hdfsFS fs, hdfsFile file, const void* buffer, tSize length),
                 (fs, file, buffer, length))
ORV_HDFS_FORWARD(int, hdfsFlush, 0, (hdfsFS fs, hdfsFile file), (fs, file))
ORV_HDFS_FORWARD(int, hdfsAvailable, 0, (hdfsFS fs, hdfsFile file), (fs, file))
ORV_HDFS_FORWARD(int, hdfsCopy, 0,
                 (hdfsFS source_fs, const char* source, hdfsFS destination_fs,
                  const char* destination),
                 (source_fs, source, destination_fs, destination))
ORV_HDFS_FORWARD(int, hdfsMove, 0,
                 (hdfsFS source_fs, const char* source, hdfsFS destination_fs,
                  const char* destination),
                 (source_fs, source, destination_fs, destination))
ORV_HDFS_FORWARD(int, hdfsDelete, 0, (hdfsFS fs, const char* path, int recursive),
                 (fs, path, recursive))
ORV_HDFS_FORWARD(int, hdfsRename, 0, (hdfsFS fs, const char* old_path, const char* new_path),
                 (fs, old_path, new_path))
ORV_HDFS_FORWARD(char*, hdfsGetWorkingDirectory, nullptr,
                 (hdfsFS fs, char* buffer, size_t buffer_size), (fs, buffer, buffer_size))
ORV_HDFS_FORWARD(int, hdfsSetWorkingDirectory, 0, (hdfsFS fs, const char* path), (fs, path))
ORV_HDFS_FORWARD(int, hdfsCreateDirectory, 0, (hdfsFS fs, const char* path), (fs, path))
ORV_HDFS_FORWARD(int, hdfsSetReplication, 0,
                 (hdfsFS fs, const char* path, int16_t replication), (fs, path, replication))
ORV_HDFS_FORWARD(hdfsFileInfo*, hdfsListDirectory, nullptr,
                 (hdfsFS fs, const char* path, int* count), (fs, path, count))
ORV_HDFS_FORWARD(hdfsFileInfo*, hdfsGetPathInfo, nullptr, (hdfsFS fs, const char* path),
                 (fs, path))
ORV_HDFS_FORWARD(void, hdfsFreeFileInfo, , (hdfsFileInfo * infos, int count), (infos, count))
ORV_HDFS_FORWARD(char***, hdfsGetHosts, nullptr,
                 (hdfsFS fs, const char* path, tOffset start, tOffset length),
                 (fs, path, start, length))
ORV_HDFS_FORWARD(void, hdfsFreeHosts, , (char*** hosts), (hosts))
ORV_HDFS_FORWARD(tOffset, hdfsGetDefaultBlockSize, 0, (hdfsFS fs), (fs))
ORV_HDFS_FORWARD(tOffset, hdfsGetCapacity, 0, (hdfsFS fs), (fs))
ORV_HDFS_FORWARD(tOffset, hdfsGetUsed, 0, (hdfsFS fs), (fs))
ORV_HDFS_FORWARD(int, hdfsChown, 0,
                 (hdfsFS fs, const char* path, const char* owner, const char* group),
                 (fs, path, owner, group))
ORV_HDFS_FORWARD(int, hdfsChmod, 0, (hdfsFS fs, const char* path, short mode), (fs, path, mode))
ORV_HDFS_FORWARD(int, hdfsUtime, 0,
                 (hdfsFS fs, const char* path, tTime modified, tTime accessed),
                 (fs, path, modified, accessed))
