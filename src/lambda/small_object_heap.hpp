#ifndef ORVANE_LAMBDA_SMALL_OBJECT_HEAP_HPP
#define ORVANE_LAMBDA_SMALL_OBJECT_HEAP_HPP

// A heap for the small objects an export makes and drops by the hundred
// thousand: every decoded block of a column becomes that many values (a
// string, a vector, a list or dict and its elements each take one or two
// small allocations), which live until their rows are written. The general
// allocator spends much of an export's time on them once its per-thread
// caches run dry and it starts merging and splitting free chunks.
//
// Objects up to MAX_SMALL bytes come from one size class per 16 bytes, each
// class a reserved stretch of address space handed out in order and refilled
// from a free list; nothing is ever merged, split or given back to the
// system. A class whose stretch is used up, a larger size, or a failed
// reservation is left to the caller (allocate returns nullptr), and owns()
// tells the objects of the heap from the others when they are freed.
//
// Each thread keeps a short list of free objects per class and a run of
// unused ones, so making and freeing an object takes no atomic operation;
// the shared lists, under a lock per class, are touched once per batch. A
// thread that ends leaves at most one batch and one full list per class
// unused.
//
// The heap reserves its address space on first use, so a heap with static
// storage duration is ready before any constructor runs and needs no
// destructor (objects may still be freed after main returns).

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace orvane {
namespace lambda {

class small_object_heap {
 public:
  static constexpr size_t GRANULE = 16;
  static constexpr size_t NUM_CLASSES = 16;
  static constexpr size_t MAX_SMALL = GRANULE * NUM_CLASSES;
  // Objects a thread takes from the shared stretch or list at a time, and
  // the free objects it keeps before it hands them all back.
  static constexpr size_t BATCH = 64;
  static constexpr size_t THREAD_LIMIT = 1024;

  // `class_bytes`: address space reserved per size class (a power of two).
  constexpr explicit small_object_heap(size_t class_bytes)
      : class_bytes(class_bytes), class_shift(unsigned(__builtin_ctzll(class_bytes))) {}
  small_object_heap(const small_object_heap&) = delete;
  small_object_heap& operator=(const small_object_heap&) = delete;

  // Memory for `size` bytes (aligned to 16), or nullptr when the heap does
  // not hold objects of that size or has no room left for them.
  void* allocate(size_t size) noexcept {
    if (size > MAX_SMALL) return nullptr;
    const size_t k = size == 0 ? 0 : (size - 1) / GRANULE;
    thread_cache& t = cache;
    // A cache that serves no heap yet (0, like the id of a heap that has
    // not reserved) holds nothing and falls through to the refill.
    if (t.heap_id == id.load(std::memory_order_relaxed)) {
      thread_class& c = t.classes[k];
      if (free_object* p = c.list) {
        c.list = p->next;
        --c.count;
        return p;
      }
      if (c.run != c.run_end) {
        void* p = c.run;
        c.run += (k + 1) * GRANULE;
        return p;
      }
    }
    return refill_and_allocate(k);
  }

  // Whether `p` was handed out by allocate.
  bool owns(const void* p) const noexcept {
    const auto a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t b = base.load(std::memory_order_acquire);
    return b != 0 && a - b < class_bytes * NUM_CLASSES;
  }

  // Takes back an object that owns() accepts.
  void deallocate(void* p) noexcept {
    const size_t k =
        (reinterpret_cast<uintptr_t>(p) - base.load(std::memory_order_relaxed)) >> class_shift;
    thread_cache& t = cache;
    auto* object = static_cast<free_object*>(p);
    if (t.heap_id == id.load(std::memory_order_relaxed) && t.heap_id != 0) {
      thread_class& c = t.classes[k];
      object->next = c.list;
      if (c.list == nullptr) c.tail = object;
      c.list = object;
      if (++c.count >= THREAD_LIMIT) give_back(c, k);
      return;
    }
    push_shared(object, object, k);
  }

  // Releases the address space (only for heaps whose objects are all gone).
  void release() noexcept;

 private:
  struct free_object {
    free_object* next;
  };
  struct shared_class {
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    free_object* free_list = nullptr;
    size_t used = 0;  // bytes handed out in order from the class's stretch
  };
  struct thread_class {
    free_object* list;  // free objects, most recently freed first
    free_object* tail;  // the last of them
    size_t count;
    char* run;  // unused objects handed to this thread, in order
    char* run_end;
  };
  // Zero-initialised per thread; it serves the heap whose id it holds.
  struct thread_cache {
    uint64_t heap_id;
    thread_class classes[NUM_CLASSES];
  };
  // Defined here with a constant initialiser, so that using it costs no
  // call to check whether it is set up.
  static inline thread_local thread_cache cache{};

  // The reserved space, reserving it on first call; 0 when it cannot be had.
  uintptr_t reserved() noexcept;
  // The slow road of allocate: takes a batch for this thread (setting up
  // its cache for this heap first if needed) and one object from it.
  void* refill_and_allocate(size_t k) noexcept;
  // Hands the thread's free objects of class k to the shared list.
  void give_back(thread_class& c, size_t k) noexcept;
  void push_shared(free_object* first, free_object* last, size_t k) noexcept;
  static void lock(shared_class& c) noexcept {
    if (c.busy.test_and_set(std::memory_order_acquire)) wait_for(c);
  }
  static void unlock(shared_class& c) noexcept { c.busy.clear(std::memory_order_release); }
  static void wait_for(shared_class& c) noexcept;

  const size_t class_bytes;
  const unsigned class_shift;  // class_bytes is 1 << class_shift
  std::atomic<uintptr_t> base{0};
  std::atomic<bool> unavailable{false};
  // Set with the reservation, unique per reservation, so that a thread's
  // cache never serves another heap or a released one.
  std::atomic<uint64_t> id{0};
  shared_class classes[NUM_CLASSES];
};

}  // namespace lambda
}  // namespace orvane

#endif
