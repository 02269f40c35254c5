#include <fileio/durable_local_files.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fileio/location.hpp>
#include <fileio/open_failure.hpp>
#include <fileio/sanitize_url.hpp>
#include <logger/assertions.hpp>

namespace orvane {
namespace fileio {

namespace {

// The path on the local file system that a local name ("file://" or none)
// stands for, as the parse that opens names reads it.
std::string local_path(const std::string& name) { return parse_location(name).path; }

[[noreturn]] void fail(const std::string& what, const std::string& name, int error) {
  THROW_LOGGED_IO_FAILURE(what + " " + sanitize_url(name) + ": " + std::strerror(error));
}

// Why an open of `name` failed with `error`: the system's words, except
// for an open that refused to follow the link at `name`, which says so
// instead of speaking of a loop of links.
std::string open_error_reason(const std::string& name, int error) {
  struct stat st;
  if (error == ELOOP && ::lstat(local_path(name).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return "it is a symbolic link, which is not followed";
  }
  return std::strerror(error);
}

// An open file descriptor, closed when it goes.
class descriptor {
 public:
  descriptor(const std::string& name, int flags)
      : fd_(::open(local_path(name).c_str(), flags | O_CLOEXEC, 0644)) {}
  ~descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the error a deferred write may only show here.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

}  // namespace

bool is_local_name(const std::string& name) {
  return parse_location(name).kind == storage_kind::local;
}

bool is_regular_local_file(const std::string& name) {
  struct stat st;
  return ::lstat(local_path(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void create_local_file_synced(const std::string& name, const std::string& text) {
  descriptor file(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
  if (file.get() < 0) {
    THROW_LOGGED_IO_FAILURE("Cannot open " + sanitize_url(name) + ": " +
                            open_error_reason(name, errno));
  }
  // From here the file is this call's own: a failure removes it.
  const auto fail_created = [&name](const std::string& what, int error) {
    ::unlink(local_path(name).c_str());
    fail(what, name, error);
  };
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(file.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_created("Cannot write", errno);
    written += size_t(n);
  }
  if (::fsync(file.get()) != 0) fail_created("Cannot flush", errno);
  if (file.close() != 0) fail_created("Cannot write", errno);
}

void prepare_plain_local_file(const std::string& name) {
  // Reported as the write road reports a file it cannot open.
  const std::string failed = "Cannot open " + sanitize_url(name) + " for writing";
  // Not truncated here: the writer that follows opens it once to do that.
  // Non-blocking, so that a pipe in its place is refused, not waited on.
  descriptor file(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK);
  if (file.get() < 0) {
    const std::string reason = open_error_reason(name, errno);
    THROW_LOGGED_OPEN_FAILURE(failed + ": " + reason, reason);
  }
  struct stat st;
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    THROW_LOGGED_OPEN_FAILURE(failed + ": not a regular file", "not a regular file");
  }
}

void sync_local_path(const std::string& name) {
  // A descriptor open for reading flushes the file's data as well; it is
  // the only kind a directory can be opened with.
  descriptor file(name, O_RDONLY);
  if (file.get() < 0) fail("Cannot open", name, errno);
  if (::fsync(file.get()) != 0) fail("Cannot flush", name, errno);
}

void replace_local_file(const std::string& from, const std::string& to) {
  if (std::rename(local_path(from).c_str(), local_path(to).c_str()) != 0) {
    THROW_LOGGED_IO_FAILURE("Cannot rename " + sanitize_url(from) + " to " + sanitize_url(to) +
                            ": " + std::strerror(errno));
  }
}

}  // namespace fileio
}  // namespace orvane
