#ifndef ORVANE_PARALLEL_ATOMIC_HPP
#define ORVANE_PARALLEL_ATOMIC_HPP

#include <atomic>
#include <cstdint>

namespace orvane {

// A counter whose inc() and dec() are single read-modify-writes that return
// the new value.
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
  T load() const { return value.load(); }

 private:
  std::atomic<T> value;
};

}  // namespace orvane

#endif
