/*
 * Keeps named in-memory files under a process-wide byte budget. The manager maps each name to a
 * cache_block, and each block reports every byte it allocates or frees to the manager's atomic
 * utilization counter. new_cache sets a block's ceiling from what is left of the budget and the
 * per-file limit. A block grows by doubling in extend_capacity; when that is refused the block is
 * spilled with write_to_file and lives on in a temporary file. When the budget is full at
 * creation, the largest block that no stream holds is spilled first.
 */
#include <fileio/fixed_size_cache_manager.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fileio/fileio_constants.hpp>
#include <fileio/general_fstream_sink.hpp>
#include <fileio/temp_files.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace orvane {
namespace fileio {

namespace {
// A negative setting counts as no budget at all, so blocks get a ceiling of 0 and must spill.
uint64_t cache_budget() {
  return FILEIO_MAXIMUM_CACHE_CAPACITY < 0 ? 0
                                           : static_cast<uint64_t>(FILEIO_MAXIMUM_CACHE_CAPACITY);
}
uint64_t per_file_budget() {
  return FILEIO_MAXIMUM_CACHE_CAPACITY_PER_FILE < 0
             ? 0
             : static_cast<uint64_t>(FILEIO_MAXIMUM_CACHE_CAPACITY_PER_FILE);
}
uint64_t utilization_of(const fixed_size_cache_manager* owner) {
  int64_t u = owner->get_utilization();
  return u < 0 ? 0 : static_cast<uint64_t>(u);
}
}  // namespace

// ---------------------------------------------------------------- cache_block

cache_block::cache_block(const std::string& id, uint64_t max_capacity,
                         fixed_size_cache_manager* manager)
    : cache_id(id), owner(manager) {
  initialize_memory(max_capacity);
}

cache_block::~cache_block() { clear(); }

void cache_block::initialize_memory(uint64_t max_capacity) {
  clear();
  maximum_capacity = max_capacity;
  size = 0;
  // A ceiling of 0 leaves data null, so the first extend_capacity fails and the block spills.
  capacity = std::min<uint64_t>(max_capacity, FILEIO_INITIAL_CAPACITY_PER_FILE);
  data = nullptr;
  if (capacity > 0) {
    data = static_cast<char*>(std::malloc(capacity));
    // A failed malloc is not an error here: the block has no buffer and spills on its first
    // growth.
    if (data == nullptr) {
      capacity = 0;
    } else {
      owner->increment_utilization(static_cast<int64_t>(capacity));
    }
  }
}

bool cache_block::extend_capacity(uint64_t n) {
  if (data == nullptr) return false;
  if (n > maximum_capacity) return false;
  if (capacity >= n) return true;
  // Doubles, clamped at the ceiling, unless n needs more. E.g. with capacity 1024, n = 1500 gives
  // 2048 and n = 5000 gives 5000; with capacity 2048 and a 3000-byte ceiling, n = 2500 gives 3000.
  uint64_t target = capacity * 2;
  if (target <= n) {
    target = n;
  } else if (maximum_capacity < target) {
    target = maximum_capacity;
  }
  uint64_t used = utilization_of(owner);
  // The block's own bytes are left out of the total because realloc replaces them; if the grown
  // size would pass the budget, exactly n bytes are tried before the block has to spill.
  uint64_t others = used > capacity ? used - capacity : 0;
  uint64_t budget = cache_budget();
  uint64_t new_capacity;
  if (others + target <= budget) {
    new_capacity = target;
  } else if (others + n <= budget) {
    new_capacity = n;
  } else {
    return false;
  }
  char* grown = static_cast<char*>(std::realloc(data, new_capacity));
  if (grown == nullptr) return false;
  data = grown;
  owner->increment_utilization(static_cast<int64_t>(new_capacity - capacity));
  capacity = new_capacity;
  return true;
}

void cache_block::release_memory() {
  if (data != nullptr) {
    std::free(data);
    owner->decrement_utilization(static_cast<int64_t>(capacity));
  }
  data = nullptr;
  size = 0;
  capacity = 0;
  maximum_capacity = 0;
}

std::shared_ptr<fileio_impl::general_fstream_sink> cache_block::write_to_file() {
  // A block spills at most once: filename is set only here.
  CHECK_TRUE(filename.empty());
  std::string spill_name = get_temp_name();
  LOG_STREAM(LOG_DEBUG) << "Flushing to " << spill_name << std::endl;
  std::shared_ptr<fileio_impl::general_fstream_sink> sink;
  try {
    if (!create_temp_file(spill_name)) {
      THROW_LOGGED_IO_FAILURE("Cannot open " + spill_name + " for writing");
    }
    sink = std::make_shared<fileio_impl::general_fstream_sink>(spill_name, false);
    if (data != nullptr && size > 0) {
      std::streamsize written = sink->write(data, static_cast<std::streamsize>(size));
      if (written != static_cast<std::streamsize>(size)) {
        THROW_LOGGED_IO_FAILURE("Fail to write. Disk may be full.");
      }
    }
  } catch (...) {
    // The block keeps its bytes in memory; the half-made file goes.
    sink.reset();
    delete_temp_file(spill_name);
    throw;
  }
  // The name is recorded before the buffer is freed, so from here on the block counts as spilled;
  // the returned sink is still open for the caller to keep writing.
  filename = spill_name;
  release_memory();
  return sink;
}

void cache_block::clear() {
  if (data != nullptr) {
    LOG_STREAM(LOG_DEBUG) << "Releasing cache ID " << cache_id << std::endl;
    release_memory();
  } else if (!filename.empty()) {
    try {
      LOG_STREAM(LOG_DEBUG) << "Releasing cache ID " << cache_id << std::endl;
      LOG_STREAM(LOG_DEBUG) << "Deleting cached file " << filename << std::endl;
      // A failed deletion is only logged, since clear also runs from the destructor; the name is
      // cleared either way.
      delete_temp_file(filename);
    } catch (...) {
      LOG_STREAM(LOG_WARNING) << "Failed to delete temporary file: " << filename << std::endl;
    }
    filename.clear();
  }
}

// --------------------------------------------------- fixed_size_cache_manager

fixed_size_cache_manager& fixed_size_cache_manager::get_instance() {
  static fixed_size_cache_manager manager;
  return manager;
}

fixed_size_cache_manager::~fixed_size_cache_manager() { clear(); }

std::string fixed_size_cache_manager::get_temp_cache_id(std::string suffix) {
  std::lock_guard<std::mutex> guard(mutex);
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%06llu", static_cast<unsigned long long>(temp_cache_counter));
  ++temp_cache_counter;
  return TMP_CACHE_PREFIX + buf + suffix;
}

std::shared_ptr<cache_block> fixed_size_cache_manager::new_cache(const std::string& cache_id) {
  std::lock_guard<std::mutex> guard(mutex);
  LOG_STREAM_EVERY(5, LOG_INFO) << "Cache Utilization:" << get_utilization() << std::endl;
  uint64_t budget = cache_budget();
  // A full budget spills at most one block before the new one is sized; if nothing could be
  // spilled, the allowance below is 0.
  if (utilization_of(this) >= budget) try_cache_evict();
  uint64_t used = utilization_of(this);
  // E.g. a 2048 MiB budget with 1948 MiB in use and a 128 MiB per-file limit gives a 100 MiB
  // ceiling.
  uint64_t allowance = used < budget ? std::min(per_file_budget(), budget - used) : 0;

  auto it = cache_blocks.find(cache_id);
  if (it == cache_blocks.end()) {
    LOG_STREAM(LOG_DEBUG) << "New cache block " << cache_id << " Capacity = " << allowance
                          << std::endl;
    auto block = std::make_shared<cache_block>(cache_id, allowance, this);
    cache_blocks[cache_id] = block;
    return block;
  }
  LOG_STREAM(LOG_DEBUG) << "Overwrite cache block " << cache_id << " Capacity = " << allowance
                        << std::endl;
  std::shared_ptr<cache_block>& block = it->second;
  if (block.use_count() > 1) {
    // A stream still holds the old content: leave it to that holder and give
    // the writer a block of its own.
    uint64_t max_capacity = block->is_spilled() ? allowance : block->maximum_capacity;
    // release_memory set a spilled block's stored ceiling to 0, so the fresh allowance is used
    // instead.
    block = std::make_shared<cache_block>(cache_id, max_capacity, this);
    return block;
  }
  // For the same reason a spilled block gets the allowance; initialize_memory's clear also deletes
  // its spill file.
  if (block->is_spilled()) {
    block->initialize_memory(allowance);
  } else {
    block->initialize_memory(block->maximum_capacity);
  }
  return block;
}

void fixed_size_cache_manager::try_cache_evict() {
  CHECK_TRUE(!(mutex.try_lock()));
  std::shared_ptr<cache_block> candidate;
  uint64_t largest = 0;
  for (auto& entry : cache_blocks) {
    const std::shared_ptr<cache_block>& block = entry.second;
    // Only blocks held by the map alone are spilled, so no stream loses its buffer; the largest in
    // memory is chosen, and a block of size 0 never is.
    if (block.use_count() == 1 && !block->is_spilled() && block->size > largest) {
      candidate = block;
      largest = block->size;
    }
  }
  if (!candidate) return;
  LOG_STREAM_EVERY(5, LOG_INFO) << "Evicting " << candidate->cache_id << " with size "
                                << candidate->size << std::endl;
  std::shared_ptr<fileio_impl::general_fstream_sink> sink = candidate->write_to_file();
  sink->close();
  sink.reset();
  LOG_STREAM_EVERY(5, LOG_INFO) << "Cache Utilization:" << get_utilization() << std::endl;
}

std::shared_ptr<cache_block> fixed_size_cache_manager::get_cache(const std::string& cache_id) {
  LOG_STREAM(LOG_DEBUG) << "Get cache block " << cache_id << std::endl;
  std::lock_guard<std::mutex> guard(mutex);
  auto it = cache_blocks.find(cache_id);
  if (it == cache_blocks.end()) {
    throw std::out_of_range("Cannot find cache block with id " + cache_id);
  }
  return it->second;
}

void fixed_size_cache_manager::free(std::shared_ptr<cache_block> block) {
  LOG_STREAM(LOG_DEBUG) << "Free cache block " << block->cache_id << std::endl;
  std::shared_ptr<cache_block> released;
  {
    std::lock_guard<std::mutex> guard(mutex);
    auto it = cache_blocks.find(block->cache_id);
    CHECK_TRUE(it != cache_blocks.end());
    // A newer block under the same name is not this one's to remove.
    if (it->second != block) return;
    // Moved out so that the map's reference is dropped only after the mutex is released.
    released = std::move(it->second);
    cache_blocks.erase(it);
  }
}

void fixed_size_cache_manager::clear() { cache_blocks.clear(); }

}  // namespace fileio
}  // namespace orvane
