#ifndef ORVANE_BENCH_BENCH_ENV_HPP
#define ORVANE_BENCH_BENCH_ENV_HPP

// Benchmark settings read from the environment.

#include <cstddef>
#include <cstdlib>
#include <string>

namespace bench_env {

/// The variable as a count, or fallback when it is unset or empty.
inline size_t env_size(const char* name, size_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::stoull(v) : fallback;
}

/// The variable's text, or fallback when it is unset or empty.
inline std::string env_text(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

}  // namespace bench_env

#endif
