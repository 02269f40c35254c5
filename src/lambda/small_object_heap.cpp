#include <lambda/small_object_heap.hpp>

#include <sys/mman.h>

#include <thread>

namespace orvane {
namespace lambda {

namespace {
// Numbers the reservations of all heaps of the process, from 1.
std::atomic<uint64_t> reservations{0};
}  // namespace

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
  id.store(reservations.fetch_add(1) + 1, std::memory_order_release);
  return reinterpret_cast<uintptr_t>(p);
}

void small_object_heap::wait_for(shared_class& c) noexcept {
  while (c.busy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}

void* small_object_heap::refill_and_allocate(size_t k) noexcept {
  const uintptr_t b = reserved();
  if (b == 0) return nullptr;
  const uint64_t heap_id = id.load(std::memory_order_acquire);
  thread_cache& t = cache;
  if (t.heap_id != heap_id) {
    // Whatever the cache held belongs to another heap: left unused.
    t = thread_cache{};
    t.heap_id = heap_id;
  }
  thread_class& tc = t.classes[k];
  const size_t object_bytes = (k + 1) * GRANULE;
  shared_class& c = classes[k];
  void* p = nullptr;
  lock(c);
  if (c.free_list != nullptr) {
    // Up to a batch of freed objects move to this thread's list.
    p = c.free_list;
    free_object* last = c.free_list;
    size_t n = 1;
    while (n < BATCH && last->next != nullptr) {
      last = last->next;
      ++n;
    }
    c.free_list = last->next;
    unlock(c);
    free_object* rest = static_cast<free_object*>(p)->next;
    if (rest != nullptr) {
      last->next = tc.list;
      if (tc.list == nullptr) tc.tail = last;
      tc.list = rest;
      tc.count += n - 1;
    }
    return p;
  }
  // A batch of unused objects from the class's stretch, or what is left.
  const size_t room = (class_bytes - c.used) / object_bytes;
  const size_t n = room < BATCH ? room : BATCH;
  char* run = reinterpret_cast<char*>(b + k * class_bytes + c.used);
  c.used += n * object_bytes;
  unlock(c);
  if (n == 0) return nullptr;
  tc.run = run + object_bytes;
  tc.run_end = run + n * object_bytes;
  return run;
}

void small_object_heap::give_back(thread_class& c, size_t k) noexcept {
  push_shared(c.list, c.tail, k);
  c.list = nullptr;
  c.tail = nullptr;
  c.count = 0;
}

void small_object_heap::push_shared(free_object* first, free_object* last, size_t k) noexcept {
  shared_class& c = classes[k];
  lock(c);
  last->next = c.free_list;
  c.free_list = first;
  unlock(c);
}

void small_object_heap::release() noexcept {
  const uintptr_t b = base.exchange(0, std::memory_order_acq_rel);
  id.store(0, std::memory_order_release);
  if (b != 0) munmap(reinterpret_cast<void*>(b), class_bytes * NUM_CLASSES);
  for (shared_class& c : classes) {
    c.free_list = nullptr;
    c.used = 0;
  }
}

}  // namespace lambda
}  // namespace orvane
