#ifndef ORVANE_FILEIO_OPEN_FAILURE_HPP
#define ORVANE_FILEIO_OPEN_FAILURE_HPP

// Why a file could not be opened. The general streams report every failed
// open as "Cannot open <name>"; the layer below knows the reason (the
// system's words for a local file, the status of a web reply, the status and
// error code of an object store, the HDFS library's error), which the
// caller's message carries on as ": <reason>".

#include <exception>
#include <string>

#include <logger/assertions.hpp>

namespace orvane {
namespace fileio {

/// An I/O failure to open a file, with its reason kept apart from the
/// message, which names the file and says why.
class open_failure : public io_failure {
 public:
  open_failure(const std::string& message, std::string reason);
  ~open_failure() override;
  const std::string& reason() const { return m_reason; }

 private:
  std::string m_reason;
};

/// Logs `msg` at error level, as THROW_LOGGED_IO_FAILURE does, and throws it
/// as an open_failure with `reason`.
#define THROW_LOGGED_OPEN_FAILURE(msg, reason)                                         \
  do {                                                                                 \
    if (global_logger().get_log_level() <= LOG_ERROR) {                                \
      global_logger().start_stream(LOG_ERROR, __FILE__, __func__, __LINE__, true)      \
          << (msg) << std::endl;                                                       \
    }                                                                                  \
    throw ::orvane::fileio::open_failure((msg), (reason));                             \
  } while (0)

/// The reason that the error `error`, raised while a file was being opened,
/// gives: an open_failure's own reason, empty for any other error. Only the
/// storage that failed knows why; the text of another error may quote the
/// raw name, credentials included, and is never taken apart for a reason.
std::string open_failure_reason(const std::exception_ptr& error);

/// The reason that a name which does not parse strictly is refused with:
/// "Malformed URL". A name whose scheme-like prefix is not followed by "//"
/// ("run:2024/table", "a:b", "C:table") may be meant as a local path whose
/// first part holds ':', so for it the reason adds how such a path is
/// written: with "./" before it. A name of a URL's form, whose prefix is
/// followed by "//" (a mistyped "s3://..."), gets no such hint: it is no
/// local path. `shown` is the name as messages show it (sanitize_url); the
/// hint repeats the name only where that shows it whole, and `url_form`
/// comes from the parse of the name.
std::string malformed_name_reason(const std::string& name, const std::string& shown,
                                  bool url_form);

}  // namespace fileio
}  // namespace orvane

#endif
