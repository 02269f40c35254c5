/*
 * Writes stack traces of the calling thread to a numbered file and turns backtrace_symbols lines
 * into readable names. One mutex guards all file state and each whole trace, so traces from
 * different threads do not interleave. Each trace has three sections: frame addresses, raw symbol
 * lines and demangled names.
 */
#include <logger/backtrace.hpp>

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Back-trace state; the lock is constant-initialised, so it is ready before
// any constructor runs.
int backtrace_file_number = 0;
std::mutex back_trace_file_lock;
bool write_error = false;
size_t write_count = 0;

constexpr int max_frames = 1024;

// Opens the file without following a symbolic link planted under its name.
std::FILE* open_backtrace_file(const char* name, bool truncate) {
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
  int fd = ::open(name, flags, 0644);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, truncate ? "w" : "a");
  if (!f) ::close(fd);
  return f;
}

void write_hyphens(std::FILE* f, int n) {
  for (int i = 0; i < n; ++i) std::fputc('-', f);
  std::fputc('\n', f);
}

}  // namespace

void __set_back_trace_file_number(int number) {
  std::lock_guard<std::mutex> guard(back_trace_file_lock);
  backtrace_file_number = number;
}

void __print_back_trace() {
  std::lock_guard<std::mutex> guard(back_trace_file_lock);
  if (write_error) return;
  char name[64];
  std::snprintf(name, sizeof(name), "backtrace.%d", backtrace_file_number);
  // write_count is not reset when the number changes, so the first trace written under a new
  // number opens its file for appending.
  std::FILE* f = open_backtrace_file(name, write_count == 0);
  if (!f) {
    std::fputs("Unable to open output backtrace file.\n", stderr);
    write_error = true;
    return;
  }
  ++write_count;
  void* frames[max_frames];
  const int n = ::backtrace(frames, max_frames);
  char** symbols = ::backtrace_symbols(frames, n);

  std::fputs("Pointers\n", f);
  write_hyphens(f, 12);
  for (int i = 0; i < n; ++i) std::fprintf(f, "%p\n", frames[i]);
  std::fputs("Raw\n", f);
  write_hyphens(f, 12);
  // If backtrace_symbols returns null, every frame gets an empty line in the raw and demangled
  // sections.
  for (int i = 0; i < n; ++i) std::fprintf(f, "%s\n", symbols ? symbols[i] : "");
  std::fputs("\nDemangled\n", f);
  write_hyphens(f, 12);
  for (int i = 0; i < n; ++i) {
    std::fprintf(f, "%s\n", symbols ? orvane::demangle(symbols[i]).c_str() : "");
  }
  write_hyphens(f, 55);
  std::fputs("\n\n", f);
  std::free(symbols);
  std::fclose(f);
}

namespace orvane {

std::string demangle(const char* symbol_line) {
  if (!symbol_line) return std::string();
  char name[128];
  // The pattern skips up to '(', then up to '_', then reads at most 127 characters up to ')' or
  // '+': "prog(_ZN3fooEv+0x1a) [0x4005d0]" yields "_ZN3fooEv".
  if (std::sscanf(symbol_line, "%*[^(]%*[^_]%127[^)+]", name) == 1) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && demangled) {
      std::string result(demangled);
      std::free(demangled);
      return result;
    }
    std::free(demangled);
  }
  // When no name is extracted or demangled, returns the line's first whitespace-delimited token,
  // cut to 127 characters, or the whole line if it has no token.
  if (std::sscanf(symbol_line, "%127s", name) == 1) return std::string(name);
  return std::string(symbol_line);
}

}  // namespace orvane
