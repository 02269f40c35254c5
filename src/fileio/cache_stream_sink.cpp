/*
 * Writes bytes into a cache block taken from the manager, growing it as needed. When the block has
 * no data or cannot grow, it is spilled to a file, and file_sink then takes every later write. The
 * status queries answer from the block before the spill and from file_sink after it.
 */
#include <fileio/cache_stream_sink.hpp>

#include <cstring>

#include <fileio/fixed_size_cache_manager.hpp>
#include <fileio/general_fstream_sink.hpp>
#include <logger/logger.hpp>

namespace orvane {
namespace fileio_impl {

cache_stream_sink::cache_stream_sink(const std::string& cache_id)
    : manager(&fileio::fixed_size_cache_manager::get_instance()) {
  // new_cache is given the id, so every sink starts its own block under that name.
  block = manager->new_cache(cache_id);
}

cache_stream_sink::~cache_stream_sink() {
  // A destructor must not throw, so failures on close are only logged.
  if (file_sink) {
    try {
      file_sink->close();
    } catch (std::exception& e) {
      LOG_STREAM(LOG_ERROR) << "Closing the spill file of " << block->cache_id
                            << " failed: " << e.what() << std::endl;
    } catch (...) {
      LOG_STREAM(LOG_ERROR) << "Closing the spill file of " << block->cache_id << " failed"
                            << std::endl;
    }
  }
}

std::streamsize cache_stream_sink::write(const char* buf, std::streamsize n) {
  if (file_sink) return file_sink->write(buf, n);
  if (n <= 0) return 0;
  uint64_t count = static_cast<uint64_t>(n);
  if (block->data != nullptr &&
      (block->size + count <= block->capacity || block->extend_capacity(block->size + count))) {
    std::memcpy(block->data + block->size, buf, count);
    block->size += count;
    return n;
  }
  // From here file_sink is set, so the first check routes all further writes to the file.
  file_sink = block->write_to_file();
  return file_sink->write(buf, n);
}

void cache_stream_sink::close() {
  if (file_sink) file_sink->close();
}

bool cache_stream_sink::is_open() const {
  return file_sink ? file_sink->is_open() : block->data != nullptr;
}
bool cache_stream_sink::good() const {
  return file_sink ? file_sink->good() : block->data != nullptr;
}
bool cache_stream_sink::bad() const { return file_sink ? file_sink->bad() : block->data == nullptr; }
bool cache_stream_sink::fail() const {
  return file_sink ? file_sink->fail() : block->data == nullptr;
}
uint64_t cache_stream_sink::get_bytes_written() const {
  return file_sink ? file_sink->get_bytes_written() : block->size;
}

}  // namespace fileio_impl
}  // namespace orvane
