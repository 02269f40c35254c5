#ifndef ORVANE_FILEIO_FILE_HANDLE_POOL_HPP
#define ORVANE_FILEIO_FILE_HANDLE_POOL_HPP

// Process-wide pool of file ownership handles: a deletion asked for while a
// handle is alive is deferred until the last handle goes.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <fileio/file_ownership_handle.hpp>

namespace orvane {
namespace fileio {

class file_handle_pool {
 public:
  static file_handle_pool& get_instance();

  // The live handle of the name, or a new one. Temporary in-memory names
  // ("cache://tmp/...") get a handle already marked for deletion.
  std::shared_ptr<file_ownership_handle> register_file(const std::string& file_name);

  // Marks the live handle of the name; false when there is none.
  bool mark_file_for_delete(std::string file_name);

  // Number of registrations after which dead entries are swept.
  static constexpr uint64_t SWEEP_INTERVAL = 16384;

  // For tests: entries held in the map, dead or alive.
  size_t num_entries();

 private:
  file_handle_pool() = default;
  // Caller holds mutex.
  std::shared_ptr<file_ownership_handle> get_file_handle(const std::string& file_name);

  std::mutex mutex;
  uint64_t register_count = 0;
  std::map<std::string, std::weak_ptr<file_ownership_handle>> files;
};

}  // namespace fileio
}  // namespace orvane

#endif
