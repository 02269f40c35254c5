/*
 * Opens general_ifstream and general_ofstream on a name by building the matching source or sink
 * device inside open_or_fail, which turns any error from that device into one logged "Cannot open"
 * failure carrying the inner reason. Each constructor stores the name only after opening
 * succeeded. The destructors close through close_logging_errors, so a close failure is logged
 * rather than thrown. The size and byte counters ask the device and give all ones while the stream
 * is not open.
 */
#include <fileio/general_fstream.hpp>

#include <fileio/open_failure.hpp>
#include <fileio/sanitize_url.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace orvane {

namespace {
// All ones, the value every counter here returns while the stream is not open, the same as the
// devices' own result without a file.
constexpr uint64_t UNKNOWN_SIZE = static_cast<uint64_t>(-1);

// Every error while opening, whatever its kind, becomes one "Cannot open "
// failure for the caller, which carries on the inner error's reason (the
// inner message was logged where it arose): a caller that reports only this
// message still says why.
template <typename Stream, typename MakeDevice>
void open_or_fail(Stream& stream, const std::string& filename, MakeDevice make_device) {
  // make_device runs inside the try, so an exception thrown while the device is being built (a
  // missing file, a refused connection) is caught here as well as one from open.
  try {
    stream.open(make_device());
  } catch (...) {
    const std::string shown = sanitize_url(filename);
    // An empty reason leaves the message as "Cannot open " plus the name, with no colon after it.
    const std::string reason = fileio::open_failure_reason(std::current_exception());
    THROW_LOGGED_IO_FAILURE("Cannot open " + shown + (reason.empty() ? "" : ": " + reason));
  }
}

// Destructors must not throw: a failure while closing is only logged.
template <typename Stream>
void close_logging_errors(Stream& stream, const std::string& filename) noexcept {
  try {
    // The is_open test keeps a stream that the caller already closed from being closed a second
    // time.
    if (stream.is_open()) stream.close();
  } catch (std::exception& e) {
    LOG_STREAM(LOG_ERROR) << "Error closing " << sanitize_url(filename) << ": " << e.what()
                          << std::endl;
  } catch (...) {
    LOG_STREAM(LOG_ERROR) << "Error closing " << sanitize_url(filename) << std::endl;
  }
}
}  // namespace

general_ifstream::general_ifstream(std::string filename) {
  open_or_fail(*this, filename, [&] { return fileio_impl::general_fstream_source(filename); });
  // Reached only when open_or_fail returned; when it throws, the object is never constructed and
  // this destructor does not run.
  opened_filename = filename;
}

general_ifstream::general_ifstream(std::string filename, bool gzip_compressed) {
  open_or_fail(*this, filename,
               [&] { return fileio_impl::general_fstream_source(filename, gzip_compressed); });
  opened_filename = filename;
}

general_ifstream::~general_ifstream() { close_logging_errors(*this, opened_filename); }

uint64_t general_ifstream::file_size() {
  if (!this->is_open()) return UNKNOWN_SIZE;
  return (*this)->file_size();
}

uint64_t general_ifstream::get_bytes_read() {
  if (!this->is_open()) return UNKNOWN_SIZE;
  return (*this)->get_bytes_read();
}

general_ofstream::general_ofstream(std::string filename) {
  open_or_fail(*this, filename, [&] { return fileio_impl::general_fstream_sink(filename); });
  opened_filename = filename;
}

general_ofstream::general_ofstream(std::string filename, bool gzip_compressed) {
  open_or_fail(*this, filename,
               [&] { return fileio_impl::general_fstream_sink(filename, gzip_compressed); });
  opened_filename = filename;
}

general_ofstream::~general_ofstream() { close_logging_errors(*this, opened_filename); }

bool general_ofstream::good() const { return this->base_type::good(); }
bool general_ofstream::bad() const { return this->base_type::bad(); }
bool general_ofstream::fail() const { return this->base_type::fail(); }

void fail_if_read_failed(const general_ifstream& in) {
  // Only bad() counts here: reaching the end of the file sets eof and fail but not bad, so a
  // normal end is not reported as a failure.
  if (in.bad()) THROW_LOGGED_IO_FAILURE("Fail reading " + sanitize_url(in.filename()));
}

uint64_t general_ofstream::get_bytes_written() {
  if (!this->is_open()) return UNKNOWN_SIZE;
  return (*this)->get_bytes_written();
}

}  // namespace orvane
