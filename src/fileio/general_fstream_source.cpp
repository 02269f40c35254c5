/*
 * Reads a general_ifstream's bytes from one union_fstream opened for input, through a gzip
 * decompressor when gzip is chosen. read turns a failure of the route below into an I/O failure
 * naming the sanitised name, so lost bytes are not taken for the end of the file, while a clean
 * end gives -1. Seeking works only without the decompressor. close finishes the decompressor
 * before closing the file and leaves underlying_stream null, which is_open and read treat as
 * closed.
 */
#include <fileio/general_fstream_source.hpp>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/iostreams/filter/gzip.hpp>

#include <fileio/fileio_constants.hpp>
#include <fileio/sanitize_url.hpp>
#include <fileio/union_fstream.hpp>
#include <logger/assertions.hpp>

namespace orvane {
namespace fileio_impl {

general_fstream_source::general_fstream_source(std::string filename) {
  bool gzip = boost::algorithm::ends_with(filename, ".gz");
  open_file(filename, gzip);
}

general_fstream_source::general_fstream_source(std::string filename, bool gzip_compressed) {
  open_file(filename, gzip_compressed);
}

general_fstream_source::~general_fstream_source() = default;

void general_fstream_source::open_file(std::string filename, bool gzip_compressed) {
  // Sanitised once at open and kept for the messages of fail_reading.
  shown_name = sanitize_url(filename);
  in_file = std::make_shared<union_fstream>(filename, std::ios_base::in, "");
  is_gzip_compressed = gzip_compressed;
  if (gzip_compressed) {
    // zlib's default window size, with 4096 as the decompressor's buffer size.
    decompressor = std::make_shared<boost::iostreams::gzip_decompressor>(
        boost::iostreams::gzip::default_window_bits, 4096);
  }
  underlying_stream = &in_file->get_istream();
}

std::streamsize general_fstream_source::read(char* buf, std::streamsize n) {
  if (underlying_stream == nullptr) return -1;
  if (decompressor) {
    // The decompressor reads the routed stream's buffer directly, so a
    // failing route reaches it as an exception; a corrupt gzip member keeps
    // the library's own error.
    try {
      return decompressor->read(*underlying_stream, buf, n);
    } catch (const boost::iostreams::gzip_error&) {
      // Rethrown unchanged; otherwise the std::exception handler below would wrap it in a "Fail
      // reading" message.
      throw;
    } catch (const std::exception& e) {
      fail_reading(e.what());
    } catch (...) {
      // An exception that is not a std::exception gives the message without a cause.
      fail_reading("");
    }
  }
  // Reached only without a decompressor: every path of the branch above returns or throws.
  underlying_stream->read(buf, n);
  std::streamsize got = underlying_stream->gcount();
  // The routed stream turns its device's failure into the bad state.
  if (underlying_stream->bad()) fail_reading("");
  // A short read at the end still returns what it got; only a read that got nothing reports the
  // end. With 10 bytes left and n = 4096, this returns 10, then -1 on the next call.
  return got == 0 ? -1 : got;
}

void general_fstream_source::fail_reading(const std::string& cause) const {
  std::string message = "Fail reading " + shown_name;
  if (!cause.empty()) message += ": " + cause;
  THROW_LOGGED_IO_FAILURE(message);
}

std::streampos general_fstream_source::seek(boost::iostreams::stream_offset off,
                                            std::ios_base::seekdir way) {
  // The decompressor's position does not map to an offset in the compressed file, so a compressed
  // file refuses every seek.
  CHECK_MESSAGE(!decompressor, "Attempting to seek in a compressed file. Fail!");
  CHECK_TRUE(underlying_stream != nullptr);
  // Clearing first matters: after the end of the file the fail bit is set, and seekg would do
  // nothing.
  underlying_stream->clear();
  underlying_stream->seekg(off, way);
  // tellg gives -1 when the seek failed.
  return underlying_stream->tellg();
}

std::streamsize general_fstream_source::optimal_buffer_size() const {
  // Read at each open; 0 still gives a one-byte buffer.
  int64_t size = fileio::FILEIO_READER_BUFFER_SIZE;
  // A setting of 0 or below becomes 1.
  return size < 1 ? 1 : static_cast<std::streamsize>(size);
}

bool general_fstream_source::is_open() const {
  return underlying_stream != nullptr && !underlying_stream->bad();
}

void general_fstream_source::close() {
  if (decompressor) {
    auto d = std::move(decompressor);
    // The decompressor is finished only while the stream still exists; moving it out first means a
    // second close skips this step.
    if (underlying_stream != nullptr) d->close(*underlying_stream, std::ios_base::in);
  }
  if (in_file) {
    auto f = std::move(in_file);
    // The pointer is cleared before f->close(), because it points into the file being closed.
    underlying_stream = nullptr;
    f->close();
  }
  underlying_stream = nullptr;
}

uint64_t general_fstream_source::file_size() const {
  return in_file ? in_file->file_size() : static_cast<uint64_t>(-1);
}

uint64_t general_fstream_source::get_bytes_read() const {
  return in_file ? in_file->get_bytes_read() : static_cast<uint64_t>(-1);
}

}  // namespace fileio_impl
}  // namespace orvane
