#include <fileio/file_ownership_handle.hpp>

#include <fileio/fileio_constants.hpp>
#include <fileio/fs_utils.hpp>
#include <fileio/sanitize_url.hpp>
#include <logger/logger.hpp>

namespace orvane {
namespace fileio {

file_ownership_handle::file_ownership_handle(const std::string& name)
    : file_name(name),
      // Only temporary in-memory files go with their last user; anything
      // else (a table saved into "cache://" included) stays until deleted.
      delete_on_destruction(name.compare(0, TMP_CACHE_PREFIX.size(), TMP_CACHE_PREFIX) == 0) {}

file_ownership_handle::file_ownership_handle(const std::string& name, bool delete_flag)
    : file_name(name), delete_on_destruction(delete_flag) {}

file_ownership_handle::~file_ownership_handle() {
  if (!delete_on_destruction || file_name.empty()) return;
  try {
    LOG_STREAM(LOG_DEBUG) << "deleting file " << sanitize_url(file_name) << std::endl;
    delete_path_impl(file_name);
  } catch (...) {
    try {
      LOG_STREAM(LOG_ERROR) << "Exception on attempted deletion of " << sanitize_url(file_name)
                            << std::endl;
    } catch (...) {
    }
  }
}

}  // namespace fileio
}  // namespace orvane
