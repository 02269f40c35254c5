// The stream device over one HDFS file.

#include <fileio/hdfs.hpp>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fileio/hdfs_c_api.h>
#include <fileio/open_failure.hpp>
#include <fileio/sanitize_url.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace orvane {

namespace {

hdfsFS fs_of(void* handle) { return static_cast<hdfsFS>(handle); }
hdfsFile file_of(void* handle) { return static_cast<hdfsFile>(handle); }

// The library takes 32-bit lengths: a larger request becomes a shorter read
// or write instead of wrapping around.
tSize clamp_length(std::streamsize n) {
  return static_cast<tSize>(std::min<std::streamsize>(n, INT32_MAX));
}

const std::streampos SEEK_FAILED = std::streampos(std::streamoff(-1));

}  // namespace

hdfs::hdfs_device::hdfs_device(const hdfs& connection, const std::string& path, bool write)
    : filesystem(connection.filesystem), writing(write), path(path) {
  if (filesystem == nullptr) return;
  errno = 0;
  file = hdfsOpenFile(fs_of(filesystem), path.c_str(), write ? O_WRONLY : O_RDONLY, 0, 0, 0);
  // The library tells why through errno, which logging may change.
  const std::string reason = file == nullptr && errno != 0 ? std::strerror(errno) : "";
  LOG_STREAM(LOG_INFO) << "HDFS open " << sanitize_url(path) << " write = " << (write ? 1 : 0)
                       << std::endl;
  if (file == nullptr) {
    LOG_STREAM(LOG_ERROR) << "Fail opening file." << std::endl;
    THROW_LOGGED_OPEN_FAILURE("Error opening file.", reason);
  }
}

std::streamsize hdfs::hdfs_device::read(char* buf, std::streamsize n) {
  if (file == nullptr) THROW_LOGGED_IO_FAILURE("Read Error.");
  const tSize got = hdfsRead(fs_of(filesystem), file_of(file), buf, clamp_length(n));
  if (got == -1) THROW_LOGGED_IO_FAILURE("Read Error.");
  if (got > 0) bytes_read += static_cast<uint64_t>(got);
  return got;
}

std::streamsize hdfs::hdfs_device::write(const char* buf, std::streamsize n) {
  if (file == nullptr) THROW_LOGGED_IO_FAILURE("Write Error.");
  const tSize put = hdfsWrite(fs_of(filesystem), file_of(file), buf, clamp_length(n));
  if (put == -1) THROW_LOGGED_IO_FAILURE("Write Error.");
  if (put > 0) bytes_written += static_cast<uint64_t>(put);
  return put;
}

std::streampos hdfs::hdfs_device::seek(boost::iostreams::stream_offset off,
                                       std::ios_base::seekdir way, std::ios_base::openmode) {
  if (file == nullptr) return SEEK_FAILED;
  hdfsFS fs = fs_of(filesystem);
  tOffset target;
  if (way == std::ios_base::beg) {
    target = off;
  } else if (way == std::ios_base::cur) {
    // A position query moves nothing (and works on written files too).
    if (off == 0) return hdfsTell(fs, file_of(file));
    target = hdfsTell(fs, file_of(file)) + off;
  } else if (way == std::ios_base::end) {
    hdfsFileInfo* info = hdfsGetPathInfo(fs, path.c_str());
    if (info == nullptr) return SEEK_FAILED;
    target = info->size + off;
    hdfsFreeFileInfo(info, 1);
  } else {
    return hdfsTell(fs, file_of(file));
  }
  // A refused seek (before the start, past the end, on a written file) must
  // not look like success: the position would silently stay where it was.
  if (hdfsSeek(fs, file_of(file), target) != 0) return SEEK_FAILED;
  return hdfsTell(fs, file_of(file));
}

void hdfs::hdfs_device::close(std::ios_base::openmode which) {
  if (file == nullptr) return;
  hdfsFS fs = fs_of(filesystem);
  if (writing && which == std::ios_base::out) {
    // The file is closed even when the flush fails, so that it is released;
    // either failure is reported.
    const int flushed = hdfsFlush(fs, file_of(file));
    const int closed = hdfsCloseFile(fs, file_of(file));
    file = nullptr;
    if (flushed != 0) THROW_LOGGED_IO_FAILURE("Error on flush.");
    if (closed != 0) THROW_LOGGED_IO_FAILURE("Error on close.");
  } else if (!writing && which == std::ios_base::in) {
    // The library releases the file whatever the result.
    const int closed = hdfsCloseFile(fs, file_of(file));
    file = nullptr;
    if (closed != 0) THROW_LOGGED_IO_FAILURE("Error on close.");
  }
}

}  // namespace orvane
