// Web names: read-only inputs, read through a downloaded copy. No local path
// ever stands for one, so nothing is looked for, listed, written, created or
// deleted under it.
#include <fileio/storage.hpp>

#include <fileio/local_input_stream.hpp>
#include <fileio/open_failure.hpp>
#include <fileio/remote_storage.hpp>
#include <fileio/sanitize_url.hpp>
#include <fileio/union_fstream.hpp>

namespace orvane {
namespace fileio {

namespace {

class web_inputs : public unchangeable_storage {
 public:
  // Not looked for: the input is fetched only when it is read.
  file_status status(const location&) const override { return file_status::REGULAR_FILE; }

  opened_file open(const location& loc, std::ios_base::openmode mode,
                   const std::string&) const override {
    if ((mode & std::ios_base::out) != 0) {
      const std::string reason = "a web name is read-only";
      THROW_LOGGED_OPEN_FAILURE("Cannot open " + sanitize_url(loc.name) + " for writing: " + reason,
                                reason);
    }
    opened_file file;
    file.type = union_fstream::STD;
    file.local_name = remote_storage().get_file(loc.name);
    file.input = fileio_impl::open_local_for_reading(file.local_name, mode);
    return file;
  }
};

}  // namespace

const storage& web_storage() {
  static const web_inputs instance;
  return instance;
}

}  // namespace fileio
}  // namespace orvane
