// Object-store names: read through a downloaded copy, written to a local
// temporary file that is uploaded when the stream closes.
#include <fileio/storage.hpp>

#include <fstream>

#include <cloudvat/s3_api.hpp>
#include <fileio/local_input_stream.hpp>
#include <fileio/remote_storage.hpp>
#include <fileio/sanitize_url.hpp>
#include <fileio/temp_files.hpp>
#include <fileio/union_fstream.hpp>
#include <logger/assertions.hpp>

namespace orvane {
namespace fileio {

namespace {

// Every operation goes through remote_storage(), which loads the remote module on first use and
// throws an I/O failure when it cannot. Each call passes "" as proxy.
class object_store : public storage {
 public:
  file_status status(const location& loc) const override {
    // The pair is read as (anything found under the name, whether it is a directory); a name with
    // nothing under it is MISSING.
    const std::pair<bool, bool> found = remote_storage().is_directory(loc.name, "");
    if (!found.first) return file_status::MISSING;
    return found.second ? file_status::DIRECTORY : file_status::REGULAR_FILE;
  }

  std::vector<listing_entry> list(const location& loc) const override {
    std::vector<listing_entry> result;
    // Directories are listed before objects, each with the status its group gives it.
    cloudvat::list_objects_response response = remote_storage().list_directory(loc.name, "");
    for (auto& d : response.directories) result.emplace_back(d, file_status::DIRECTORY);
    for (auto& o : response.objects) result.emplace_back(o, file_status::REGULAR_FILE);
    return result;
  }

  // Nothing to create: a store has no directories.
  bool create_directory(const location&) const override { return true; }

  bool remove(const location& loc, file_status) const override {
    // The store reports an error as text, so an empty reply is success; the status is not needed
    // to choose how to delete.
    return remote_storage().delete_object(loc.name, "").empty();
  }

  bool remove_directory_tree(const location& loc) const override {
    return remote_storage().delete_prefix(loc.name, "").empty();
  }

  bool change_mode(const location&, short) const override { return true; }
  int64_t io_parallelism_id(const location&) const override { return -1; }

  opened_file open(const location& loc, std::ios_base::openmode mode,
                   const std::string& proxy) const override {
    opened_file file;
    file.type = union_fstream::STD;
    // A write goes to a new 0600 temporary file, and its upload is set as the close callback, so
    // the object is only written when the union_fstream closes.
    if ((mode & std::ios_base::out) != 0) {
      file.local_name = get_temp_name();
      if (!create_temp_file(file.local_name)) {
        THROW_LOGGED_IO_FAILURE("Cannot open " + sanitize_url(loc.name) + " for writing");
      }
      file.close_callback = get_s3_upload_callback(file.local_name, loc.name, proxy);
      file.output.reset(new std::fstream(file.local_name, mode));
    } else {
      // A read opens the local copy from the download cache, so local_name is that copy's path,
      // not the object-store name.
      file.local_name = remote_storage().get_file(loc.name);
      file.input = fileio_impl::open_local_for_reading(file.local_name, mode);
    }
    return file;
  }
};

}  // namespace

// One instance, made on the first call; a function-local static is initialised only once, even
// under concurrent first calls.
const storage& s3_storage() {
  static const object_store instance;
  return instance;
}

}  // namespace fileio
}  // namespace orvane
