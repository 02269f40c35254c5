#ifndef ORVANE_LOGGER_ASSERTIONS_HPP
#define ORVANE_LOGGER_ASSERTIONS_HPP

// Checks and log-and-throw. None of these stops the process: each logs at
// error level and throws. The checks also write a back trace first.
//
//   CHECK_MESSAGE(cond, fmt, ...)  throws the C string "assertion failure"
//   CHECK_TRUE(cond), CHECK_FALSE(x)  throw "Check failed (file:line): cond\n"
//   CHECK_COMPARE(a, op, b) (and CHECK_EQ/NE/LT/GT/LE/GE) throw
//       "Assertion failed: (file:line): a<op>b  [va op vb]\n" as std::string
//   THROW_LOGGED(msg)  throws msg as given (literal: const char*)
//   THROW_LOGGED_STRING(msg)  throws std::string(msg)
//   THROW_LOGGED_IO_FAILURE(msg)  throws orvane::io_failure (an ios_base::failure)

#include <ios>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include <logger/backtrace.hpp>
#include <logger/logger.hpp>
#include <util/bad_cast.hpp>

namespace orvane {

// An I/O failure whose what() is exactly the message (the standard class
// appends its error category text). Catches as std::ios_base::failure.
class io_failure : public std::ios_base::failure {
 public:
  explicit io_failure(const std::string& msg);
  ~io_failure() override;
  const char* what() const noexcept override;

 private:
  std::string message;
};

namespace check_detail {

// Builds "Check failed (file:line): cond\n", logs it, writes the back trace,
// then logs it again and throws it as std::string.
[[noreturn]] void fail_check(const char* file, const char* function, int line, const char* cond);
// Same logging and back trace, but returns (for destructors).
void report_check(const char* file, const char* function, int line, const char* cond);
[[noreturn]] void fail_compare_text(const char* file, const char* function, int line,
                                    const std::string& text);
void log_check_message_head(const char* file, const char* function, int line, const char* cond);

template <typename T, typename = void>
struct is_streamable : std::false_type {};
template <typename T>
struct is_streamable<T, std::void_t<decltype(std::declval<std::ostream&>() << std::declval<const T&>())>>
    : std::true_type {};

template <typename T>
void write_value(std::ostream& out, const T& v) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    if (v) out << v; else out << "0";
  } else if constexpr (is_streamable<D>::value) {
    out << v;
  } else if constexpr (std::is_enum_v<D>) {
    out << static_cast<std::underlying_type_t<D>>(v);
  } else {
    out << "?";
  }
}

template <typename A, typename B>
[[noreturn]] void fail_compare(const char* file, const char* function, int line,
                               const char* a_text, const char* op, const char* b_text,
                               const A& a, const B& b) {
  std::ostringstream t;
  t << "Assertion failed: (" << file << ":" << line << "): " << a_text << op << b_text << "  [";
  write_value(t, a);
  t << " " << op << " ";
  write_value(t, b);
  t << "]" << std::endl;
  fail_compare_text(file, function, line, t.str());
}

// The type an operand is held in, so that each is evaluated once: a const
// reference, except that an integral operand facing a pointer (which can
// only be a null pointer constant such as NULL) is held as that pointer.
template <typename Other, typename T>
using operand_type =
    std::conditional_t<std::is_pointer<std::decay_t<Other>>::value &&
                           std::is_integral<std::decay_t<T>>::value,
                       std::decay_t<Other>, const std::decay_t<T>&>;

}  // namespace check_detail
}  // namespace orvane

// One level of indirection so that macro arguments (NULL, for example) are
// expanded before they are turned into text.
#define ORV_STRINGIFY_EXPANDED_(x) #x

#define CHECK_TRUE(cond) ORV_CHECK_TRUE_IMPL_(cond, ORV_STRINGIFY_EXPANDED_(cond))
#define ORV_CHECK_TRUE_IMPL_(cond, text)                                           \
  do {                                                                             \
    if (!(cond)) ::orvane::check_detail::fail_check(__FILE__, __func__, __LINE__, text); \
  } while (0)

#define CHECK_FALSE(x) CHECK_TRUE(!(x))

// For destructors: logs and writes the back trace but never throws.
#define CHECK_TRUE_NOTHROW(cond) ORV_CHECK_TRUE_NOTHROW_IMPL_(cond, ORV_STRINGIFY_EXPANDED_(cond))
#define ORV_CHECK_TRUE_NOTHROW_IMPL_(cond, text)                                     \
  do {                                                                               \
    if (!(cond)) ::orvane::check_detail::report_check(__FILE__, __func__, __LINE__, text); \
  } while (0)

#define CHECK_COMPARE(a, op, b) \
  ORV_CHECK_COMPARE_IMPL_(a, op, b, ORV_STRINGIFY_EXPANDED_(a), #op, ORV_STRINGIFY_EXPANDED_(b))
#define ORV_CHECK_COMPARE_IMPL_(a, op, b, a_text, op_text, b_text)                          \
  do {                                                                                      \
    ::orvane::check_detail::operand_type<decltype((b)), decltype((a))> orv_check_a_ = (a); \
    ::orvane::check_detail::operand_type<decltype((a)), decltype((b))> orv_check_b_ = (b); \
    if (!(orv_check_a_ op orv_check_b_))                                                    \
      ::orvane::check_detail::fail_compare(__FILE__, __func__, __LINE__, a_text, op_text,  \
                                           b_text, orv_check_a_, orv_check_b_);             \
  } while (0)

#define CHECK_EQ(a, b) CHECK_COMPARE(a, ==, b)
#define CHECK_NE(a, b) CHECK_COMPARE(a, !=, b)
#define CHECK_LT(a, b) CHECK_COMPARE(a, <, b)
#define CHECK_GT(a, b) CHECK_COMPARE(a, >, b)

// The format must be a string literal ("" fmt does not compile otherwise);
// runtime text goes through "%s".
#define CHECK_MESSAGE(cond, fmt, ...) \
  ORV_CHECK_MESSAGE_IMPL_(cond, ORV_STRINGIFY_EXPANDED_(cond), "" fmt, ##__VA_ARGS__)
#define ORV_CHECK_MESSAGE_IMPL_(cond, text, ...)                                          \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      ::orvane::check_detail::log_check_message_head(__FILE__, __func__, __LINE__, text); \
      log_dispatch<true>::exec(LOG_ERROR, __FILE__, __func__, __LINE__, __VA_ARGS__);     \
      __print_back_trace();                                                               \
      throw "assertion failure";                                                          \
    }                                                                                     \
  } while (0)

#define THROW_LOGGED(msg)                                                               \
  do {                                                                                  \
    if (global_logger().get_log_level() <= LOG_ERROR) {                                 \
      global_logger().start_stream(LOG_ERROR, __FILE__, __func__, __LINE__, true)       \
          << (msg) << std::endl;                                                        \
    }                                                                                   \
    throw(msg);                                                                         \
  } while (0)

#define THROW_LOGGED_STRING(msg) THROW_LOGGED(std::string(msg))

#define THROW_LOGGED_IO_FAILURE(msg)                                                    \
  do {                                                                                  \
    if (global_logger().get_log_level() <= LOG_ERROR) {                                 \
      global_logger().start_stream(LOG_ERROR, __FILE__, __func__, __LINE__, true)       \
          << (msg) << std::endl;                                                        \
    }                                                                                   \
    throw ::orvane::io_failure(std::string(msg));                                       \
  } while (0)

#endif
