#ifndef ORV_FUZZ_FUZZ_COMMON_HPP
#define ORV_FUZZ_FUZZ_COMMON_HPP

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include <logger/logger.hpp>

namespace orv_fuzz {

/// Expected error lines would drown the fuzzer's own output.
inline void quiet() {
  static bool done = [] {
    global_logger().set_log_level(LOG_NONE);
    return true;
  }();
  (void)done;
}

/// Writes the input to a per-process scratch file and returns its name.
inline std::string input_file(const uint8_t* data, size_t size, const char* suffix) {
  const std::string name = "/tmp/orv_fuzz_" + std::to_string(getpid()) + suffix;
  FILE* f = std::fopen(name.c_str(), "wb");
  if (f) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return name;
}

}  // namespace orv_fuzz

#endif
