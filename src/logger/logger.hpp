#ifndef ORVANE_LOGGER_LOGGER_HPP
#define ORVANE_LOGGER_LOGGER_HPP

// The process-wide logger. Every line goes to standard error (coloured by
// level) and to an optional log file. Each thread assembles its line in a
// buffer of its own, so lines of different threads never interleave.

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstddef>
#include <fstream>
#include <functional>
#include <iomanip>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

#include <timer/timer.hpp>

#define LOG_ALL 0
#define LOG_DEBUG 1
#define LOG_INFO 2
#define LOG_NOTICE 3
#define LOG_PROGRESS 4
#define LOG_WARNING 5
#define LOG_ERROR 6
#define LOG_FATAL 7
#define LOG_NONE 8

namespace orvane {
namespace logger_detail {

// Printed level names, each exactly 10 characters.
extern const char* const messages[8];

// One per thread: the line the thread is currently building.
struct line_record {
  std::ostringstream line_buffer;
  bool line_active = false;
  size_t header_length = 0;
  int line_level = 0;
};

// Turns a finished log statement into void (binds more loosely than <<).
struct voidify {
  template <typename Logger>
  void operator&(Logger&) const {}
};

// Decides whether a rate-limited call site prints now; updates last_print.
bool every_due(std::atomic<float>& last_print, float interval);

}  // namespace logger_detail

// Console colour helpers (SGR sequences) used for the console output.
void textcolor(std::FILE* handle, int colour);
void reset_color(std::FILE* handle);
// The exact bytes of the sequences above, for callers that build output.
std::string textcolor_sequence(int colour);
extern const char* const reset_color_sequence;
// Colour argument of a level, or -1 for an uncoloured level.
int level_colour(int level);

}  // namespace orvane

void streambuffdestructor(void* record);

class file_logger {
 public:
  using observer_type = std::function<void(int level, const char* text, size_t length)>;

  file_logger();
  ~file_logger();
  file_logger(const file_logger&) = delete;
  file_logger& operator=(const file_logger&) = delete;

  // Opens (truncating) a log file; an empty name only closes the current one.
  bool set_log_file(std::string name);
  std::string get_log_file() const;

  void set_log_level(int level) { threshold.store(level, std::memory_order_relaxed); }
  int get_log_level() const { return threshold.load(std::memory_order_relaxed); }
  void set_log_to_console(bool on) { console_output.store(on, std::memory_order_relaxed); }
  bool get_log_to_console() const { return console_output.load(std::memory_order_relaxed); }
  void set_observer(int level, observer_type fn);
  void set_observer_flag(int level, bool on);

  // Streamed form.
  file_logger& start_stream(int level, const char* file, const char* function, int line,
                            bool do_start = true);
  file_logger& operator<<(const char* text);
  file_logger& operator<<(char* text) { return *this << static_cast<const char*>(text); }
  file_logger& operator<<(std::ostream& (*manip)(std::ostream&));
  // Every manipulator but std::endl is ignored, so that none changes how a
  // line, or a later line of the thread, is written.
  file_logger& operator<<(std::ios_base& (*)(std::ios_base&)) { return *this; }
  file_logger& operator<<(std::basic_ios<char>& (*)(std::basic_ios<char>&)) { return *this; }
  file_logger& operator<<(decltype(std::setbase(0))) { return *this; }
  file_logger& operator<<(decltype(std::setfill('\0'))) { return *this; }
  file_logger& operator<<(decltype(std::setprecision(0))) { return *this; }
  file_logger& operator<<(decltype(std::setw(0))) { return *this; }
  file_logger& operator<<(decltype(std::setiosflags(std::ios_base::fmtflags()))) { return *this; }
  file_logger& operator<<(decltype(std::resetiosflags(std::ios_base::fmtflags()))) {
    return *this;
  }
  template <typename T,
            typename = std::enable_if_t<!std::is_convertible<const T&, const char*>::value>>
  file_logger& operator<<(const T& value) {
    if (std::ostringstream* buf = active_buffer()) *buf << value;
    return *this;
  }
  void stream_flush();

  // Printf form: "%s(%s:%d): " header, message, newline, cut to 1024 bytes.
  void _log(int level, const char* file, const char* function, int line, const char* fmt, ...)
      __attribute__((format(printf, 6, 7)));
  void _logbuf(int level, const char* file, const char* function, int line, const char* text,
               size_t length);
  void _lograw(int level, const char* text, size_t length);

  // Flushes the log file; run at process exit (the logger itself lives on).
  void flush_file();

 private:
  orvane::logger_detail::line_record* record(bool create);
  std::ostringstream* active_buffer();
  void emit_line(orvane::logger_detail::line_record& rec);
  void end_line_with_newline(orvane::logger_detail::line_record& rec);
  void call_observer(int level, const char* text, size_t length);

  std::ofstream log_file_stream;
  std::string log_file_name;
  pthread_key_t line_key;
  mutable std::mutex log_lock;
  std::atomic<bool> console_output{true};
  std::atomic<int> threshold{LOG_NOTICE};
  observer_type observers[8];
  std::atomic<int> observer_set[8] = {};
};

// The process-wide logger, built on first use and never destroyed.
file_logger& global_logger();

// printf-style entry used by the message check; throws at level 7.
template <bool do_log>
struct log_dispatch;
template <>
struct log_dispatch<true> {
  static void exec(int level, const char* file, const char* function, int line, const char* fmt,
                   ...) __attribute__((format(printf, 5, 6)));
};
template <>
struct log_dispatch<false> {
  static void exec(int, const char*, const char*, int, const char*, ...) {}
};

// Streamed form. Below the threshold the whole statement, operands included,
// is skipped. (A conditional expression rather than an if: an unbraced
// `if (x) LOG_STREAM(...) << ...;` stays unambiguous.)
#define LOG_STREAM(lvl)                                  \
  ((lvl) < global_logger().get_log_level())              \
      ? (void)0                                          \
      : ::orvane::logger_detail::voidify() &             \
            global_logger().start_stream((lvl), __FILE__, __func__, __LINE__, true)

#define logstream(lvl) LOG_STREAM(lvl)

// printf form; the format must be a literal (runtime text goes through "%s").
#define LOG_PRINTF(lvl, fmt, ...) \
  global_logger()._log((lvl), __FILE__, __func__, __LINE__, "" fmt, ##__VA_ARGS__)

// Written at most once per interval (seconds of the coarse clock) per call
// site. Operands are evaluated every time; the text appears only when due.
#define LOG_STREAM_EVERY(interval, lvl)                                                     \
  global_logger().start_stream(                                                           \
      (lvl), __FILE__, __func__, __LINE__,                                                \
      ::orvane::logger_detail::every_due(                                                 \
          []() -> std::atomic<float>& {                                                   \
            static std::atomic<float> last_print{-static_cast<float>(interval) - 1.0f};   \
            return last_print;                                                            \
          }(),                                                                            \
          static_cast<float>(interval)))

#endif
