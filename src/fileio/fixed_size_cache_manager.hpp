#ifndef ORVANE_FILEIO_FIXED_SIZE_CACHE_MANAGER_HPP
#define ORVANE_FILEIO_FIXED_SIZE_CACHE_MANAGER_HPP

// In-memory "cache://" files. One block per name holds the bytes in memory
// within a process-wide budget; a block that cannot grow spills into a
// temporary file and continues there.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvane {
namespace fileio_impl {
class general_fstream_sink;
}

namespace fileio {

class fixed_size_cache_manager;

class cache_block {
 public:
  cache_block(const std::string& cache_id, uint64_t max_capacity,
              fixed_size_cache_manager* owner);
  ~cache_block();
  cache_block(const cache_block&) = delete;
  cache_block& operator=(const cache_block&) = delete;

  // Clears the block, then gives it up to min(max_capacity, 1024) bytes.
  void initialize_memory(uint64_t max_capacity);
  // Makes room for n bytes in total; false when the block must spill.
  bool extend_capacity(uint64_t n);
  // Frees the buffer; the block is then empty.
  void release_memory();
  // Spills: writes the bytes to a new temporary file and frees the buffer.
  // Returns the open sink on that file.
  std::shared_ptr<fileio_impl::general_fstream_sink> write_to_file();
  // Frees the memory or deletes the spill file.
  void clear();

  bool is_spilled() const { return !filename.empty(); }

  std::string cache_id;
  uint64_t maximum_capacity = 0;
  uint64_t capacity = 0;
  uint64_t size = 0;
  char* data = nullptr;
  std::string filename;
  fixed_size_cache_manager* owner = nullptr;
};

class fixed_size_cache_manager {
 public:
  static fixed_size_cache_manager& get_instance();
  ~fixed_size_cache_manager();

  // "cache://tmp/" + counter (at least six digits) + suffix.
  std::string get_temp_cache_id(std::string suffix = "");

  // The block of the name, created or made fresh for writing. When a reader
  // still holds the old block, the writer gets a new block and the reader
  // keeps the old bytes.
  std::shared_ptr<cache_block> new_cache(const std::string& cache_id);

  // The existing block; throws std::out_of_range
  // "Cannot find cache block with id " + name when there is none.
  std::shared_ptr<cache_block> get_cache(const std::string& cache_id);

  // Removes the block from the map; its memory or spill file goes with its
  // last holder.
  void free(std::shared_ptr<cache_block> block);

  void increment_utilization(int64_t amount) { utilization.fetch_add(amount); }
  void decrement_utilization(int64_t amount) { utilization.fetch_sub(amount); }
  int64_t get_utilization() const { return utilization.load(); }

  // Drops every block (used at exit).
  void clear();

 private:
  fixed_size_cache_manager() = default;
  // Spills the largest block that no stream holds; caller holds mutex.
  void try_cache_evict();

  uint64_t temp_cache_counter = 0;
  std::atomic<int64_t> utilization{0};
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<cache_block>> cache_blocks;
};

}  // namespace fileio
}  // namespace orvane

#endif
