/*
 * Writes a general_ofstream's bytes into one union_fstream opened for output, passing them through
 * a gzip compressor first when gzip is chosen. underlying_stream points into that union_fstream
 * and is the sink's sign of being open: write, the state checks and close all treat a null pointer
 * as closed. Copies share out_file and compressor through shared pointers. close moves each one
 * out before acting, so a later close or destructor finds nothing left to close.
 */
#include <fileio/general_fstream_sink.hpp>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/iostreams/filter/gzip.hpp>

#include <fileio/fileio_constants.hpp>
#include <fileio/sanitize_url.hpp>
#include <fileio/union_fstream.hpp>
#include <logger/logger.hpp>

namespace orvane {
namespace fileio_impl {

general_fstream_sink::general_fstream_sink(std::string filename) {
  bool gzip = boost::algorithm::ends_with(filename, ".gz");
  open_file(filename, gzip);
}

general_fstream_sink::general_fstream_sink(std::string filename, bool gzip_compressed) {
  open_file(filename, gzip_compressed);
}

general_fstream_sink::~general_fstream_sink() {
  // A use count of 1 means no other copy still holds the file, so only the last copy closes it; a
  // sink already closed has a null out_file and is skipped.
  if (out_file && out_file.use_count() == 1) {
    // The name is read before close(), because close releases out_file.
    std::string name = out_file->get_name();
    try {
      close();
    } catch (std::exception& e) {
      LOG_STREAM(LOG_ERROR) << "Error closing " << sanitize_url(name) << ": " << e.what()
                            << std::endl;
    } catch (...) {
      LOG_STREAM(LOG_ERROR) << "Error closing " << sanitize_url(name) << std::endl;
    }
  }
}

void general_fstream_sink::open_file(std::string filename, bool gzip_compressed) {
  out_file = std::make_shared<union_fstream>(filename, std::ios_base::out, "");
  is_gzip_compressed = gzip_compressed;
  if (gzip_compressed) {
    // Default gzip settings, with 4096 as the compressor's buffer size.
    compressor = std::make_shared<boost::iostreams::gzip_compressor>(
        boost::iostreams::gzip_params(), 4096);
  }
  underlying_stream = &out_file->get_ostream();
}

std::streamsize general_fstream_sink::write(const char* buf, std::streamsize n) {
  if (underlying_stream == nullptr) return 0;
  // The compressor writes the encoded bytes to the underlying stream itself and returns how much
  // of buf it took.
  if (compressor) return compressor->write(*underlying_stream, buf, n);
  underlying_stream->write(buf, n);
  // A failed write reports 0 bytes taken instead of n.
  if (underlying_stream->fail()) return 0;
  return n;
}

std::streamsize general_fstream_sink::optimal_buffer_size() const {
  int64_t size = fileio::FILEIO_WRITER_BUFFER_SIZE;
  // A negative setting gives 0.
  return size < 0 ? 0 : static_cast<std::streamsize>(size);
}

bool general_fstream_sink::is_open() const {
  return underlying_stream != nullptr && !underlying_stream->bad();
}
bool general_fstream_sink::good() const {
  return underlying_stream != nullptr && underlying_stream->good();
}
bool general_fstream_sink::bad() const {
  return underlying_stream == nullptr || underlying_stream->bad();
}
bool general_fstream_sink::fail() const {
  return underlying_stream == nullptr || underlying_stream->fail();
}

void general_fstream_sink::close() {
  if (compressor) {
    // The gzip trailer reaches the file before the file closes.
    auto c = std::move(compressor);
    // The trailer is written only while the stream still exists; the compressor was moved out
    // first, so it is finished at most once.
    if (underlying_stream != nullptr) c->close(*underlying_stream, std::ios_base::out);
  }
  if (out_file) {
    // out_file is emptied before f->close() runs, so if that close throws, the sink already counts
    // as closed and the destructor does not try again.
    auto f = std::move(out_file);
    underlying_stream = nullptr;
    f->close();
  }
  underlying_stream = nullptr;
}

uint64_t general_fstream_sink::get_bytes_written() const {
  // Gives all ones after close, because close releases out_file.
  return out_file ? out_file->get_bytes_written() : static_cast<uint64_t>(-1);
}

}  // namespace fileio_impl
}  // namespace orvane
