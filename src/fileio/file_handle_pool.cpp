/*
 * Keeps one shared ownership handle per file name for the whole process, so every holder of a file
 * shares the handle whose destructor may delete the file after the last holder lets go. The map
 * holds only weak references: register_file reuses a live handle or makes a new one, and
 * mark_file_for_delete sets the flag on a live one. Dead entries are dropped on lookup or by a
 * periodic sweep. Each public method takes the pool's mutex, which get_file_handle expects its
 * caller to hold.
 */
#include <fileio/file_handle_pool.hpp>

#include <fileio/sanitize_url.hpp>
#include <logger/logger.hpp>

namespace orvane {
namespace fileio {

file_handle_pool& file_handle_pool::get_instance() {
  static file_handle_pool pool;
  return pool;
}

std::shared_ptr<file_ownership_handle> file_handle_pool::get_file_handle(
    const std::string& file_name) {
  auto it = files.find(file_name);
  if (it == files.end()) return nullptr;
  std::shared_ptr<file_ownership_handle> handle = it->second.lock();
  // A dead entry met on lookup is erased at once, so register_file then makes a fresh handle for
  // the name.
  if (!handle) files.erase(it);
  return handle;
}

std::shared_ptr<file_ownership_handle> file_handle_pool::register_file(
    const std::string& file_name) {
  std::lock_guard<std::mutex> guard(mutex);
  std::shared_ptr<file_ownership_handle> handle = get_file_handle(file_name);
  if (!handle) {
    LOG_STREAM(LOG_DEBUG) << "register_file_handle for file " << sanitize_url(file_name)
                          << std::endl;
    handle = std::make_shared<file_ownership_handle>(file_name);
    files[file_name] = handle;
  }
  ++register_count;
  // Names never looked up again would stay as dead entries, so every 16384th registration walks
  // the whole map and erases them.
  if (register_count % SWEEP_INTERVAL == 0) {
    for (auto it = files.begin(); it != files.end();) {
      if (it->second.expired()) {
        it = files.erase(it);
      } else {
        ++it;
      }
    }
  }
  return handle;
}

bool file_handle_pool::mark_file_for_delete(std::string file_name) {
  LOG_STREAM(LOG_DEBUG) << "Function entry" << std::endl;
  std::lock_guard<std::mutex> guard(mutex);
  std::shared_ptr<file_ownership_handle> handle = get_file_handle(file_name);
  if (!handle) return false;
  LOG_STREAM(LOG_DEBUG) << "mark file " << sanitize_url(file_name) << " for deletion "
                        << std::endl;
  handle->delete_on_destruction = true;
  // Letting go here may be the last release: the file is deleted now.
  handle.reset();
  return true;
}

size_t file_handle_pool::num_entries() {
  std::lock_guard<std::mutex> guard(mutex);
  return files.size();
}

}  // namespace fileio
}  // namespace orvane
