#ifndef ORVANE_UTIL_SMALL_OBJECT_HEAP_HPP
#define ORVANE_UTIL_SMALL_OBJECT_HEAP_HPP

// A heap for the small objects an export makes and drops by the hundred
// thousand: every decoded block of a column becomes that many values (a
// string, a vector, a list or dict and its elements each take one or two
// small allocations), which live until their rows are written. The general
// allocator spends much of an export's time on them once its per-thread
// caches run dry and it starts merging and splitting free chunks.
//
// Objects up to MAX_SMALL bytes come from one size class per 16 bytes, each
// class a reserved stretch of address space handed out in order and refilled
// from freed objects; nothing is ever merged, split or given back to the
// system. The stretches are interleaved in chunks of CHUNK bytes (chunk n of
// class k lies at chunk n * NUM_CLASSES + k of the reservation), so that the
// first objects of every class share a few pages of page tables: a short
// run touches every class, and on some virtual machines each new page-table
// page costs as much as dozens of ordinary page faults. A class whose stretch is used up, a larger size, or a failed
// reservation is left to the caller (allocate returns nullptr), and owns()
// tells the objects of the heap from the others when they are freed.
//
// Freed objects move between threads in batches of BATCH_OBJECTS: a batch is
// a chain of free objects whose first one also links the next batch, so a
// thread hands a batch over or takes one in a constant number of steps,
// whatever its length. Each thread keeps, per class, the list it allocates
// from and frees to, one full batch in reserve and a run of unused objects,
// so making and freeing an object takes no atomic operation; the shared
// batches, under a lock per class, are touched once per batch. A thread that
// frees more than it makes (objects made on another thread) hands every
// second full batch to the shared list, where the making thread takes it. A
// thread that ends leaves at most two batches and one run per class unused.
//
// The heap reserves its address space on first use, so a heap with static
// storage duration is ready before any constructor runs and needs no
// destructor (objects may still be freed after main returns).

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace orvane {

class small_object_heap {
 public:
  static constexpr size_t GRANULE = 16;
  static constexpr size_t NUM_CLASSES = 16;
  static constexpr size_t MAX_SMALL = GRANULE * NUM_CLASSES;
  // Unused objects a thread takes from its class's stretch at a time.
  static constexpr size_t RUN_OBJECTS = 64;
  // Freed objects per batch: a thread's list becomes its reserve batch when
  // it holds this many, and a thread holds at most two such lists.
  static constexpr size_t BATCH_OBJECTS = 1024;
  // The stretches' interleaving (smaller when a whole stretch is smaller).
  static constexpr unsigned CHUNK_SHIFT = 16;

  // `class_bytes`: address space reserved per size class (a power of two).
  constexpr explicit small_object_heap(size_t class_bytes)
      : class_bytes(class_bytes),
        span(class_bytes * NUM_CLASSES),
        chunk_shift(unsigned(__builtin_ctzll(class_bytes)) < CHUNK_SHIFT
                        ? unsigned(__builtin_ctzll(class_bytes))
                        : CHUNK_SHIFT) {}
  small_object_heap(const small_object_heap&) = delete;
  small_object_heap& operator=(const small_object_heap&) = delete;

  // Memory for `size` bytes (aligned to 16), or nullptr when the heap does
  // not hold objects of that size or has no room left for them.
  void* allocate(size_t size) noexcept {
    if (void* p = allocate_cached(size)) return p;
    if (size > MAX_SMALL) return nullptr;
    return refill_and_allocate(class_of(size));
  }

  // As allocate, from what this thread holds already (no lock, no call):
  // nullptr also when that is nothing, so a caller can keep the common case
  // small and leave the rest to allocate.
  void* allocate_cached(size_t size) noexcept {
    if (size > MAX_SMALL) return nullptr;
    const size_t k = class_of(size);
    thread_cache& t = cache;
    // A cache that serves no heap yet (0, an id no reservation has) holds
    // nothing and falls through to the refill.
    if (t.heap_id == id.load(std::memory_order_relaxed)) {
      thread_class& c = t.classes[k];
      if (free_object* p = c.list) {
        free_object* next = p->next;
        c.list = next;
        --c.count;
        // Freed objects are mostly cold by the time they are made again (a
        // block's values are freed row by row, long before the next block
        // is decoded): fetching the next one now, while the caller fills
        // this one, saves the next call the miss. Null is never touched.
        __builtin_prefetch(next, 1);
        return p;
      }
      if (c.run != c.run_end) {
        void* p = c.run;
        c.run += (k + 1) * GRANULE;
        return p;
      }
    }
    return nullptr;
  }

  // Whether `p` was handed out by allocate.
  bool owns(const void* p) const noexcept {
    const uintptr_t b = base.load(std::memory_order_acquire);
    return b != 0 && reinterpret_cast<uintptr_t>(p) - b < span;
  }

  // Takes back an object that owns() accepts.
  void deallocate(void* p) noexcept {
    free_owned(p, reinterpret_cast<uintptr_t>(p) - base.load(std::memory_order_acquire));
  }

  // Takes back `p` and returns true when the heap handed it out; false
  // (leaving `p` alone) otherwise. One range check serves both.
  bool deallocate_if_owned(void* p) noexcept {
    const uintptr_t b = base.load(std::memory_order_acquire);
    const uintptr_t offset = reinterpret_cast<uintptr_t>(p) - b;
    if (b == 0 || offset >= span) return false;
    free_owned(p, offset);
    return true;
  }

  // Releases the address space (only for heaps whose objects are all gone).
  void release() noexcept;

 private:
  // A free object; the first of a batch also links the next batch.
  struct free_object {
    free_object* next;
    free_object* next_batch;
  };
  static_assert(sizeof(free_object) <= GRANULE, "the smallest class holds a free object");
  struct shared_class {
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    free_object* batches = nullptr;  // full batches of BATCH_OBJECTS each
    size_t used = 0;                 // bytes handed out in order from the class's stretch
  };
  struct thread_class {
    free_object* list;  // free objects, most recently freed first
    size_t count;       // objects in `list`
    free_object* reserve;  // a full batch, or null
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

  static size_t class_of(size_t size) noexcept { return size == 0 ? 0 : (size - 1) / GRANULE; }

  // The class whose stretch holds the byte `offset` bytes into the reservation.
  size_t class_at(uintptr_t offset) const noexcept {
    return (offset >> chunk_shift) & (NUM_CLASSES - 1);
  }

  void free_owned(void* p, uintptr_t offset) noexcept {
    const size_t k = class_at(offset);
    thread_cache& t = cache;
    auto* object = static_cast<free_object*>(p);
    if (t.heap_id == id.load(std::memory_order_relaxed)) {
      thread_class& c = t.classes[k];
      object->next = c.list;
      c.list = object;
      if (++c.count == BATCH_OBJECTS) list_full(c, k);
      return;
    }
    free_to_new_cache(object, k);
  }

  // The reserved space, reserving it on first call; 0 when it cannot be had.
  uintptr_t reserved() noexcept;
  // Makes this thread's cache serve this heap (dropping what it held for
  // another); false when the heap has no address space.
  bool adopt_cache(thread_cache& t) noexcept;
  // The slow road of allocate: takes the reserve batch, a shared batch or a
  // run for this thread (setting up its cache for this heap first if needed)
  // and one object from it.
  void* refill_and_allocate(size_t k) noexcept;
  // The slow road of free_owned: the thread's cache serves another heap.
  void free_to_new_cache(free_object* object, size_t k) noexcept;
  // The thread's list of class k holds a full batch: it becomes the reserve,
  // and a reserve already held goes to the shared batches.
  void list_full(thread_class& c, size_t k) noexcept;
  static void lock(shared_class& c) noexcept {
    if (c.busy.test_and_set(std::memory_order_acquire)) wait_for(c);
  }
  static void unlock(shared_class& c) noexcept { c.busy.clear(std::memory_order_release); }
  static void wait_for(shared_class& c) noexcept;

  const size_t class_bytes;    // a power of two
  const size_t span;           // class_bytes * NUM_CLASSES
  const unsigned chunk_shift;  // chunks of the stretches are 1 << chunk_shift bytes
  std::atomic<uintptr_t> base{0};
  std::atomic<bool> unavailable{false};
  std::atomic_flag reserving = ATOMIC_FLAG_INIT;
  // Set before the reservation is published in `base` and unique per
  // reservation, so that a thread's cache never serves another heap or a
  // released one, and a thread that sees `base` sees its id.
  std::atomic<uint64_t> id{0};
  shared_class classes[NUM_CLASSES];
};

}  // namespace orvane

#endif
