/*
 * Builds exception messages with printf formatting into a fixed buffer, and turns any caught
 * exception into one summary that names the operation and its subject.
 */
#include <cloudvat/cv_exception.hpp>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace cloudvat {

CvException::CvException(const char* format, ...) {
  std::memset(message_, 0, sizeof(message_));
  va_list args;
  va_start(args, format);
  // Writing at most 511 bytes into the zeroed 512-byte buffer keeps the last byte zero. Text past
  // 510 characters is cut.
  std::vsnprintf(message_, sizeof(message_) - 1, format, args);
  va_end(args);
}

CvException::~CvException() = default;

const char* CvException::what() const noexcept { return message_; }

void throwSummary(const char* operation, const char* subject) {
  const char* format = "The '%s' operation for '%s' failed. %s";
  subject = subject ? subject : "";
  try {
    // Rethrows the active exception so it can be sorted by type, which is why this must run inside
    // a catch block.
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw CvException(format, operation, subject, e.what());
  } catch (...) {
    throw CvException(format, operation, subject, "Unexpected error.");
  }
}

}  // namespace cloudvat
