#ifndef ORVANE_FILEIO_STORAGE_HPP
#define ORVANE_FILEIO_STORAGE_HPP

// One interface per kind of storage (local disk, in-memory files, object
// store, HDFS, web inputs, and names that do not parse), chosen once from a
// parsed location. The file-system utilities and the stream routing act on
// a name only through it.

#include <cstdint>
#include <functional>
#include <ios>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <fileio/fs_utils.hpp>
#include <fileio/location.hpp>

namespace orvane {
namespace fileio {

// A file opened by a storage for a union_fstream.
struct opened_file {
  int type = 1;            // a union_fstream::stream_type
  std::string local_name;  // the local path actually opened, else the name
  std::unique_ptr<std::istream> input;
  std::unique_ptr<std::ostream> output;
  std::function<void()> close_callback;  // the upload of an object-store write
};

class storage {
 public:
  virtual ~storage() = default;
  // Storage failures are results, never exceptions.
  virtual file_status status(const location& loc) const = 0;
  virtual std::vector<listing_entry> list(const location& loc) const = 0;
  // Called for a name whose status is MISSING.
  virtual bool create_directory(const location& loc) const = 0;
  // Deletes a file or an empty directory at once.
  virtual bool remove(const location& loc, file_status status) const = 0;
  // Deletes a directory with everything below it.
  virtual bool remove_directory_tree(const location& loc) const = 0;
  // Called for a name whose status is not MISSING.
  virtual bool change_mode(const location& loc, short mode) const = 0;
  virtual int64_t io_parallelism_id(const location& loc) const = 0;
  // Opens for reading or writing; failures are I/O failures whose message
  // shows the name only in its shown form.
  virtual opened_file open(const location& loc, std::ios_base::openmode mode,
                           const std::string& proxy) const = 0;
};

// A storage of names under which nothing is listed, created, deleted or
// changed, and that need no device lock: web inputs, and names that do not
// parse.
class unchangeable_storage : public storage {
 public:
  std::vector<listing_entry> list(const location&) const override { return {}; }
  bool create_directory(const location&) const override { return false; }
  bool remove(const location&, file_status) const override { return false; }
  bool remove_directory_tree(const location&) const override { return false; }
  bool change_mode(const location&, short) const override { return false; }
  int64_t io_parallelism_id(const location&) const override { return -1; }
};

// The storage that holds the parsed name.
const storage& storage_for(const location& loc);

// Storages of one kind each, for storage_for.
const storage& local_storage();
const storage& cache_storage();
const storage& s3_storage();
const storage& hdfs_storage();
const storage& web_storage();
const storage& unparsed_storage();

// Size of an HDFS file opened by the stream routing; I/O failure when it
// cannot be measured.
uint64_t hdfs_file_size(const std::string& name);

}  // namespace fileio
}  // namespace orvane

#endif
