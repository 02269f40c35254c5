#ifndef ORVANE_FILEIO_FILE_OWNERSHIP_HANDLE_HPP
#define ORVANE_FILEIO_FILE_OWNERSHIP_HANDLE_HPP

#include <string>

namespace orvane {
namespace fileio {

// Shared by every holder of one file (made only by the file handle pool).
// When the last holder lets go and the flag is set, the file is deleted.
class file_ownership_handle {
 public:
  explicit file_ownership_handle(const std::string& name);
  file_ownership_handle(const std::string& name, bool delete_on_destruction);
  ~file_ownership_handle();
  file_ownership_handle(const file_ownership_handle&) = delete;
  file_ownership_handle& operator=(const file_ownership_handle&) = delete;

  std::string file_name;
  bool delete_on_destruction = false;
};

}  // namespace fileio
}  // namespace orvane

#endif
