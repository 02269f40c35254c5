/*
 * Checks string_payload_pool. While a scope object names a pool as current on a thread, that pool
 * supplies storage for the string payloads of values made on that thread. Such strings must
 * compare, hash, copy and copy on write just like heap strings. Scopes nest on each thread and
 * restore the outer pool when they end, and other threads see no scope. Values keep working after
 * their pool is destroyed, any thread may release the last value of a slab, and slots handed back
 * on any thread are reused, so the slab count stays steady across passes.
 */
#include <flexible_type/string_payload_pool.hpp>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace orvane;

namespace {

// More values than one slab holds, so that every test crosses slabs.
constexpr size_t MANY = 120000;

// Each index gets distinct text, so later checks can tell which value a slot holds.
std::string text_of(size_t i) { return "value number " + std::to_string(i) + " of the pool"; }

TEST(StringPayloadPool, ValuesMadeInAScopeAreOrdinaryStrings) {
  const std::string long_text = text_of(7);
  struct maker {
    const char* name;
    std::function<flexible_type()> make;
    std::string expected;
  };
  const flexible_type heap_made(long_text);
  // Each maker builds a string value in a different way, including copying out of a shared
  // payload, resetting a value and building an empty string. All must land in the one slab of the
  // scoped pool and behave like a heap string with the same text.
  const std::vector<maker> makers = {
      {"from C text", [&] { return flexible_type(long_text.c_str()); }, long_text},
      {"from string", [&] { return flexible_type(long_text); }, long_text},
      {"from moved string", [&] { return flexible_type(std::string(long_text)); }, long_text},
      {"short text", [] { return flexible_type("ab"); }, "ab"},
      {"empty of its kind", [] { return flexible_type(flex_type_enum::STRING); }, ""},
      {"reset to a string", [] {
         flexible_type v(3);
         v.reset(flex_type_enum::STRING);
         return v;
       }, ""},
      {"copy before a change", [&] {
         // Because v shares the heap-made payload, the += must first copy the text out; that copy
         // is made inside the scope, so it comes from the pool.
         flexible_type shared = heap_made;
         flexible_type v = shared;
         v.mutable_get<flex_string>() += "!";
         return v;
       }, long_text + "!"},
  };
  for (const maker& m : makers) {
    SCOPED_TRACE(m.name);
    // A new pool for each maker means num_slabs counts only the value that maker built.
    string_payload_pool pool;
    flexible_type v;
    {
      const string_payload_pool::scope in(pool);
      v = m.make();
    }
    EXPECT_EQ(pool.num_slabs(), 1u);
    ASSERT_EQ(v.get_type(), flex_type_enum::STRING);
    EXPECT_EQ(v.get<flex_string>(), m.expected);
    const flexible_type same(m.expected);
    EXPECT_TRUE(v == same);
    EXPECT_EQ(v.hash(), same.hash());
    // A fresh value is the only holder of its payload, and copying it raises the count to 2
    // instead of duplicating the text.
    EXPECT_EQ(v.payload_use_count(), 1u);
    flexible_type copy = v;
    EXPECT_EQ(copy.get<flex_string>(), m.expected);
    EXPECT_EQ(v.payload_use_count(), 2u);
  }
}

TEST(StringPayloadPool, ScopesNestAndEnd) {
  string_payload_pool outer_pool, inner_pool;
  // With no scope open, current() is null.
  EXPECT_EQ(string_payload_pool::current(), nullptr);
  {
    const string_payload_pool::scope outer(outer_pool);
    {
      const string_payload_pool::scope inner(inner_pool);
      EXPECT_EQ(string_payload_pool::current(), &inner_pool);
    }
    EXPECT_EQ(string_payload_pool::current(), &outer_pool);
    // Another thread has no scope of its own.
    std::thread([] { EXPECT_EQ(string_payload_pool::current(), nullptr); }).join();
  }
  EXPECT_EQ(string_payload_pool::current(), nullptr);
  // Strings made outside any scope come from the heap.
  const flexible_type v(text_of(1));
  // Neither pool gained a slab, which shows that the string made after both scopes ended came from
  // the heap.
  EXPECT_EQ(outer_pool.num_slabs(), 0u);
  EXPECT_EQ(inner_pool.num_slabs(), 0u);
}

TEST(StringPayloadPool, OnlyHolderChangesInPlaceOthersCopy) {
  string_payload_pool pool;
  const string_payload_pool::scope in(pool);
  flexible_type v(text_of(1));
  const flex_string* storage = &v.get<flex_string>();
  // As the sole holder, v's mutable_get changes the text in place at the same address.
  v.mutable_get<flex_string>().assign(text_of(2));
  EXPECT_EQ(&v.get<flex_string>(), storage);
  EXPECT_EQ(v.get<flex_string>(), text_of(2));

  flexible_type held = v;
  // Now held shares the payload, so mutable_get gives v new storage, while held keeps the old
  // address and text.
  v.mutable_get<flex_string>().assign(text_of(3));
  EXPECT_NE(&v.get<flex_string>(), storage);
  EXPECT_EQ(v.get<flex_string>(), text_of(3));
  EXPECT_EQ(held.get<flex_string>(), text_of(2));
  EXPECT_EQ(&held.get<flex_string>(), storage);

  // Once the other holder is gone, the value is the only holder again.
  flexible_type alone = std::move(held);
  // Moving held's payload into alone makes alone the sole holder, so the next change is made in
  // place again.
  const flex_string* alone_storage = &alone.get<flex_string>();
  alone.mutable_get<flex_string>() += "?";
  EXPECT_EQ(&alone.get<flex_string>(), alone_storage);
  EXPECT_EQ(alone.get<flex_string>(), text_of(2) + "?");
}

TEST(StringPayloadPool, ValuesOutliveTheirPool) {
  // A table's writer may hold values after the import that made them ended.
  std::vector<flexible_type> kept;
  {
    string_payload_pool pool;
    const string_payload_pool::scope in(pool);
    std::vector<flexible_type> made;
    for (size_t i = 0; i < MANY; ++i) made.emplace_back(text_of(i));
    EXPECT_GE(pool.num_slabs(), 2u);
    // Keeping every third value leaves the slabs partly used when the pool is destroyed, and the
    // checks after the scope read them back as text_of(3 * k).
    for (size_t i = 0; i < MANY; i += 3) kept.push_back(made[i]);
  }
  for (size_t k = 0; k < kept.size(); ++k) ASSERT_EQ(kept[k].get<flex_string>(), text_of(3 * k));
  // Released on other threads, each last holder of a slab frees it.
  std::vector<flexible_type> second_half(kept.begin() + kept.size() / 2, kept.end());
  // Half of the kept values are released on another thread while this thread releases the rest, so
  // the last release of a slab can happen on either thread.
  kept.resize(kept.size() / 2);
  std::thread other([&] { second_half.clear(); });
  kept.clear();
  other.join();
}

TEST(StringPayloadPool, SlotsHandedBackAreUsedAgain) {
  // A pool that makes the strings of pass after pass stays the size of what
  // is held at once, whichever thread let go of them.
  string_payload_pool pool;
  const string_payload_pool::scope in(pool);
  std::vector<flexible_type> values;
  for (size_t i = 0; i < MANY; ++i) values.emplace_back(text_of(i));
  // The slab count after the first pass is the baseline. In each round, half the values are
  // released on another thread and the rest here, then MANY new values are made, and the count
  // must not grow. This holds only if freed slots from both threads are reused.
  const size_t slabs = pool.num_slabs();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<flexible_type> released_elsewhere(values.begin(), values.begin() + MANY / 2);
    values.erase(values.begin(), values.begin() + MANY / 2);
    std::thread other([&] { released_elsewhere.clear(); });
    other.join();
    values.clear();
    for (size_t i = 0; i < MANY; ++i) values.emplace_back(text_of(i + round));
    EXPECT_EQ(pool.num_slabs(), slabs);
    // Sampling every 997th value catches a reused slot that holds stale text.
    for (size_t i = 0; i < MANY; i += 997) ASSERT_EQ(values[i].get<flex_string>(), text_of(i + round));
  }
}

}  // namespace
