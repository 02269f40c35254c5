#ifndef TESTS_LOGGER_LOG_CAPTURE_HPP
#define TESTS_LOGGER_LOG_CAPTURE_HPP

#include <gtest/gtest.h>

#include <string>

#include <logger/logger.hpp>

// Restores the logger's threshold when a test changed it.
struct threshold_guard {
  int saved = global_logger().get_log_level();
  explicit threshold_guard(int level) { global_logger().set_log_level(level); }
  ~threshold_guard() { global_logger().set_log_level(saved); }
};

// How a log line ends on the console: the colour reset, then the newline.
inline const std::string console_line_end = "\x1b[0m\n";

// Captures everything written to standard error while it lives.
struct stderr_capture {
  bool done = false;
  stderr_capture() { testing::internal::CaptureStderr(); }
  std::string text() {
    done = true;
    return testing::internal::GetCapturedStderr();
  }
  ~stderr_capture() {
    if (!done) testing::internal::GetCapturedStderr();
  }
};

#endif
