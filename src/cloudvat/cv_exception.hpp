#ifndef ORVANE_CLOUDVAT_CV_EXCEPTION_HPP
#define ORVANE_CLOUDVAT_CV_EXCEPTION_HPP

// The one exception type of the object-store client. Its message is built
// with printf formatting into a fixed buffer and so holds at most 510
// characters; longer ones are cut. Texts that come from a server or from
// another exception are only ever arguments of the format, never the format.

#include <cstddef>
#include <exception>

namespace cloudvat {

// The longest message a CvException carries; longer ones are cut to it.
constexpr size_t CV_MAX_MESSAGE_LENGTH = 510;

class CvException : public std::exception {
 public:
  explicit CvException(const char* format, ...) __attribute__((format(printf, 2, 3)));
  ~CvException() override;
  const char* what() const noexcept override;

 private:
  char message_[512];
};

// Inside a catch block: rethrows the current exception as
// "The '<operation>' operation for '<subject>' failed. <message>";
// std::bad_alloc passes through unchanged.
[[noreturn]] void throwSummary(const char* operation, const char* subject);

}  // namespace cloudvat

#endif
