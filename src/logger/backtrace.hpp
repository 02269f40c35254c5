#ifndef ORVANE_LOGGER_BACKTRACE_HPP
#define ORVANE_LOGGER_BACKTRACE_HPP

// The back-trace file "backtrace.<n>" in the working directory: the first
// back trace of the process truncates it, later ones append. After one failed
// open nothing more is attempted.

#include <string>

// Writes one back trace of the calling thread.
void __print_back_trace();
// Sets the number in the file name (0 unless set).
void __set_back_trace_file_number(int number);

namespace orvane {
// The name shown for one frame of backtrace_symbols output.
std::string demangle(const char* symbol_line);
}  // namespace orvane

#endif
