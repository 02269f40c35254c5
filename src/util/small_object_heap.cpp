#include <util/small_object_heap.hpp>

#include <sys/mman.h>

#include <thread>

namespace orvane {

namespace {
// Numbers the reservations of all heaps of the process, from 1.
std::atomic<uint64_t> reservations{0};
}  // namespace

uintptr_t small_object_heap::reserved() noexcept {
  uintptr_t b = base.load(std::memory_order_acquire);
  if (b != 0 || unavailable.load(std::memory_order_relaxed)) return b;
  while (reserving.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  b = base.load(std::memory_order_acquire);
  if (b == 0 && !unavailable.load(std::memory_order_relaxed)) {
    // Address space only: pages are committed as objects first touch them.
    void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (p == MAP_FAILED) {
      unavailable.store(true, std::memory_order_relaxed);
    } else {
      id.store(reservations.fetch_add(1) + 1, std::memory_order_relaxed);
      b = reinterpret_cast<uintptr_t>(p);
      base.store(b, std::memory_order_release);
    }
  }
  reserving.clear(std::memory_order_release);
  return b;
}

void small_object_heap::wait_for(shared_class& c) noexcept {
  while (c.busy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}

bool small_object_heap::adopt_cache(thread_cache& t) noexcept {
  if (reserved() == 0) return false;
  const uint64_t heap_id = id.load(std::memory_order_relaxed);
  if (t.heap_id != heap_id) {
    // Whatever the cache held belongs to another heap: left unused.
    t = thread_cache{};
    t.heap_id = heap_id;
  }
  return true;
}

void* small_object_heap::refill_and_allocate(size_t k) noexcept {
  thread_cache& t = cache;
  if (!adopt_cache(t)) return nullptr;
  thread_class& tc = t.classes[k];
  // The fast road may have missed only because the cache served no heap.
  if (tc.list == nullptr && tc.reserve != nullptr) {
    tc.list = tc.reserve;
    tc.count = BATCH_OBJECTS;
    tc.reserve = nullptr;
  }
  if (tc.list == nullptr && tc.run == tc.run_end) {
    shared_class& c = classes[k];
    lock(c);
    if (free_object* batch = c.batches) {
      c.batches = batch->next_batch;
      unlock(c);
      tc.list = batch;
      tc.count = BATCH_OBJECTS;
    } else {
      // A run of unused objects from the class's stretch, or what is left;
      // a run stays inside one chunk, whose tail may be too short to use.
      const size_t object_bytes = (k + 1) * GRANULE;
      const size_t chunk = size_t(1) << chunk_shift;
      if (chunk - c.used % chunk < object_bytes) c.used += chunk - c.used % chunk;
      const size_t left = c.used < class_bytes ? class_bytes - c.used : 0;
      const size_t in_chunk = chunk - c.used % chunk;
      const size_t room = (left < in_chunk ? left : in_chunk) / object_bytes;
      const size_t n = room < RUN_OBJECTS ? room : RUN_OBJECTS;
      char* run = reinterpret_cast<char*>(base.load(std::memory_order_relaxed) +
                                          ((c.used >> chunk_shift) * NUM_CLASSES + k) * chunk +
                                          c.used % chunk);
      c.used += n * object_bytes;
      unlock(c);
      if (n == 0) return nullptr;
      tc.run = run;
      tc.run_end = run + n * object_bytes;
    }
  }
  if (free_object* p = tc.list) {
    tc.list = p->next;
    --tc.count;
    __builtin_prefetch(tc.list, 1);  // as allocate_cached does
    return p;
  }
  void* p = tc.run;
  tc.run += (k + 1) * GRANULE;
  return p;
}

void small_object_heap::free_to_new_cache(free_object* object, size_t k) noexcept {
  thread_cache& t = cache;
  adopt_cache(t);  // the heap holds `object`, so it has its address space
  thread_class& c = t.classes[k];
  object->next = c.list;
  c.list = object;
  if (++c.count == BATCH_OBJECTS) list_full(c, k);
}

void small_object_heap::list_full(thread_class& c, size_t k) noexcept {
  if (c.reserve != nullptr) {
    shared_class& s = classes[k];
    lock(s);
    c.reserve->next_batch = s.batches;
    s.batches = c.reserve;
    unlock(s);
  }
  c.reserve = c.list;
  c.list = nullptr;
  c.count = 0;
}

void small_object_heap::release() noexcept {
  const uintptr_t b = base.exchange(0, std::memory_order_acq_rel);
  id.store(0, std::memory_order_release);
  unavailable.store(false, std::memory_order_relaxed);
  if (b != 0) munmap(reinterpret_cast<void*>(b), span);
  for (shared_class& c : classes) {
    c.batches = nullptr;
    c.used = 0;
  }
}

}  // namespace orvane
