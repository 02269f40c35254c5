#include <fileio/remote_storage.hpp>

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace orvane {
namespace fileio {

const char* const REMOTE_STORAGE_MODULE = "librowcaster_remote.so";

namespace {

// Constant-initialised, so that a registration made during static
// initialisation is never overwritten by this source's own.
std::atomic<const remote_storage_ops*> registered_ops{nullptr};
std::mutex load_mutex;

// The directory of the running program: the module is taken from there only,
// never from the working directory or a search path that others may set.
std::string program_directory() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return "";
  std::string exe(path, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

}  // namespace

void register_remote_storage(const remote_storage_ops* ops) { registered_ops.store(ops); }

const remote_storage_ops& remote_storage() {
  if (const remote_storage_ops* ops = registered_ops.load()) return *ops;
  std::lock_guard<std::mutex> guard(load_mutex);
  if (const remote_storage_ops* ops = registered_ops.load()) return *ops;
  const std::string path = program_directory() + "/" + REMOTE_STORAGE_MODULE;
  LOG_STREAM(LOG_INFO) << "Loading remote storage from " << path << std::endl;
  // The module registers its operations while it is loaded; it stays loaded.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    THROW_LOGGED_IO_FAILURE(std::string("Remote storage is not available: ") +
                            (error ? error : path));
  }
  const remote_storage_ops* ops = registered_ops.load();
  if (ops == nullptr) {
    THROW_LOGGED_IO_FAILURE("Remote storage is not available: " + path +
                            " offers no operations");
  }
  return *ops;
}

}  // namespace fileio
}  // namespace orvane
