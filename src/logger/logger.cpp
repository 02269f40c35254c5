/*
 * Implements the process-wide logger. Each thread builds its current line in a line_record stored
 * under a pthread key. That line is emitted by std::endl, by a piece that ends in a newline, or by
 * the next start_stream on the same thread. Emitted text goes through _lograw to the optional file
 * and to standard error, coloured there, and it also reaches the level's observer without its
 * header. The printf forms build the whole line at once in a stack buffer. Threads under
 * thread_log_silence write nothing and call no observer.
 */
#include <logger/logger.hpp>

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <logger/backtrace.hpp>
#include <logger/thread_log_silence.hpp>

namespace orvane {
namespace logger_detail {

// Set on a thread while a thread_log_silence lives there.
thread_local bool thread_silenced = false;

// Indexed by level: LOG_ALL (0) prints as DEBUG and LOG_NOTICE (3) as INFO.
const char* const messages[8] = {"DEBUG:    ", "DEBUG:    ", "INFO:     ", "INFO:     ",
                                 "PROGRESS: ", "WARNING:  ", "ERROR:    ", "FATAL:    "};

bool every_due(std::atomic<float>& last_print, float interval) {
  const float now = timer::approx_time_seconds();
  float last = last_print.load();
  // A failed compare_exchange_weak reloads last, so only one racing caller wins each interval.
  // With interval 5 and last 10, a call at 15 stores 15 and returns true. A racing call then sees
  // 15 < 20 and returns false.
  while (now >= last + interval) {
    if (last_print.compare_exchange_weak(last, now)) return true;
  }
  return false;
}

}  // namespace logger_detail

const char* const reset_color_sequence = "\x1b[0m";

// textcolor adds 30 to this value, so LOG_ERROR produces "\x1b[1;31m". LOG_INFO and LOG_PROGRESS
// get -1 and stay uncoloured.
int level_colour(int level) {
  switch (level) {
    case LOG_DEBUG: return 3;
    case LOG_NOTICE: return 2;
    case LOG_WARNING: return 5;
    case LOG_ERROR: return 1;
    case LOG_FATAL: return 1;
    default: return -1;
  }
}

std::string textcolor_sequence(int colour) {
  return "\x1b[1;" + std::to_string(30 + colour) + "m";
}

void textcolor(std::FILE* handle, int colour) {
  const std::string seq = textcolor_sequence(colour);
  std::fwrite(seq.data(), 1, seq.size(), handle);
}

void reset_color(std::FILE* handle) {
  std::fputs(reset_color_sequence, handle);
  std::fflush(handle);
}

// Saving the previous flag lets silences nest: when an inner silence ends it restores true, not
// false.
thread_log_silence::thread_log_silence() : was_silent(logger_detail::thread_silenced) {
  logger_detail::thread_silenced = true;
}

thread_log_silence::~thread_log_silence() { logger_detail::thread_silenced = was_silent; }

}  // namespace orvane

using orvane::logger_detail::line_record;
using orvane::logger_detail::messages;

namespace {

const char* level_name(int level) {
  return (level >= 0 && level < 8) ? messages[level] : nullptr;
}

// The logger is never destroyed, so its file is flushed at exit instead.
void flush_logger_at_exit() { global_logger().flush_file(); }

}  // namespace

// pthreads runs this at thread exit for the thread's line_record; any text still unemitted in it
// is dropped.
void streambuffdestructor(void* record) { delete static_cast<line_record*>(record); }

file_logger::file_logger() {
  pthread_key_create(&line_key, streambuffdestructor);
}

file_logger::~file_logger() {
  std::lock_guard<std::mutex> guard(log_lock);
  if (log_file_stream.good() && log_file_stream.is_open()) {
    log_file_stream.flush();
    log_file_stream.close();
  }
}

file_logger& global_logger() {
  // Never destroyed: static objects destroyed later at exit may still log.
  static file_logger* const logger = [] {
    auto* l = new file_logger();
    std::atexit(flush_logger_at_exit);
    return l;
  }();
  return *logger;
}

void file_logger::flush_file() {
  std::lock_guard<std::mutex> guard(log_lock);
  if (log_file_stream.is_open() && log_file_stream.good()) log_file_stream.flush();
}

bool file_logger::set_log_file(std::string name) {
  std::lock_guard<std::mutex> guard(log_lock);
  if (log_file_stream.is_open()) {
    log_file_stream.flush();
    log_file_stream.close();
    log_file_name.clear();
  }
  if (name.empty()) return true;
  // clear() comes first so that a failbit left by an earlier failed open does not block the new
  // file. On failure the failbit is set again, so _lograw skips file writes, and log_file_name
  // stays empty.
  log_file_stream.clear();
  log_file_stream.open(name.c_str(), std::ios::out | std::ios::trunc | std::ios::binary);
  if (!log_file_stream.is_open() || !log_file_stream.good()) {
    log_file_stream.setstate(std::ios::failbit);
    return false;
  }
  log_file_stream.clear();
  log_file_name = name;
  return true;
}

std::string file_logger::get_log_file() const {
  std::lock_guard<std::mutex> guard(log_lock);
  return log_file_name;
}

void file_logger::set_observer(int level, observer_type fn) {
  if (level < 0 || level > 7) return;
  std::lock_guard<std::mutex> guard(log_lock);
  observers[level] = std::move(fn);
}

void file_logger::set_observer_flag(int level, bool on) {
  if (level < 0 || level > 7) return;
  // The flag is atomic so call_observer can test it without the lock. An observer runs only when
  // its flag is set and a function is installed.
  observer_set[level].store(on ? 1 : 0);
}

void file_logger::call_observer(int level, const char* text, size_t length) {
  if (orvane::logger_detail::thread_silenced) return;
  if (level < 0 || level > 7 || !observer_set[level].load()) return;
  std::lock_guard<std::mutex> guard(log_lock);
  // The observer runs while log_lock is held, so it must not call logger methods that take that
  // lock.
  if (observers[level]) observers[level](level, text, length);
}

line_record* file_logger::record(bool create) {
  auto* rec = static_cast<line_record*>(pthread_getspecific(line_key));
  if (!rec && create) {
    rec = new line_record();
    pthread_setspecific(line_key, rec);
  }
  return rec;
}

std::ostringstream* file_logger::active_buffer() {
  line_record* rec = record(false);
  return (rec && rec->line_active) ? &rec->line_buffer : nullptr;
}

void file_logger::emit_line(line_record& rec) {
  std::string text = rec.line_buffer.str();
  _lograw(rec.line_level, text.data(), text.size());
  // The file and console get the whole line, header included; the observer gets only the text
  // after header_length. line_active and line_level are left unchanged, so later pieces on the
  // thread go into a new line with no header.
  if (rec.header_length <= text.size()) {
    call_observer(rec.line_level, text.data() + rec.header_length, text.size() - rec.header_length);
  } else {
    call_observer(rec.line_level, text.data(), text.size());
  }
  rec.line_buffer.str(std::string());
  rec.line_buffer.clear();
  rec.header_length = 0;
}

// Ends the thread's line as std::endl does: newline, emit, fatal test.
void file_logger::end_line_with_newline(line_record& rec) {
  rec.line_buffer << '\n';
  emit_line(rec);
  if (rec.line_level == LOG_FATAL) {
    __print_back_trace();
    throw "LOG_FATAL encountered";
  }
}

file_logger& file_logger::start_stream(int level, const char* file, const char* function,
                                       int line, bool do_start) {
  line_record* rec = record(true);
  // A still-active line that holds text from an earlier statement is ended with a newline and
  // emitted first, so it never merges with this one.
  if (rec->line_active && rec->line_buffer.tellp() > 0) end_line_with_newline(*rec);
  rec->line_level = level;
  if (level >= get_log_level() && do_start) {
    // The header goes only into an empty buffer: the time in seconds, " : ", the level name, then
    // "(function:line): ". The file argument is not printed.
    if (rec->line_buffer.tellp() <= 0) {
      rec->line_buffer << static_cast<int64_t>(std::time(nullptr)) << " : ";
      if (const char* name = level_name(level)) rec->line_buffer << name;
      rec->line_buffer << "(";
      if (function) rec->line_buffer << function;
      rec->line_buffer << ":" << line << "): ";
    }
    rec->line_active = true;
    rec->header_length = static_cast<size_t>(rec->line_buffer.tellp());
  } else {
    // An inactive line drops every later piece. This is how LOG_STREAM_EVERY silences a call that
    // is not yet due, by passing do_start false.
    rec->line_active = false;
  }
  return *this;
}

file_logger& file_logger::operator<<(const char* text) {
  if (!text) return *this;
  line_record* rec = record(false);
  if (!rec || !rec->line_active) return *this;
  const size_t len = std::strlen(text);
  rec->line_buffer.write(text, static_cast<std::streamsize>(len));
  // A piece ending in a newline emits the line at once, without std::endl's added newline or its
  // fatal test. The line stays active, so the next pieces start a new line with no header.
  if (len > 0 && text[len - 1] == '\n') stream_flush();
  return *this;
}

file_logger& file_logger::operator<<(std::ostream& (*manip)(std::ostream&)) {
  line_record* rec = record(false);
  if (!rec || !rec->line_active) return *this;
  // Only std::endl acts. Any other manipulator is ignored: applied to the
  // thread's line buffer it would stick to every later line of the thread.
  using endl_type = std::ostream& (*)(std::ostream&);
  if (manip == static_cast<endl_type>(std::endl)) end_line_with_newline(*rec);
  return *this;
}

void file_logger::stream_flush() {
  line_record* rec = record(false);
  if (!rec) return;
  // Emits whatever the buffer holds, without testing line_active.
  emit_line(*rec);
}

void file_logger::_lograw(int level, const char* text, size_t length) {
  if (orvane::logger_detail::thread_silenced) return;
  {
    std::lock_guard<std::mutex> guard(log_lock);
    if (log_file_stream.is_open() && log_file_stream.good()) {
      log_file_stream.write(text, static_cast<std::streamsize>(length));
    }
  }
  if (get_log_to_console()) {
    // The reset comes before the line end, and under the lock: a colour never
    // runs into the next line, whichever thread writes it.
    const bool ends_line = length > 0 && text[length - 1] == '\n';
    std::lock_guard<std::mutex> guard(log_lock);
    const int colour = orvane::level_colour(level);
    if (colour >= 0) orvane::textcolor(stderr, colour);
    // For example, "x\n" at LOG_ERROR writes "\x1b[1;31m", "x", "\x1b[0m", then "\n". The file
    // gets only the bare bytes.
    std::fwrite(text, 1, ends_line ? length - 1 : length, stderr);
    orvane::reset_color(stderr);
    if (ends_line) std::fputc('\n', stderr);
  }
}


void file_logger::_log(int level, const char* file, const char* function, int line,
                       const char* fmt, ...) {
  if (level < get_log_level()) return;
  char buf[1024];
  const char* name = level_name(level);
  int header = std::snprintf(buf, sizeof(buf), "%s(%s:%d): ", name ? name : "",
                             function ? function : "", line);
  if (header < 0) return;
  // Header and message together hold at most 1022 bytes, leaving room for
  // the newline and the terminating zero.
  size_t used = std::min<size_t>(static_cast<size_t>(header), sizeof(buf) - 2);
  const size_t msg_start = used;
  va_list args;
  va_start(args, fmt);
  // vsnprintf returns the untruncated length, hence the cap. A 20-byte header with a 2000-byte
  // message gives used = 1022, with the newline at 1022 and the zero at 1023.
  int body = std::vsnprintf(buf + used, sizeof(buf) - 1 - used, fmt, args);
  va_end(args);
  if (body > 0) used = std::min<size_t>(used + static_cast<size_t>(body), sizeof(buf) - 2);
  // The observer sees the message alone, zero-terminated, before the newline overwrites that zero.
  buf[used] = '\0';
  call_observer(level, buf + msg_start, used - msg_start);
  buf[used] = '\n';
  buf[used + 1] = '\0';
  _lograw(level, buf, used + 1);
}

void file_logger::_logbuf(int level, const char* file, const char* function, int line,
                          const char* text, size_t length) {
  if (level < get_log_level()) return;
  const char* name = level_name(level);
  char header[2048];
  int n = std::snprintf(header, sizeof(header), "%s(%s:%d): ", name ? name : "",
                        function ? function : "", line);
  if (n < 0) return;
  if (static_cast<size_t>(n) > 2047) {
    std::fputs("Header length exceed buffer length!", stderr);
    return;
  }
  std::string out(header, static_cast<size_t>(n));
  out.append(text, length);
  out.push_back('\n');
  _lograw(level, out.data(), out.size());
  call_observer(level, text, length);
}

void log_dispatch<true>::exec(int level, const char* file, const char* function, int line,
                              const char* fmt, ...) {
  file_logger& logger = global_logger();
  if (level >= logger.get_log_level()) {
    va_list args;
    va_start(args, fmt);
    char msg[1024];
    // Formatting here and passing the result through "%s" keeps the text from being read as a
    // format a second time. Anything past 1023 bytes is cut.
    std::vsnprintf(msg, sizeof(msg), fmt, args);
    va_end(args);
    logger._log(level, file, function, line, "%s", msg);
  }
  // LOG_FATAL throws even when the threshold suppressed its output.
  if (level == LOG_FATAL) {
    __print_back_trace();
    throw "LOG_FATAL encountered";
  }
}
