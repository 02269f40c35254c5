/*
 * Opens a name through the storage that its parsed location selects, and keeps the stream type,
 * local name, input or output stream and optional close callback that the storage returns. The
 * type decides which concrete stream class each accessor and close casts the held istream or
 * ostream to, so the type and the streams must come from the same opened_file. close flushes and
 * closes whatever streams exist, raises on a failed write, and only after that runs the close
 * callback. get_s3_upload_callback builds such a callback, which uploads a local file and retries
 * on regional endpoints.
 */
#include <fileio/union_fstream.hpp>

#include <fstream>
#include <istream>
#include <ostream>
#include <stdexcept>

#include <cloudvat/s3_names.hpp>
#include <fileio/local_input_stream.hpp>
#include <fileio/location.hpp>
#include <fileio/remote_storage.hpp>
#include <fileio/routed_streams.hpp>
#include <fileio/sanitize_url.hpp>
#include <fileio/storage.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace orvane {

namespace {

using fileio_impl::hdfs_stream;
using fileio_impl::icache_stream;
using fileio_impl::ocache_stream;

// All ones: what file_size returns when the size cannot be measured.
constexpr uint64_t UNKNOWN_SIZE = static_cast<uint64_t>(-1);

}  // namespace

union_fstream::union_fstream(std::string url_in, std::ios_base::openmode mode, std::string proxy)
    : url(url_in) {
  // Exactly one of in and out must be set; both or neither throws before any storage is touched.
  bool is_in = (mode & std::ios_base::in) != 0;
  bool is_out = (mode & std::ios_base::out) != 0;
  if (is_in && is_out) {
    THROW_LOGGED_IO_FAILURE("Invalid union_fstream open mode: cannot be both in and out");
  }
  if (!is_in && !is_out) {
    THROW_LOGGED_IO_FAILURE("Invalid union_fstream open mode: cannot be neither in nor out");
  }
  const bool writing = is_out;

  // The storage is chosen once, from the parsed name.
  const fileio::location loc = fileio::parse_location(url);
  fileio::opened_file file = fileio::storage_for(loc).open(loc, mode, proxy);
  type = file.type;
  // From here on, url is the path that was actually opened, which get_name and the STD branch of
  // file_size use.
  url = file.local_name;
  input_stream = std::move(file.input);
  output_stream = std::move(file.output);
  if (file.close_callback) register_close_callback(std::move(file.close_callback));

  // Only the stream for the requested direction is checked.
  if (writing) {
    CHECK_TRUE(output_stream->good());
  } else {
    CHECK_TRUE(input_stream->good());
  }
}

// Resetting the streams does not check for a failed write and never runs the close callback, so an
// upload on close happens only through close().
union_fstream::~union_fstream() {
  input_stream.reset();
  output_stream.reset();
}

std::istream& union_fstream::get_istream() {
  CHECK_TRUE(input_stream != NULL);
  return *input_stream;
}

std::ostream& union_fstream::get_ostream() {
  CHECK_TRUE(output_stream != NULL);
  return *output_stream;
}

uint64_t union_fstream::file_size() {
  // A STD input is a local_input_stream that knows its own size; the cast is valid only because
  // the type is STD.
  if (type == STD && input_stream) {
    return static_cast<fileio_impl::local_input_stream*>(input_stream.get())->size();
  }
  // A STD output is measured by reopening its path from disk, so bytes still buffered in
  // output_stream are not counted.
  if (type == STD) {
    std::ifstream fin(url, std::ios_base::in | std::ios_base::binary);
    if (!fin.good()) return UNKNOWN_SIZE;
    fin.seekg(0, std::ios_base::end);
    std::streamoff end = fin.tellg();
    return end < 0 ? UNKNOWN_SIZE : static_cast<uint64_t>(end);
  }
  if (type == CACHE) {
    CHECK_TRUE(input_stream != NULL);
    return (*static_cast<icache_stream*>(input_stream.get()))->file_size();
  }
  // Any type other than STD or CACHE is treated as HDFS and measured by name.
  return fileio::hdfs_file_size(url);
}

uint64_t union_fstream::get_bytes_read() {
  CHECK_TRUE(input_stream != NULL);
  // A failed tellg returns -1, which the cast through int64_t turns into all ones
  // (0xFFFFFFFFFFFFFFFF), the same value as UNKNOWN_SIZE.
  if (type == STD) return static_cast<uint64_t>(static_cast<int64_t>(input_stream->tellg()));
  if (type == CACHE) return (*static_cast<icache_stream*>(input_stream.get()))->get_bytes_read();
  return (*static_cast<hdfs_stream*>(input_stream.get()))->get_bytes_read();
}

uint64_t union_fstream::get_bytes_written() {
  CHECK_TRUE(output_stream != NULL);
  if (type == STD) return static_cast<uint64_t>(static_cast<int64_t>(output_stream->tellp()));
  if (type == CACHE) {
    return (*static_cast<ocache_stream*>(output_stream.get()))->get_bytes_written();
  }
  return (*static_cast<hdfs_stream*>(output_stream.get()))->get_bytes_written();
}

void union_fstream::close() {
  bool write_failed = false;
  if (type == STD) {
    if (input_stream) {
      auto* f = static_cast<fileio_impl::local_input_stream*>(input_stream.get());
      if (f->is_open()) f->close();
    }
    if (output_stream) {
      auto* f = static_cast<std::fstream*>(output_stream.get());
      if (f->is_open()) {
        f->flush();
        // The flush result is captured before the close, because either one failing counts as a
        // failed write.
        bool flushed = !f->fail();
        // filebuf::close reports a failed final write or close as null.
        bool closed = f->rdbuf()->close() != nullptr;
        write_failed = !flushed || !closed;
      }
    }
  } else if (type == CACHE) {
    // Unlike the other branches, the cache input is closed without an is_open check.
    if (input_stream) static_cast<icache_stream*>(input_stream.get())->close();
    if (output_stream) {
      auto* s = static_cast<ocache_stream*>(output_stream.get());
      if (s->is_open()) {
        s->flush();
        // The fail state is read after the flush and before the close.
        write_failed = s->fail();
        s->close();
      }
    }
  } else {
    if (input_stream) {
      auto* s = static_cast<hdfs_stream*>(input_stream.get());
      if (s->is_open()) s->close();
    }
    if (output_stream) {
      auto* s = static_cast<hdfs_stream*>(output_stream.get());
      if (s->is_open()) {
        s->flush();
        write_failed = s->fail();
        s->close();
      }
    }
  }
  // The throw comes before the callback, so data whose write failed is never uploaded.
  if (write_failed) THROW_LOGGED_IO_FAILURE("Fail to write. Disk may be full.");
  // Runs only after every stream is closed, so an upload reads the complete local file.
  if (close_callback) close_callback();
}

std::function<void()> get_s3_upload_callback(std::string local_file, std::string url,
                                             std::string proxy) {
  // The lambda captures copies of the three strings, so it stays valid after the caller's values
  // are gone.
  return [local_file, url, proxy]() {
    LOG_STREAM(LOG_INFO) << "Union fstream::s3_upload_callback: "
                         << "local = " << local_file << " remote = " << sanitize_url(url)
                         << " proxy = " << sanitize_url(proxy) << std::endl;
    const auto& remote = fileio::remote_storage();
    std::string result = remote.upload_to_s3(local_file, url, proxy, "").get();
    // A failed first attempt is retried on each regional endpoint in turn, while the remote
    // storage says the latest result calls for it. If the list runs out, the last result stands.
    for (size_t i = 0; remote.calls_for_regional_retry(result) &&
                       i < cloudvat::S3_END_POINTS.size();
         ++i) {
      result = remote.upload_to_s3(local_file, url, proxy, cloudvat::S3_END_POINTS[i]).get();
    }
    // A non-empty result means failure. It is logged and then thrown out of close().
    if (!result.empty()) {
      std::string message =
          "Fail uploading to " + sanitize_url(url) + ". " + cloudvat::get_s3_error_code(result);
      LOG_STREAM(LOG_WARNING) << message << std::endl;
      THROW_LOGGED_IO_FAILURE(message);
    }
  };
}

}  // namespace orvane
