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

  // `class_bytes`: address space reserved per size class (a power of two).
  constexpr explicit small_object_heap(size_t class_bytes) : class_bytes(class_bytes) {}
  small_object_heap(const small_object_heap&) = delete;
  small_object_heap& operator=(const small_object_heap&) = delete;

  // Memory for `size` bytes (aligned to 16), or nullptr when the heap does
  // not hold objects of that size or has no room left for them.
  void* allocate(size_t size) noexcept {
    if (size > MAX_SMALL) return nullptr;
    uintptr_t b = base.load(std::memory_order_acquire);
    if (b == 0 && (b = reserved()) == 0) return nullptr;
    const size_t k = size == 0 ? 0 : (size - 1) / GRANULE;
    size_class& c = classes[k];
    lock(c);
    void* p = c.free_list;
    if (p != nullptr) {
      c.free_list = c.free_list->next;
    } else {
      p = carve(c, b, k);
    }
    unlock(c);
    return p;
  }

  // Whether `p` was handed out by allocate.
  bool owns(const void* p) const noexcept {
    const auto a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t b = base.load(std::memory_order_acquire);
    return b != 0 && a - b < class_bytes * NUM_CLASSES;
  }

  // Takes back an object that owns() accepts.
  void deallocate(void* p) noexcept {
    const uintptr_t offset = reinterpret_cast<uintptr_t>(p) - base.load(std::memory_order_acquire);
    size_class& c = classes[offset / class_bytes];
    auto* object = static_cast<free_object*>(p);
    lock(c);
    object->next = c.free_list;
    c.free_list = object;
    unlock(c);
  }

  // Releases the address space (only for heaps whose objects are all gone).
  void release() noexcept;

 private:
  struct free_object {
    free_object* next;
  };
  struct size_class {
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    free_object* free_list = nullptr;
    size_t used = 0;  // bytes handed out in order from the class's stretch
  };

  // The reserved space, reserving it on first call; 0 when it cannot be had.
  uintptr_t reserved() noexcept;
  // A new object from the unused end of class k's stretch, or nullptr.
  void* carve(size_class& c, uintptr_t b, size_t k) noexcept;
  static void lock(size_class& c) noexcept {
    if (c.busy.test_and_set(std::memory_order_acquire)) wait_for(c);
  }
  static void wait_for(size_class& c) noexcept;
  static void unlock(size_class& c) noexcept { c.busy.clear(std::memory_order_release); }

  const size_t class_bytes;
  std::atomic<uintptr_t> base{0};
  std::atomic<bool> unavailable{false};
  size_class classes[NUM_CLASSES];
};

}  // namespace lambda
}  // namespace orvane

#endif
