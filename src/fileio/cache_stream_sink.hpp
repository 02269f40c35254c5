#ifndef ORVANE_FILEIO_CACHE_STREAM_SINK_HPP
#define ORVANE_FILEIO_CACHE_STREAM_SINK_HPP

// Output device over one in-memory file; spills to a temporary file when the
// block cannot grow.

#include <cstdint>
#include <ios>
#include <memory>
#include <string>

#include <boost/iostreams/categories.hpp>

namespace orvane {
namespace fileio {
class cache_block;
class fixed_size_cache_manager;
}
namespace fileio_impl {

class general_fstream_sink;

class cache_stream_sink {
 public:
  typedef char char_type;
  struct category : public boost::iostreams::sink_tag, public boost::iostreams::closable_tag {};

  explicit cache_stream_sink(const std::string& cache_id);
  ~cache_stream_sink();

  std::streamsize write(const char* buf, std::streamsize n);
  void close();
  bool is_open() const;
  bool good() const;
  bool bad() const;
  bool fail() const;
  uint64_t get_bytes_written() const;

 private:
  fileio::fixed_size_cache_manager* manager = nullptr;
  std::shared_ptr<fileio::cache_block> block;
  std::shared_ptr<general_fstream_sink> file_sink;
};

}  // namespace fileio_impl
}  // namespace orvane

#endif
