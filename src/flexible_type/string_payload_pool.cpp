#include <flexible_type/string_payload_pool.hpp>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <logger/assertions.hpp>
#include <util/huge_page_bytes.hpp>

namespace orvane {

namespace {
constexpr size_t SLAB_SIZE = HUGE_PAGE_SIZE;
// The header takes the first cache line; slots follow.
constexpr size_t FIRST_SLOT = 64;
constexpr size_t SLOTS_PER_SLAB =
    (SLAB_SIZE - FIRST_SLOT) / sizeof(string_payload_pool::payload);
}  // namespace

// At the start of every slab, which is aligned to its size, so that a slot
// finds its slab from its own address.
struct string_payload_pool::slab {
  // Slots held by values, plus the slots not yet cut and one for the pool
  // while it keeps the slab: the slab is freed when this reaches zero.
  std::atomic<uint64_t> holders{SLOTS_PER_SLAB + 1};
  // Slots handed back and not yet collected by the pool, linked through
  // their count words (0 ends the chain).
  std::atomic<uint64_t> handed_back{0};
  // Slots [0, cut) were cut and hold a constructed string.
  size_t cut = 0;

  payload* slot(size_t i) {
    return reinterpret_cast<payload*>(reinterpret_cast<char*>(this) + FIRST_SLOT +
                                      i * sizeof(payload));
  }
  static slab* of(const payload* p) {
    return reinterpret_cast<slab*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(SLAB_SIZE - 1));
  }
  void let_go(uint64_t n) noexcept {
    if (holders.fetch_sub(n, std::memory_order_acq_rel) == n) destroy();
  }
  void destroy() noexcept {
    for (size_t i = 0; i < cut; ++i) slot(i)->~payload();
    this->~slab();
    std::free(this);
  }
};

static_assert(sizeof(string_payload_pool::payload) % alignof(string_payload_pool::payload) == 0,
              "slots are laid out back to back");

string_payload_pool::~string_payload_pool() {
  for (slab* s : slabs) {
    // The slots never cut are nobody's either.
    s->let_go(1 + (SLOTS_PER_SLAB - s->cut));
  }
}

string_payload_pool::scope::scope(string_payload_pool& pool) : previous(current_pool) {
  current_pool = &pool;
}

string_payload_pool::scope::~scope() { current_pool = previous; }

string_payload_pool::payload* string_payload_pool::take() {
  if (payload* p = reuse()) return p;
  if (slabs.empty() || next_slot == SLOTS_PER_SLAB) {
    // Collect what was handed back before making the pool larger.
    for (slab* s : slabs) {
      const uint64_t chain = s->handed_back.exchange(0, std::memory_order_acquire);
      if (chain != 0) reusable.push_back(chain);
    }
    if (payload* p = reuse()) return p;
    new_slab();
  }
  slab* s = slabs.back();
  payload* p = s->slot(next_slot);
  new (p) payload(std::piecewise_construct, std::forward_as_tuple(POOLED + 1),
                  std::forward_as_tuple());
  s->cut = ++next_slot;
  // Counted as held since the slab was made.
  return p;
}

string_payload_pool::payload* string_payload_pool::reuse() {
  if (reusable.empty()) return nullptr;
  payload* p = reinterpret_cast<payload*>(reusable.back());
  const uint64_t next = p->first.load(std::memory_order_relaxed);
  if (next == 0) {
    reusable.pop_back();
  } else {
    reusable.back() = next;
  }
  p->first.store(POOLED + 1, std::memory_order_relaxed);
  slab::of(p)->holders.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void string_payload_pool::new_slab() {
  static_assert(sizeof(slab) <= FIRST_SLOT, "the header fits before the slots");
  slabs.reserve(slabs.size() + 1);
  huge_page_bytes bytes = allocate_huge_page_bytes(SLAB_SIZE);
  // A slot finds its slab by rounding its address down.
  CHECK_MESSAGE(reinterpret_cast<uintptr_t>(bytes.get()) % SLAB_SIZE == 0,
                "String payload slab not aligned to its size");
  slabs.push_back(new (bytes.release()) slab());
  next_slot = 0;
}

void string_payload_pool::hand_back(payload* p) noexcept {
  slab* s = slab::of(p);
  uint64_t head = s->handed_back.load(std::memory_order_relaxed);
  do {
    p->first.store(head, std::memory_order_relaxed);
  } while (!s->handed_back.compare_exchange_weak(head, reinterpret_cast<uint64_t>(p),
                                                 std::memory_order_release,
                                                 std::memory_order_relaxed));
  s->let_go(1);
}

}  // namespace orvane
