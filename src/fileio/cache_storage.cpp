// In-memory "cache://" files: never directories.
#include <fileio/storage.hpp>

#include <boost/algorithm/string/predicate.hpp>

#include <fileio/fixed_size_cache_manager.hpp>
#include <fileio/routed_streams.hpp>
#include <fileio/temp_files.hpp>
#include <fileio/union_fstream.hpp>

namespace orvane {
namespace fileio {

namespace {

// A storage over the blocks of the fixed_size_cache_manager singleton, keyed by the location's
// path; a lookup that throws is read as missing or failed.
class memory_files : public storage {
 public:
  file_status status(const location& loc) const override {
    try {
      // Only whether the lookup throws matters here; the returned block is dropped at once.
      fixed_size_cache_manager::get_instance().get_cache(loc.path);
      return file_status::REGULAR_FILE;
    } catch (...) {
      return file_status::MISSING;
    }
  }

  std::vector<listing_entry> list(const location&) const override { return {}; }
  // Nothing to create: in-memory files have no directories.
  bool create_directory(const location&) const override { return true; }

  bool remove(const location& loc, file_status) const override {
    try {
      auto& manager = fixed_size_cache_manager::get_instance();
      // The block is found by path before freeing, so a missing name throws and ends as false.
      manager.free(manager.get_cache(loc.path));
      return true;
    } catch (...) {
      return false;
    }
  }

  // With no directories there is no tree to remove, so this always reports failure.
  bool remove_directory_tree(const location&) const override { return false; }
  bool change_mode(const location&, short) const override { return true; }

  // -1 in memory; a spilled file lies on the temporary location whose path
  // begins its name.
  int64_t io_parallelism_id(const location& loc) const override {
    try {
      std::shared_ptr<cache_block> block = fixed_size_cache_manager::get_instance().get_cache(loc.path);
      // An empty filename means the block never spilled, so it still lives in memory.
      if (block->filename.empty()) return -1;
      std::vector<std::string> locations = get_temp_directories();
      // The first temporary location that begins the spill name gives the id; e.g. locations
      // {"/t0", "/t1"} and filename "/t1/f" give 1.
      for (size_t i = 0; i < locations.size(); ++i) {
        if (boost::algorithm::starts_with(block->filename, locations[i])) return static_cast<int64_t>(i);
      }
      // A spill file under none of the locations, like a failed lookup below, counts as location
      // 0.
      return 0;
    } catch (...) {
      return 0;
    }
  }

  opened_file open(const location& loc, std::ios_base::openmode mode,
                   const std::string&) const override {
    opened_file file;
    file.type = union_fstream::CACHE;
    file.local_name = loc.name;
    // Any mode with out builds a sink, which makes a new block under the path; every other mode
    // reads the existing block. Both use 4096-byte stream buffers.
    if ((mode & std::ios_base::out) != 0) {
      file.output.reset(
          new fileio_impl::ocache_stream(fileio_impl::cache_stream_sink(loc.path), 4096));
    } else {
      file.input.reset(
          new fileio_impl::icache_stream(fileio_impl::cache_stream_source(loc.path), 4096));
    }
    return file;
  }
};

}  // namespace

const storage& cache_storage() {
  // One shared instance serves every caller; all state lives in the cache manager.
  static const memory_files instance;
  return instance;
}

}  // namespace fileio
}  // namespace orvane
