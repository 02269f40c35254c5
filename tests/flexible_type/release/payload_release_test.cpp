// How values let go of their payloads: the last holder frees a payload (and
// whatever it holds) whichever way it lets go and on whichever thread, and no
// other holder ever does. This binary replaces the global allocation
// functions to count the blocks alive, so it runs apart from the other value
// tests.
#include <flexible_type/flexible_type.hpp>
#include <flexible_type/string_payload_pool.hpp>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {
std::atomic<long> blocks_alive{0};

void* counted_allocation(std::size_t size) {
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  blocks_alive.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  blocks_alive.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

using namespace orvane;

namespace {

long alive() { return blocks_alive.load(std::memory_order_relaxed); }

// The value's text form: reads every payload it holds (an image equals no
// value, so contents are compared by text).
std::string text_of(const flexible_type& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

const flexible_type held_elsewhere("held elsewhere");


struct kind_case {
  const char* name;
  std::function<flexible_type()> make;
};

flex_image small_image() {
  const char pixels[6] = {1, 2, 3, 4, 5, 6};
  return flex_image(pixels, 2, 1, 3, sizeof pixels, 0, int(Format::RAW_ARRAY));
}

// One value of every payload kind, with the shapes that free more than one
// block: a string with its own buffer, containers of payloads, nesting.
const std::vector<kind_case>& kinds() {
  static const std::vector<kind_case> cases = {
      {"short string", [] { return flexible_type("abc"); }},
      {"string with its own buffer", [] { return flexible_type(std::string(100, 's')); }},
      {"empty string", [] { return flexible_type(flex_type_enum::STRING); }},
      {"vector", [] { return flexible_type(flex_vec{1.5, -2.5, 3.0}); }},
      {"empty vector", [] { return flexible_type(flex_type_enum::VECTOR); }},
      {"list of numbers and strings",
       [] { return flexible_type(flex_list{1, 2.5, "k", std::string(40, 'l'), FLEX_UNDEFINED}); }},
      {"empty list", [] { return flexible_type(flex_type_enum::LIST); }},
      {"dict of strings to containers",
       [] {
         return flexible_type(flex_dict{{"a", flex_vec{1, 2}},
                                        {std::string(30, 'k'), flex_list{"x", flex_vec{3}}},
                                        {4, flex_dict{{"in", small_image()}}}});
       }},
      {"empty dict", [] { return flexible_type(flex_type_enum::DICT); }},
      {"image with pixels", [] { return flexible_type(small_image()); }},
      {"default image", [] { return flexible_type(flex_type_enum::IMAGE); }},
      {"lists nested deep",
       [] {
         flexible_type v(std::string(20, 'd'));
         for (int i = 0; i < 40; ++i) v = flexible_type(flex_list{v, i});
         return v;
       }},
  };
  return cases;
}

// The ways a holder lets go of its payload.
struct release_case {
  const char* name;
  std::function<void(flexible_type&)> let_go;
};

const std::vector<release_case>& releases() {
  static const std::vector<release_case> cases = {
      {"destroyed", [](flexible_type& v) { v.~flexible_type(); new (&v) flexible_type(); }},
      {"assigned a number", [](flexible_type& v) { v = 7; }},
      {"assigned another payload by copy", [](flexible_type& v) { v = held_elsewhere; }},
      {"moved over", [](flexible_type& v) { v = flexible_type(2.5); }},
      {"moved away", [](flexible_type& v) { flexible_type taken(std::move(v)); }},
      {"set undefined", [](flexible_type& v) { v.set_undefined(); }},
      {"given a raw word", [](flexible_type& v) { v.set_raw(flex_type_enum::INTEGER, 3); }},
      {"reset to an inline kind", [](flexible_type& v) { v.reset(flex_type_enum::FLOAT); }},
      {"on another thread", [](flexible_type& v) { std::thread([&v] { v = 0; }).join(); }},
  };
  return cases;
}

// Blocks alive, once what is made once per process (the tables above, the
// stream's locale data, a thread's first start) has been made.
long alive_when_settled() {
  static const bool settled = [] {
    kinds();
    releases();
    std::thread([] { text_of(flexible_type(flex_list{1.5, "x", flex_vec{2}})); }).join();
    return true;
  }();
  (void)settled;
  return alive();
}

TEST(PayloadRelease, OnlyTheLastHolderFrees) {
  for (const kind_case& k : kinds()) {
    for (const release_case& r : releases()) {
      SCOPED_TRACE(std::string(k.name) + ", " + r.name);
      const std::string expected = text_of(k.make());
      const long before = alive_when_settled();
      flexible_type first = k.make();
      const long made = alive() - before;
      EXPECT_GT(made, 0);
      flexible_type second = first;
      flexible_type third = first;
      EXPECT_EQ(alive() - before, made);  // copies share
      EXPECT_EQ(first.payload_use_count(), 3u);

      r.let_go(first);
      EXPECT_EQ(alive() - before, made);
      EXPECT_EQ(second.payload_use_count(), 2u);
      r.let_go(third);
      EXPECT_EQ(alive() - before, made);
      EXPECT_EQ(second.payload_use_count(), 1u);
      EXPECT_EQ(text_of(second), expected);

      r.let_go(second);
      EXPECT_EQ(alive(), before);
    }
  }
}

TEST(PayloadRelease, ElementsOutliveTheirContainerWhileHeldElsewhere) {
  for (const kind_case& k : kinds()) {
    SCOPED_TRACE(k.name);
    const std::string expected = text_of(k.make());
    const long before = alive_when_settled();
    flexible_type element = k.make();
    const long element_blocks = alive() - before;
    {
      flexible_type list(flex_list{element, element, 1});
      flexible_type dict(flex_dict{{element, list}});
      EXPECT_EQ(element.payload_use_count(), 4u);
      dict = FLEX_UNDEFINED;  // last holder of the dict; the list is still held
      EXPECT_EQ(element.payload_use_count(), 3u);
      EXPECT_EQ(text_of(list.get<flex_list>()[1]), expected);
    }
    EXPECT_EQ(alive() - before, element_blocks);
    EXPECT_EQ(element.payload_use_count(), 1u);
    EXPECT_EQ(text_of(element), expected);
    element = 0;
    EXPECT_EQ(alive(), before);
  }
}

TEST(PayloadRelease, HoldersLettingGoTogetherOnTwoThreadsFreeOnce) {
  // Each payload has two holders, dropped by two threads at about the same
  // time: whichever finds itself last frees it, exactly once.
  constexpr size_t ROUNDS = 4000;
  const long before = alive_when_settled();
  {
    std::vector<flexible_type> left(ROUNDS), right(ROUNDS);
    std::vector<std::string> texts(ROUNDS);
    const std::vector<kind_case>& k = kinds();
    for (size_t i = 0; i < ROUNDS; ++i) {
      left[i] = k[i % k.size()].make();
      right[i] = left[i];
      texts[i] = text_of(left[i]);
    }
    const long made = alive() - before;
    std::atomic<int> ready{0};
    auto drop_all = [&](std::vector<flexible_type>& holders, bool by_move) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      for (size_t i = 0; i < ROUNDS; ++i) {
        flexible_type& v = holders[i];
        // Read the content first: a payload freed too early is read here.
        ASSERT_EQ(text_of(v), texts[i]);
        if (by_move) {
          flexible_type taken(std::move(v));
        } else {
          v = FLEX_UNDEFINED;
        }
      }
    };
    std::thread a(drop_all, std::ref(left), false);
    std::thread b(drop_all, std::ref(right), true);
    a.join();
    b.join();
    EXPECT_GT(made, long(ROUNDS));
  }
  EXPECT_EQ(alive(), before);
}

TEST(PayloadRelease, PooledStringsGoBackToTheirSlabWhicheverHolderIsLast) {
  // More strings than one slab holds: a slot not handed back would make
  // the pool grow a slab in the rounds below.
  constexpr size_t MANY = 120000;
  auto text = [](size_t i) { return "pooled value " + std::to_string(i) + " with its text"; };
  string_payload_pool pool;
  const string_payload_pool::scope in(pool);
  std::vector<flexible_type> values;
  for (size_t i = 0; i < MANY; ++i) values.emplace_back(text(i));
  const size_t slabs = pool.num_slabs();
  ASSERT_GE(slabs, 2u);
  for (const release_case& r : releases()) {
    SCOPED_TRACE(r.name);
    // Half the strings have a second holder that lets go first, elsewhere.
    std::vector<flexible_type> others(values.begin(), values.begin() + MANY / 2);
    std::thread([&] { others.clear(); }).join();
    for (size_t i = 0; i < MANY; i += 1000) ASSERT_EQ(values[i].get<flex_string>(), text(i));
    if (std::string(r.name) == "on another thread") {
      std::thread([&] { values.clear(); }).join();
    } else {
      for (flexible_type& v : values) r.let_go(v);
      values.clear();
    }
    for (size_t i = 0; i < MANY; ++i) values.emplace_back(text(i));
    EXPECT_EQ(pool.num_slabs(), slabs);
  }
}

}  // namespace
