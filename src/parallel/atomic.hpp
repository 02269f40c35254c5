#ifndef ORVANE_PARALLEL_ATOMIC_HPP
#define ORVANE_PARALLEL_ATOMIC_HPP

#include <atomic>
#include <cstdint>

namespace orvane {

// A counter whose inc() and dec() are single read-modify-writes that return
// the new value (used for reference counts of shared payloads).
template <typename T = uint64_t>
class atomic {
 public:
  atomic(T v = T()) : value(v) {}
  atomic(const atomic& other) : value(other.value.load()) {}
  atomic& operator=(const atomic& other) {
    value.store(other.value.load());
    return *this;
  }
  T inc() { return value.fetch_add(1) + 1; }
  T dec() { return value.fetch_sub(1) - 1; }
  T inc(T n) { return value.fetch_add(n) + n; }
  T dec(T n) { return value.fetch_sub(n) - n; }
  T inc_ret_last() { return value.fetch_add(1); }
  T dec_ret_last() { return value.fetch_sub(1); }
  T load() const { return value.load(); }
  void store(T v) { value.store(v); }
  T exchange(T v) { return value.exchange(v); }
  bool compare_exchange(T& expected, T desired) { return value.compare_exchange_strong(expected, desired); }
  operator T() const { return value.load(); }

 private:
  std::atomic<T> value;
};

}  // namespace orvane

#endif
