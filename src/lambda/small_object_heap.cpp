#include <lambda/small_object_heap.hpp>

#include <sys/mman.h>

#include <thread>

namespace orvane {
namespace lambda {

uintptr_t small_object_heap::reserved() noexcept {
  uintptr_t b = base.load(std::memory_order_acquire);
  if (b != 0 || unavailable.load(std::memory_order_relaxed)) return b;
  // Address space only: pages are committed as objects first touch them.
  void* p = mmap(nullptr, class_bytes * NUM_CLASSES, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    unavailable.store(true, std::memory_order_relaxed);
    return 0;
  }
  uintptr_t expected = 0;
  if (!base.compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(p),
                                    std::memory_order_acq_rel)) {
    munmap(p, class_bytes * NUM_CLASSES);  // another thread reserved first
    return expected;
  }
  return reinterpret_cast<uintptr_t>(p);
}

void small_object_heap::wait_for(size_class& c) noexcept {
  while (c.busy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}

void* small_object_heap::carve(size_class& c, uintptr_t b, size_t k) noexcept {
  const size_t object_bytes = (k + 1) * GRANULE;
  if (class_bytes - c.used < object_bytes) return nullptr;
  void* p = reinterpret_cast<void*>(b + k * class_bytes + c.used);
  c.used += object_bytes;
  return p;
}

void small_object_heap::release() noexcept {
  const uintptr_t b = base.exchange(0, std::memory_order_acq_rel);
  if (b != 0) munmap(reinterpret_cast<void*>(b), class_bytes * NUM_CLASSES);
  for (size_class& c : classes) {
    c.free_list = nullptr;
    c.used = 0;
  }
}

}  // namespace lambda
}  // namespace orvane
