#ifndef ORV_FUZZ_FUZZ_COMMON_HPP
#define ORV_FUZZ_FUZZ_COMMON_HPP

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

/// Adds "-max_len=<bytes>" to the fuzzer's flags unless the command line sets
/// one. libFuzzer's own limit (4096 bytes, or the largest seed) is too small
/// for inputs that nest deeply, such as 100,000 brackets in an index file.
inline int default_max_len(int* argc, char*** argv, size_t bytes) {
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return 0;
  }
  static std::string flag;
  static std::vector<char*> args;
  flag = "-max_len=" + std::to_string(bytes);
  args.assign(*argv, *argv + *argc);
  args.push_back(&flag[0]);
  args.push_back(nullptr);
  *argv = args.data();
  ++*argc;
  return 0;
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

/// Each target's input limit, used unless -max_len is given.
#define ORV_FUZZ_MAX_LEN(bytes)                                      \
  extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {     \
    return orv_fuzz::default_max_len(argc, argv, (bytes));           \
  }

#endif
