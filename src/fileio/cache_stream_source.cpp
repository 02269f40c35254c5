/*
 * Reads one named cache block from memory, or from its spill file when the block was spilled
 * before the open or becomes spilled during reading. In memory it keeps its own position against
 * the length taken at open, so bytes appended later are not seen. Once file_source is set, every
 * call forwards to it.
 */
#include <fileio/cache_stream_source.hpp>

#include <algorithm>
#include <cstring>

#include <fileio/fixed_size_cache_manager.hpp>
#include <fileio/general_fstream_source.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace orvane {
namespace fileio_impl {

cache_stream_source::cache_stream_source(const std::string& cache_id) {
  block = fileio::fixed_size_cache_manager::get_instance().get_cache(cache_id);
  // A block spilled already is read wholly from its file, and data and length stay zero.
  if (block->is_spilled()) {
    LOG_STREAM(LOG_INFO) << "Reading " << cache_id << " from " << block->filename << std::endl;
    file_source = std::make_shared<general_fstream_source>(block->filename, false);
  } else {
    data = block->data;
    length = static_cast<int64_t>(block->size);
  }
}

std::streamsize cache_stream_source::read(char* buf, std::streamsize n) {
  if (file_source) return file_source->read(buf, n);
  // This needs position < length; a reader already at its end falls through and gets -1 below.
  if (block->data == nullptr && block->is_spilled() && position < length) {
    // Spilled while this reader was open: continue from the spill file.
    file_source = std::make_shared<general_fstream_source>(block->filename, false);
    // The spill file holds the same bytes, so the in-memory position carries over to it.
    file_source->seek(position, std::ios_base::beg);
    return file_source->read(buf, n);
  }
  // The buffer may have moved since open if a writer grew it.
  data = block->data;
  if (data == nullptr) return -1;
  int64_t count = std::min<int64_t>(length - position, n);
  // -1 marks end of stream; e.g. length 10, position 8 and n 5 copy 2 bytes, and the next call
  // returns -1.
  if (count <= 0) return -1;
  std::memcpy(buf, data + position, static_cast<size_t>(count));
  position += count;
  return count;
}

std::streampos cache_stream_source::seek(boost::iostreams::stream_offset off,
                                         std::ios_base::seekdir way) {
  if (file_source) return file_source->seek(off, way);
  int64_t target;
  if (way == std::ios_base::beg) {
    target = off;
  } else if (way == std::ios_base::cur) {
    target = position + off;
  } else {
    target = length + off;
  }
  // A seek to exactly length is allowed; e.g. length 10 with end and off -3 gives 7, and off 1
  // throws.
  if (target < 0 || target > length) {
    THROW_LOGGED_IO_FAILURE("Bad seek. Index out of range.");
  }
  position = target;
  return std::streampos(static_cast<std::streamoff>(position));
}

void cache_stream_source::close() {
  if (file_source) file_source->close();
}

// A memory reader holds nothing to close, so it always reports open.
bool cache_stream_source::is_open() const { return file_source ? file_source->is_open() : true; }

uint64_t cache_stream_source::file_size() const {
  return file_source ? file_source->file_size() : static_cast<uint64_t>(length);
}

uint64_t cache_stream_source::get_bytes_read() const {
  return file_source ? file_source->get_bytes_read() : static_cast<uint64_t>(position);
}

}  // namespace fileio_impl
}  // namespace orvane
