#include <fileio/general_fstream.hpp>

#include <fileio/sanitize_url.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace orvane {

namespace {
constexpr uint64_t UNKNOWN_SIZE = static_cast<uint64_t>(-1);

[[noreturn]] void fail_to_open(const std::string& filename) {
  THROW_LOGGED_IO_FAILURE("Cannot open " + sanitize_url(filename));
}
}  // namespace

// Every error while opening, whatever its kind, becomes one "Cannot open "
// failure for the caller; the inner message was logged where it arose.

general_ifstream::general_ifstream(std::string filename) {
  try {
    this->open(fileio_impl::general_fstream_source(filename));
  } catch (...) {
    fail_to_open(filename);
  }
  opened_filename = filename;
}

general_ifstream::general_ifstream(std::string filename, bool gzip_compressed) {
  try {
    this->open(fileio_impl::general_fstream_source(filename, gzip_compressed));
  } catch (...) {
    fail_to_open(filename);
  }
  opened_filename = filename;
}

general_ifstream::~general_ifstream() {
  try {
    if (this->is_open()) this->close();
  } catch (std::exception& e) {
    LOG_STREAM(LOG_ERROR) << "Error closing " << sanitize_url(opened_filename) << ": "
                          << e.what() << std::endl;
  } catch (...) {
    LOG_STREAM(LOG_ERROR) << "Error closing " << sanitize_url(opened_filename) << std::endl;
  }
}

uint64_t general_ifstream::file_size() {
  if (!this->is_open()) return UNKNOWN_SIZE;
  return (*this)->file_size();
}

uint64_t general_ifstream::get_bytes_read() {
  if (!this->is_open()) return UNKNOWN_SIZE;
  return (*this)->get_bytes_read();
}

general_ofstream::general_ofstream(std::string filename) {
  try {
    this->open(fileio_impl::general_fstream_sink(filename));
  } catch (...) {
    fail_to_open(filename);
  }
  opened_filename = filename;
}

general_ofstream::general_ofstream(std::string filename, bool gzip_compressed) {
  try {
    this->open(fileio_impl::general_fstream_sink(filename, gzip_compressed));
  } catch (...) {
    fail_to_open(filename);
  }
  opened_filename = filename;
}

general_ofstream::~general_ofstream() {
  try {
    if (this->is_open()) this->close();
  } catch (std::exception& e) {
    LOG_STREAM(LOG_ERROR) << "Error closing " << sanitize_url(opened_filename) << ": "
                          << e.what() << std::endl;
  } catch (...) {
    LOG_STREAM(LOG_ERROR) << "Error closing " << sanitize_url(opened_filename) << std::endl;
  }
}

bool general_ofstream::good() const { return this->base_type::good(); }
bool general_ofstream::bad() const { return this->base_type::bad(); }
bool general_ofstream::fail() const { return this->base_type::fail(); }

uint64_t general_ofstream::get_bytes_written() {
  if (!this->is_open()) return UNKNOWN_SIZE;
  return (*this)->get_bytes_written();
}

}  // namespace orvane
