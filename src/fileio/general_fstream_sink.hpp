#ifndef ORVANE_FILEIO_GENERAL_FSTREAM_SINK_HPP
#define ORVANE_FILEIO_GENERAL_FSTREAM_SINK_HPP

// Output device of general_ofstream: one routed union_fstream, optional gzip
// encoding, the writer buffer size of the file settings.

#include <cstdint>
#include <ios>
#include <memory>
#include <ostream>
#include <string>

#include <boost/iostreams/categories.hpp>

namespace boost {
namespace iostreams {
template <typename Alloc>
class basic_gzip_compressor;
}
}  // namespace boost

namespace orvane {
class union_fstream;
namespace fileio_impl {

class general_fstream_sink {
 public:
  typedef char char_type;
  struct category : public boost::iostreams::sink_tag,
                    public boost::iostreams::closable_tag,
                    public boost::iostreams::optimally_buffered_tag {};

  // gzip encoding exactly when the name ends with ".gz".
  explicit general_fstream_sink(std::string filename);
  general_fstream_sink(std::string filename, bool gzip_compressed);
  general_fstream_sink(const general_fstream_sink&) = default;
  // The last holder of an open file closes it; errors are logged.
  ~general_fstream_sink();

  std::streamsize write(const char* buf, std::streamsize n);
  std::streamsize optimal_buffer_size() const;
  bool is_open() const;
  bool good() const;
  bool bad() const;
  bool fail() const;
  // Finishes gzip, closes the file and runs its close action (upload);
  // failures propagate.
  void close();
  uint64_t get_bytes_written() const;

 private:
  void open_file(std::string filename, bool gzip_compressed);

  std::shared_ptr<union_fstream> out_file;
  std::shared_ptr<boost::iostreams::basic_gzip_compressor<std::allocator<char>>> compressor;
  std::ostream* underlying_stream = nullptr;
  bool is_gzip_compressed = false;
};

}  // namespace fileio_impl
}  // namespace orvane

#endif
