#ifndef ORVANE_FILEIO_UNION_FSTREAM_HPP
#define ORVANE_FILEIO_UNION_FSTREAM_HPP

// The single byte stream below the general streams: routes a name by its
// protocol to an HDFS file, an in-memory file or a local file (the named
// path, a downloaded copy, or a temporary file uploaded at close).

#include <cstdint>
#include <functional>
#include <ios>
#include <iosfwd>
#include <memory>
#include <string>

namespace orvane {

class union_fstream {
 public:
  enum stream_type { HDFS = 0, STD = 1, CACHE = 2 };

  union_fstream(std::string url, std::ios_base::openmode mode, std::string proxy = "");
  ~union_fstream();
  union_fstream(const union_fstream&) = delete;
  union_fstream& operator=(const union_fstream&) = delete;

  int get_type() const { return type; }
  // The local path actually opened for downloaded reads and object-store
  // writes; otherwise the name given.
  std::string get_name() const { return url; }

  std::istream& get_istream();
  std::ostream& get_ostream();

  // Size of the underlying file; all ones when it cannot be measured.
  uint64_t file_size();
  uint64_t get_bytes_read();
  uint64_t get_bytes_written();

  // Closes the stream. A written stream is flushed first; a failure raises
  // "Fail to write. Disk may be full." and skips the close callback (the
  // object-store upload).
  void close();

  void register_close_callback(std::function<void()> fn) { close_callback = std::move(fn); }

 private:
  int type = STD;
  std::string url;
  std::unique_ptr<std::istream> input_stream;
  std::unique_ptr<std::ostream> output_stream;
  std::function<void()> close_callback;
};

// The upload action run when an object-store output stream closes.
std::function<void()> get_s3_upload_callback(std::string local_file, std::string url,
                                             std::string proxy);

}  // namespace orvane

#endif
