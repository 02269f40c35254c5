#ifndef ORVANE_FILEIO_CACHE_STREAM_SOURCE_HPP
#define ORVANE_FILEIO_CACHE_STREAM_SOURCE_HPP

// Seekable input device over one in-memory file (or its spill file).

#include <cstdint>
#include <ios>
#include <memory>
#include <string>

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/positioning.hpp>

namespace orvane {
namespace fileio {
class cache_block;
}
namespace fileio_impl {

class general_fstream_source;

class cache_stream_source {
 public:
  typedef char char_type;
  struct category : public boost::iostreams::device_tag,
                    public boost::iostreams::input_seekable,
                    public boost::iostreams::closable_tag {};

  // Throws std::out_of_range when the name has no block.
  explicit cache_stream_source(const std::string& cache_id);

  std::streamsize read(char* buf, std::streamsize n);
  std::streampos seek(boost::iostreams::stream_offset off, std::ios_base::seekdir way);
  void close();
  bool is_open() const;
  uint64_t file_size() const;
  uint64_t get_bytes_read() const;

 private:
  const char* data = nullptr;
  int64_t length = 0;
  int64_t position = 0;
  std::shared_ptr<fileio::cache_block> block;
  std::shared_ptr<general_fstream_source> file_source;
};

}  // namespace fileio_impl
}  // namespace orvane

#endif
