#include <fileio/union_fstream.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <tuple>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/iostreams/stream.hpp>

#include <cloudvat/s3_names.hpp>
#include <fileio/cache_stream_sink.hpp>
#include <fileio/cache_stream_source.hpp>
#include <fileio/fileio_constants.hpp>
#include <fileio/fs_utils.hpp>
#include <fileio/hdfs.hpp>
#include <fileio/local_input_stream.hpp>
#include <fileio/open_failure.hpp>
#include <fileio/remote_storage.hpp>
#include <fileio/sanitize_url.hpp>
#include <fileio/temp_files.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace orvane {

namespace {

typedef boost::iostreams::stream<hdfs::hdfs_device> hdfs_stream;
typedef boost::iostreams::stream<fileio_impl::cache_stream_source> icache_stream;
typedef boost::iostreams::stream<fileio_impl::cache_stream_sink> ocache_stream;

const std::string HDFS_PREFIX = "hdfs://";
const std::string S3_PREFIX = "s3://";
const std::string FILE_PREFIX = "file://";
constexpr uint64_t UNKNOWN_SIZE = static_cast<uint64_t>(-1);

using boost::algorithm::starts_with;

// Host, port and path of an HDFS name; a name with none of them is refused.
// The log line shows the parts of the sanitised name: a user-info part
// ("user:password@") would otherwise land in the host and port texts.
std::tuple<std::string, std::string, std::string> parse_hdfs_url_or_fail(const std::string& url) {
  std::string shown_host, shown_port, shown_path;
  std::tie(shown_host, shown_port, shown_path) = fileio::parse_hdfs_url(sanitize_url(url));
  LOG_STREAM(LOG_INFO) << "HDFS URL parsed: Host: " << shown_host << " Port: " << shown_port
                       << " Path: " << shown_path << std::endl;
  std::string host, port, path;
  std::tie(host, port, path) = fileio::parse_hdfs_url(url);
  if (host.empty() && port.empty() && path.empty()) {
    THROW_LOGGED_IO_FAILURE("Invalid hdfs url: " + sanitize_url(url));
  }
  // HDFS names carry no user information; with one, the host and port texts
  // hold pieces of it instead of a host and a port.
  if (host.find('@') != std::string::npos || port.find('@') != std::string::npos) {
    THROW_LOGGED_IO_FAILURE("Invalid hdfs url: " + sanitize_url(url) +
                            ". User information is not supported in HDFS names");
  }
  return std::make_tuple(host, port, path);
}

}  // namespace

union_fstream::union_fstream(std::string url_in, std::ios_base::openmode mode, std::string proxy)
    : url(url_in) {
  bool is_in = (mode & std::ios_base::in) != 0;
  bool is_out = (mode & std::ios_base::out) != 0;
  if (is_in && is_out) {
    THROW_LOGGED_IO_FAILURE("Invalid union_fstream open mode: cannot be both in and out");
  }
  if (!is_in && !is_out) {
    THROW_LOGGED_IO_FAILURE("Invalid union_fstream open mode: cannot be neither in nor out");
  }
  const bool writing = is_out;

  if (starts_with(url, HDFS_PREFIX)) {
    type = HDFS;
    std::string host, port, path;
    std::tie(host, port, path) = parse_hdfs_url_or_fail(url);
    bool opened = false;
    std::string reason;  // the library's, when it said why
    try {
      orvane::hdfs& hdfs = fileio::get_hdfs_connection(host, port);
      reason = hdfs.failure_reason();
      CHECK_TRUE(hdfs.good());
      if (writing) {
        output_stream.reset(new hdfs_stream(orvane::hdfs::hdfs_device(hdfs, path, true), 4096));
      } else {
        input_stream.reset(new hdfs_stream(orvane::hdfs::hdfs_device(hdfs, path, false), 4096));
      }
      opened = true;
    } catch (const fileio::open_failure& e) {
      reason = e.reason();
    } catch (...) {
    }
    if (!opened) THROW_LOGGED_OPEN_FAILURE("Unable to open " + sanitize_url(url), reason);
  } else if (starts_with(url, fileio::CACHE_PREFIX)) {
    type = CACHE;
    if (writing) {
      output_stream.reset(new ocache_stream(fileio_impl::cache_stream_sink(url), 4096));
    } else {
      input_stream.reset(new icache_stream(fileio_impl::cache_stream_source(url), 4096));
    }
  } else {
    type = STD;
    if (starts_with(url, S3_PREFIX)) {
      if (writing) {
        std::string local = get_temp_name();
        if (!create_temp_file(local)) {
          THROW_LOGGED_IO_FAILURE("Cannot open " + sanitize_url(url) + " for writing");
        }
        std::string remote = url;
        url = local;
        register_close_callback(get_s3_upload_callback(local, remote, proxy));
        output_stream.reset(new std::fstream(url, mode));
      } else {
        url = fileio::remote_storage().get_file(url);
        input_stream = fileio_impl::open_local_for_reading(url, mode);
      }
    } else if (writing) {
      // "file://" names a local path for writing as for reading.
      if (starts_with(url, FILE_PREFIX)) url = url.substr(FILE_PREFIX.size());
      // One open creates or truncates the file. Opening it a second time
      // with truncation would make the file system write the whole file
      // back when it is closed (its guard for files replaced by truncation),
      // which keeps the writer waiting at the close of every large file.
      errno = 0;
      output_stream.reset(new std::fstream(url, mode | std::ios_base::out | std::ios_base::trunc));
      if (!output_stream->good()) {
        const std::string failed = "Cannot open " + sanitize_url(url) + " for writing";
        if (errno == 0) THROW_LOGGED_IO_FAILURE(failed);
        const std::string reason = std::strerror(errno);
        THROW_LOGGED_OPEN_FAILURE(failed + ": " + reason, reason);
      }
    } else {
      // One open serves the check, the reads and the size. A name without a
      // protocol is a local path, which the download cache would give back
      // unchanged: the remote clients are not needed for it.
      if (url.find("://") != std::string::npos) url = fileio::remote_storage().get_file(url);
      input_stream = fileio_impl::open_local_for_reading(url, mode);
    }
  }

  if (writing) {
    CHECK_TRUE(output_stream->good());
  } else {
    CHECK_TRUE(input_stream->good());
  }
}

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
  if (type == STD && input_stream) {
    return static_cast<fileio_impl::local_input_stream*>(input_stream.get())->size();
  }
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
  std::string host, port, path;
  std::tie(host, port, path) = parse_hdfs_url_or_fail(url);
  uint64_t size = UNKNOWN_SIZE;
  try {
    size = fileio::get_hdfs_connection(host, port).file_size(path);
  } catch (...) {
    size = UNKNOWN_SIZE;
  }
  if (size == UNKNOWN_SIZE) THROW_LOGGED_IO_FAILURE("Unable to open " + sanitize_url(url));
  return size;
}

uint64_t union_fstream::get_bytes_read() {
  CHECK_TRUE(input_stream != NULL);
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
        bool flushed = !f->fail();
        // filebuf::close reports a failed final write or close as null.
        bool closed = f->rdbuf()->close() != nullptr;
        write_failed = !flushed || !closed;
      }
    }
  } else if (type == CACHE) {
    if (input_stream) static_cast<icache_stream*>(input_stream.get())->close();
    if (output_stream) {
      auto* s = static_cast<ocache_stream*>(output_stream.get());
      if (s->is_open()) {
        s->flush();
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
  if (write_failed) THROW_LOGGED_IO_FAILURE("Fail to write. Disk may be full.");
  if (close_callback) close_callback();
}

std::function<void()> get_s3_upload_callback(std::string local_file, std::string url,
                                             std::string proxy) {
  return [local_file, url, proxy]() {
    LOG_STREAM(LOG_INFO) << "Union fstream::s3_upload_callback: "
                         << "local = " << local_file << " remote = " << sanitize_url(url)
                         << " proxy = " << sanitize_url(proxy) << std::endl;
    const auto& remote = fileio::remote_storage();
    std::string result = remote.upload_to_s3(local_file, url, proxy, "").get();
    for (size_t i = 0; remote.calls_for_regional_retry(result) &&
                       i < cloudvat::S3_END_POINTS.size();
         ++i) {
      result = remote.upload_to_s3(local_file, url, proxy, cloudvat::S3_END_POINTS[i]).get();
    }
    if (!result.empty()) {
      std::string message =
          "Fail uploading to " + sanitize_url(url) + ". " + cloudvat::get_s3_error_code(result);
      LOG_STREAM(LOG_WARNING) << message << std::endl;
      THROW_LOGGED_IO_FAILURE(message);
    }
  };
}

}  // namespace orvane
