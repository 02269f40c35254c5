#ifndef ORVANE_FLEXIBLE_TYPE_STRING_PAYLOAD_POOL_HPP
#define ORVANE_FLEXIBLE_TYPE_STRING_PAYLOAD_POOL_HPP

// Storage for the payloads of string values made in bulk by one task, such
// as the millions of fields a CSV import parses per pass.
//
// Made one by one, each such payload is a heap allocation, and a thread that
// makes millions of them grows its heap page by page, which is slow and gets
// slower the more threads do it at once. While a pool's scope is active on a
// thread, the string payloads made on that thread come from the pool
// instead: slots in slabs of 2 MiB (huge pages where the system gives them),
// cut one after the other.
//
// A pooled payload is an ordinary string payload to every reader: its
// reference count carries the POOLED bit, so its last holder hands the slot
// back to its slab instead of deleting it, and its only holder may still
// change it in place. A slab lives until the pool is gone and every slot of
// it was handed back, whichever comes last, so a value may outlive the pool
// that made it (a table's writer may still hold some when the import ends).
// Slots handed back keep their string's storage and are used again by the
// pool, so a pool that makes payloads pass after pass stays the size of what
// is held at once.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <flexible_type/flexible_type.hpp>

namespace orvane {

class string_payload_pool {
 public:
  using payload = flexible_type_impl::payload<flex_string>;
  /// Set in the reference count of every pooled payload.
  static constexpr uint64_t POOLED = flexible_type_impl::POOLED_PAYLOAD;

  string_payload_pool() = default;
  string_payload_pool(const string_payload_pool&) = delete;
  string_payload_pool& operator=(const string_payload_pool&) = delete;
  /// Lets go of the slabs; each is freed when its last slot is handed back.
  ~string_payload_pool();

  /// While alive, string payloads made on this thread come from `pool`.
  /// One pool serves one thread at a time.
  class scope {
   public:
    explicit scope(string_payload_pool& pool);
    ~scope();
    scope(const scope&) = delete;
    scope& operator=(const scope&) = delete;

   private:
    string_payload_pool* previous;
  };

  /// The pool of this thread's innermost scope, or null. Inline: every
  /// string value made asks.
  static string_payload_pool* current() noexcept { return current_pool; }

  /// A slot with one holder (count POOLED + 1) and a constructed string of
  /// unspecified content.
  payload* take();

  /// Called by the last holder of a pooled payload (its count is POOLED, or
  /// POOLED + 1 when that holder let go without decrementing it): hands the
  /// slot back to its slab.
  static void hand_back(payload* p) noexcept;

  /// Slabs this pool made so far (for tests).
  size_t num_slabs() const { return slabs.size(); }

 private:
  struct slab;
  payload* reuse();
  void new_slab();

  // The pool of the innermost scope on this thread. Constant-initialised,
  // so reading it needs no call to set it up.
  static inline thread_local string_payload_pool* current_pool = nullptr;

  std::vector<slab*> slabs;
  // Slots of the newest slab not yet cut.
  size_t next_slot = 0;
  // Chains of slots handed back, collected from the slabs, linked through
  // their count words.
  std::vector<uint64_t> reusable;
};

}  // namespace orvane

#endif
