/*
 * Out-of-line halves of the check macros: a failed check becomes an error-level report through the
 * global logger, a back trace, and, except in report_check, a thrown std::string. A failing check
 * reports its text twice. log_pending leaves the text unemitted in the thread's line, so the
 * second start_stream, in log_again_and_throw, first ends and emits that line and then writes the
 * text again with std::endl.
 */
#include <logger/assertions.hpp>

#include <sstream>

namespace orvane {

io_failure::io_failure(const std::string& msg) : std::ios_base::failure(msg), message(msg) {}
io_failure::~io_failure() = default;
const char* io_failure::what() const noexcept { return message.c_str(); }

namespace check_detail {

namespace {

std::string check_text(const char* file, int line, const char* cond) {
  std::ostringstream t;
  t << "Check failed (" << file << ":" << line << "): " << cond << std::endl;
  return t.str();
}

// Leaves the text pending in the thread's line: the next line (the second
// report) emits it.
void log_pending(const char* file, const char* function, int line, const std::string& text) {
  if (global_logger().get_log_level() <= LOG_ERROR) {
    global_logger().start_stream(LOG_ERROR, file, function, line, true) << text;
  }
}

[[noreturn]] void log_again_and_throw(const char* file, const char* function, int line,
                                      const std::string& text) {
  if (global_logger().get_log_level() <= LOG_ERROR) {
    global_logger().start_stream(LOG_ERROR, file, function, line, true) << text << std::endl;
  }
  // Throws the same std::string even when the level filter skipped both log writes.
  throw text;
}

}  // namespace

void fail_check(const char* file, const char* function, int line, const char* cond) {
  const std::string text = check_text(file, line, cond);
  log_pending(file, function, line, text);
  __print_back_trace();
  log_again_and_throw(file, function, line, text);
}

void report_check(const char* file, const char* function, int line, const char* cond) {
  const std::string text = check_text(file, line, cond);
  if (global_logger().get_log_level() <= LOG_ERROR) {
    global_logger().start_stream(LOG_ERROR, file, function, line, true) << text << std::endl;
  }
  __print_back_trace();
}

void fail_compare_text(const char* file, const char* function, int line, const std::string& text) {
  log_pending(file, function, line, text);
  __print_back_trace();
  log_again_and_throw(file, function, line, text);
}

// The final ":\n" makes operator<< emit this head as a line of its own, before the formatted
// message that log_dispatch writes.
void log_check_message_head(const char* file, const char* function, int line, const char* cond) {
  if (global_logger().get_log_level() <= LOG_ERROR) {
    global_logger().start_stream(LOG_ERROR, file, function, line, true)
        << "Check failed: " << cond << ":\n";
  }
}

}  // namespace check_detail
}  // namespace orvane
