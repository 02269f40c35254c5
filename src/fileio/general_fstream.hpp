#ifndef ORVANE_FILEIO_GENERAL_FSTREAM_HPP
#define ORVANE_FILEIO_GENERAL_FSTREAM_HPP

// general_ifstream and general_ofstream: standard streams opened on any name
// the file access layer routes (local path, "file://", "cache://", "hdfs://",
// "s3://", and web names for reading). Names ending ".gz" are (de)compressed
// unless a flag says otherwise. Opening failures raise one I/O failure,
// "Cannot open " + the sanitised name + ": " + the reason the layer below
// gave (such as "No such file or directory", "HTTP 404" or "NoSuchBucket";
// nothing after the name when it gave none).

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include <boost/iostreams/stream.hpp>

#include <fileio/general_fstream_sink.hpp>
#include <fileio/general_fstream_source.hpp>

namespace orvane {

class general_ifstream : public boost::iostreams::stream<fileio_impl::general_fstream_source> {
 public:
  explicit general_ifstream(std::string filename);
  general_ifstream(std::string filename, bool gzip_compressed);
  ~general_ifstream() override;

  // Size of the underlying file (compressed size for gzip); all ones when it
  // cannot be measured.
  uint64_t file_size();
  // Bytes of the underlying file consumed so far; all ones when unknown.
  uint64_t get_bytes_read();
  std::string filename() const { return opened_filename; }

 private:
  typedef boost::iostreams::stream<fileio_impl::general_fstream_source> base_type;
  std::string opened_filename;
};

class general_ofstream : public boost::iostreams::stream<fileio_impl::general_fstream_sink> {
 public:
  explicit general_ofstream(std::string filename);
  general_ofstream(std::string filename, bool gzip_compressed);
  // Closes when still open; a failure there is logged at error level (call
  // close() first to see it).
  ~general_ofstream() override;

  bool good() const;
  bool bad() const;
  bool fail() const;
  // Bytes written to the underlying file; all ones after close.
  uint64_t get_bytes_written();
  std::string filename() const { return opened_filename; }

 private:
  typedef boost::iostreams::stream<fileio_impl::general_fstream_sink> base_type;
  std::string opened_filename;
};

// Raises the I/O failure "Fail reading " + the sanitised name when `in` has
// gone bad: its source failed (the device logged why), so what was read is
// not the whole file and must not be taken for a shorter one.
void fail_if_read_failed(const general_ifstream& in);

}  // namespace orvane

#endif
