/*
 * Tests small utilities. dense_bitset keeps bit i at bit i%64 of 64-bit word i/64, zeroes the bits
 * past its size when it shrinks, and returns the previous bit from set_bit and clear_bit. The file
 * also covers its fixed-size form fixed_dense_bitset, tostr (whose text matches default stream
 * formatting), the cancel flag and bad_cast's message.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <util/bad_cast.hpp>
#include <util/cancel.hpp>
#include <util/dense_bitset.hpp>
#include <util/tostr.hpp>

#include "../logger/log_capture.hpp"

using orvane::dense_bitset;
using orvane::fixed_dense_bitset;

namespace {

// Lists the set bits in ascending order by walking the iterators.
std::vector<size_t> walk(const dense_bitset& b) { return std::vector<size_t>(b.begin(), b.end()); }

}  // namespace

TEST(DenseBitset, WordCountsFollowTheSize) {
  struct size_case {
    size_t bits, words;
  };
  // Words are bits/64 rounded up: 64 bits fit one word and 65 need two. An empty set has no
  // storage at all.
  const size_case cases[] = {{0, 0}, {1, 1}, {63, 1}, {64, 1}, {65, 2}, {128, 2}, {129, 3}};
  for (const auto& c : cases) {
    dense_bitset b;
    b.resize(c.bits);
    EXPECT_EQ(b.word_count(), c.words) << c.bits;
    EXPECT_EQ(b.size(), c.bits);
    EXPECT_EQ(b.popcount(), 0u);
  }
  dense_bitset empty;
  EXPECT_EQ(empty.word_count(), 0u);
  EXPECT_EQ(empty.data(), nullptr);
}

TEST(DenseBitset, ShrinkClearsBitsPastTheEndAndGrowAddsZeros) {
  dense_bitset b(70);
  b.fill();
  EXPECT_EQ(b.popcount(), 70u);
  // Filling 70 bits leaves 6 bits in the second word, 0b111111 = 63; shrinking to 66 keeps two of
  // them, giving 3.
  EXPECT_EQ(b.data()[1], 63u);
  b.resize(66);
  EXPECT_EQ(b.data()[1], 3u);
  EXPECT_EQ(b.popcount(), 66u);
  b.resize(70);
  for (size_t i = 66; i < 70; ++i) EXPECT_FALSE(b.get(i)) << i;
  for (size_t i = 0; i < 66; ++i) EXPECT_TRUE(b.get(i)) << i;
  b.resize(200);
  EXPECT_EQ(b.popcount(), 66u);
  // Growing adds zeroed words, so the count stays at 66.
  EXPECT_EQ(b.data()[3], 0u);
}

TEST(DenseBitset, StoredBytesAreALittleEndianBitString) {
  dense_bitset b(16);
  b.set_bit(9);
  // Bit 9 is bit 1 of byte 1, hence 0x02. byte_count covers the whole word: 8 bytes for 16 bits.
  const unsigned char expected[8] = {0x00, 0x02, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(b.byte_count(), 8u);
  EXPECT_EQ(std::memcmp(b.data(), expected, 8), 0);
}

TEST(DenseBitset, SetClearTestCountAndWalk) {
  dense_bitset b(300);
  // set_bit returns the bit's old value: false for a newly set bit, true when it was already set.
  for (size_t i : {0u, 5u, 63u, 64u, 200u, 299u}) EXPECT_FALSE(b.set_bit(i));
  EXPECT_TRUE(b.set_bit(5));
  EXPECT_EQ(b.popcount(), 6u);
  EXPECT_THAT(walk(b), testing::ElementsAre(0u, 5u, 63u, 64u, 200u, 299u));
  EXPECT_TRUE(b.clear_bit(63));
  EXPECT_FALSE(b.clear_bit(63));
  b.set(10, true);
  b.set(0, false);
  EXPECT_THAT(walk(b), testing::ElementsAre(5u, 10u, 64u, 200u, 299u));
  EXPECT_EQ(b.next_bit(65), 200u);
  // When no set bit remains to be found, next_bit returns the size, 300.
  EXPECT_EQ(b.next_bit(300), 300u);
  b.clear();
  EXPECT_TRUE(walk(b).empty());
  EXPECT_TRUE(b.empty());
}

TEST(DenseBitset, CopiesAreIndependent) {
  dense_bitset a(100);
  a.set_bit(42);
  dense_bitset b = a;
  b.set_bit(43);
  EXPECT_EQ(a.popcount(), 1u);
  EXPECT_EQ(b.popcount(), 2u);
  // Equality compares contents, so copies compare equal again once their bits match.
  EXPECT_NE(a, b);
  b.clear_bit(43);
  EXPECT_EQ(a, b);
  dense_bitset c = std::move(b);
  EXPECT_EQ(c.popcount(), 1u);
}

TEST(DenseBitset, ConcurrentSetsOnOneWordAreNotLost) {
  dense_bitset b(64);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&b, t] {
      // Four threads set interleaved bits of the same word. 64 set bits at the end means no update
      // overwrote another.
      for (size_t i = t; i < 64; i += 4) b.set_bit(i);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(b.popcount(), 64u);
}

TEST(DenseBitset, ComparingIteratorsOfTwoSetsFailsTheCheck) {
  stderr_capture cap;
  dense_bitset a(8), b(8);
  try {
    (void)(a.begin() != b.end());
    FAIL() << "no throw";
  } catch (const std::string& text) {
    // The iterator check fails by throwing a std::string that ends with the failed condition.
    EXPECT_THAT(text, testing::EndsWith("): db == other.db\n"));
  }
}

TEST(FixedDenseBitset, SetCountAndWalk) {
  fixed_dense_bitset<16> b;
  EXPECT_EQ(b.popcount(), 0u);
  EXPECT_EQ(b.begin(), b.end());
  b.set_bit(15);
  b.set_bit(0);
  b.set_bit(9);
  EXPECT_EQ(b.popcount(), 3u);
  EXPECT_THAT(std::vector<size_t>(b.begin(), b.end()), testing::ElementsAre(0u, 9u, 15u));
  EXPECT_TRUE(b.get(9));
  b.clear_bit(9);
  EXPECT_FALSE(b.get(9));
  b.fill();
  EXPECT_EQ(b.popcount(), 16u);
  // fill sets only the 16 bits in range and leaves the rest of the word zero.
  EXPECT_EQ(b.data()[0], 0xffffu);
  b.clear();
  EXPECT_EQ(b.popcount(), 0u);
}

TEST(Tostr, DefaultStreamText) {
  struct double_case {
    double value;
    const char* text;
  };
  // Six significant digits, as in default stream output: 1234567 becomes 1.23457e+06, and very
  // large or very small values use exponent form.
  const double_case doubles[] = {{3.0, "3"},          {0.5, "0.5"},     {1e20, "1e+20"},
                                 {0.1, "0.1"},        {1.0, "1"},       {1234567.0, "1.23457e+06"},
                                 {1e-05, "1e-05"},
                                 {std::numeric_limits<double>::infinity(), "inf"},
                                 {std::numeric_limits<double>::quiet_NaN(), "nan"}};
  for (const auto& c : doubles) EXPECT_EQ(orvane::tostr(c.value), c.text);
  EXPECT_EQ(orvane::tostr(int64_t(-42)), "-42");
  EXPECT_EQ(orvane::tostr(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
}

TEST(Cancel, FlagAnswersFalseUntilSetToAllOnes) {
  // must_cancel stays false while no command is marked, including across four threads calling it
  // at once, and for an ordinary command id such as 5; it turns true once the running command is
  // set to all ones.
  EXPECT_FALSE(quillnet::must_cancel());
  EXPECT_TRUE(quillnet::get_cancel_bit_checked().load());
  std::vector<std::thread> threads;
  std::atomic<int> trues{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) trues += quillnet::must_cancel();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(trues.load(), 0);
  quillnet::get_srv_running_command() = 5;
  EXPECT_FALSE(quillnet::must_cancel());
  quillnet::get_srv_running_command() = ~uint64_t(0);
  EXPECT_TRUE(quillnet::must_cancel());
  // Reset to 0, after which must_cancel reads false again.
  quillnet::get_srv_running_command() = 0;
  EXPECT_FALSE(quillnet::must_cancel());
}

TEST(BadCast, WhatReturnsTheMessage) {
  const quillnet::bad_cast e("Cannot convert list to integer");
  EXPECT_STREQ(e.what(), "Cannot convert list to integer");
  // what() is virtual in std::bad_cast, so the message also comes back through a base reference.
  const std::bad_cast& base = e;
  EXPECT_STREQ(base.what(), "Cannot convert list to integer");
}
