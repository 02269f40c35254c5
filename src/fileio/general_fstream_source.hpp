#ifndef ORVANE_FILEIO_GENERAL_FSTREAM_SOURCE_HPP
#define ORVANE_FILEIO_GENERAL_FSTREAM_SOURCE_HPP

// Input device of general_ifstream: one routed union_fstream, optional gzip
// decoding, the reader buffer size of the file settings.

#include <cstdint>
#include <ios>
#include <istream>
#include <memory>
#include <string>

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/positioning.hpp>

namespace boost {
namespace iostreams {
template <typename Alloc>
class basic_gzip_decompressor;
}
}  // namespace boost

namespace orvane {
class union_fstream;
namespace fileio_impl {

class general_fstream_source {
 public:
  typedef char char_type;
  struct category : public boost::iostreams::device_tag,
                    public boost::iostreams::input_seekable,
                    public boost::iostreams::closable_tag,
                    public boost::iostreams::optimally_buffered_tag {};

  // gzip decoding exactly when the name ends with ".gz".
  explicit general_fstream_source(std::string filename);
  general_fstream_source(std::string filename, bool gzip_compressed);
  general_fstream_source(const general_fstream_source&) = default;
  ~general_fstream_source();

  // Bytes read, or -1 at the end of the file. A failing source (a local I/O
  // error, an HDFS read error, a failed spill file) raises an I/O failure
  // "Fail reading " + the sanitised name instead: bytes it lost must not pass
  // for the end of a shorter file.
  std::streamsize read(char* buf, std::streamsize n);
  std::streampos seek(boost::iostreams::stream_offset off, std::ios_base::seekdir way);
  std::streamsize optimal_buffer_size() const;
  bool is_open() const;
  void close();
  // Size of the underlying (compressed) file; all ones without a file.
  uint64_t file_size() const;
  uint64_t get_bytes_read() const;

 private:
  void open_file(std::string filename, bool gzip_compressed);
  [[noreturn]] void fail_reading(const std::string& cause) const;

  std::shared_ptr<union_fstream> in_file;
  std::shared_ptr<boost::iostreams::basic_gzip_decompressor<std::allocator<char>>> decompressor;
  std::istream* underlying_stream = nullptr;
  bool is_gzip_compressed = false;
  std::string shown_name;  // the sanitised name, for read failures
};

}  // namespace fileio_impl
}  // namespace orvane

#endif
