/*
 * Tests seeding and drawing of the random generator, the per-thread source, the device generator
 * and pdf2cdf. The draws helper takes eight integers in [0, 1000000], so two generators can be
 * compared by their streams. Equal seeds must give equal streams, and different seeds or different
 * threads must give different ones.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <set>
#include <thread>
#include <vector>

#include <boost/random/linear_congruential.hpp>
#include <boost/random/uniform_int_distribution.hpp>

#include <random/random.hpp>

using orvane::random::generator;

namespace {

std::vector<size_t> draws(generator& g, size_t n = 8) {
  std::vector<size_t> out;
  for (size_t i = 0; i < n; ++i) out.push_back(g.draw_integer(0, 1000000));
  return out;
}

}  // namespace

TEST(Random, SeedFromNumberIsDeterministic) {
  generator a, b;
  a.seed(42);
  b.seed(42);
  EXPECT_EQ(draws(a), draws(b));
  EXPECT_EQ(a.draw_real(), b.draw_real());
  EXPECT_EQ(a.draw_uint32(), b.draw_uint32());
  b.seed(43);
  a.seed(42);
  EXPECT_NE(draws(a), draws(b));
}

TEST(Random, OnlyTheLow32BitsOfTheSeedCount) {
  generator a, b;
  a.seed(size_t(7));
  // The two seeds differ only in bit 32, which is dropped, so the streams match.
  b.seed(size_t(7) + (size_t(1) << 32));
  EXPECT_EQ(draws(a), draws(b));
}

TEST(Random, DefaultSeedMatchesFreshEngines) {
  generator g;
  g.seed();
  // A default-seeded generator must draw like a default-constructed rand48 fed through a
  // uniform_int_distribution over the same range.
  boost::random::rand48 fresh;
  std::vector<size_t> expected;
  for (int i = 0; i < 8; ++i) {
    boost::random::uniform_int_distribution<size_t> dist(0, 1000000);
    expected.push_back(dist(fresh));
  }
  EXPECT_EQ(draws(g), expected);
}

TEST(Random, DrawIntegerBounds) {
  generator g;
  g.seed(1);
  EXPECT_EQ(g.draw_integer(0, 0), 0u);
  std::set<size_t> seen;
  for (int i = 0; i < 500; ++i) {
    const size_t v = g.draw_integer(0, 4);
    ASSERT_LE(v, 4u);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(g.draw_integer(7, 7), 7u);
}

TEST(Random, ThreadsGetDifferentStreams) {
  std::vector<size_t> first, second;
  std::thread a([&] { first = draws(orvane::random::get_source()); });
  // Each thread's get_source yields its own generator, so the two streams differ.
  std::thread b([&] { second = draws(orvane::random::get_source()); });
  a.join();
  b.join();
  EXPECT_NE(first, second);
  // The calling thread keeps its own generator.
  EXPECT_EQ(&orvane::random::get_source(), &orvane::random::get_source());
}

TEST(Random, FreeFunctionsActOnTheThreadsGenerator) {
  orvane::random::seed(99);
  // Reseeding with 99 repeats the draw. The time, device and default seeds that follow are only
  // called, not checked.
  const size_t x = orvane::random::draw_integer(0, 1u << 30);
  orvane::random::seed(99);
  EXPECT_EQ(orvane::random::draw_integer(0, 1u << 30), x);
  orvane::random::time_seed();
  orvane::random::nondet_seed();
  orvane::random::seed();
}

// Every one of the 64 bits of a draw comes from the device: over 64 draws
// each bit is seen both set and clear (a bit stuck at one value across all
// of them has the chance 2^-63).
TEST(Random, DeviceFillsEveryBitOfADraw) {
  auto& dev = orvane::random::nondet_generator::global();
  size_t seen_set = 0, seen_clear = 0;
  for (int i = 0; i < 64; ++i) {
    const size_t d = dev();
    seen_set |= d;
    seen_clear |= ~d;
  }
  // The OR over d collects every bit ever set, and the OR over ~d collects every bit ever clear.
  // Both must end all ones.
  EXPECT_EQ(seen_set, ~size_t(0));
  EXPECT_EQ(seen_clear, ~size_t(0));
}

TEST(Random, Pdf2Cdf) {
  std::vector<double> w = {1, 1, 2};
  // Turns weights into a cumulative distribution in place: {1, 1, 2} sums to 4, which gives 0.25,
  // 0.5 and 1.0. An empty vector stays empty.
  orvane::random::pdf2cdf(w);
  EXPECT_THAT(w, testing::ElementsAre(0.25, 0.5, 1.0));
  std::vector<double> empty;
  orvane::random::pdf2cdf(empty);
  EXPECT_TRUE(empty.empty());
}

TEST(Random, SeedFromAnotherGeneratorCopiesItsState) {
  generator master_a, master_b;
  master_a.seed(5);
  master_b.seed(5);
  generator a, b;
  // Seeding from a master draws from it, so masters with identical state give identical children,
  // and later seeds still match.
  a.seed(master_a);
  b.seed(master_b);
  EXPECT_EQ(draws(a), draws(b));
  EXPECT_EQ(a.draw_real(), b.draw_real());
  // Seeding advances each master alike, so later children still match.
  generator c;
  c.seed(master_a);
  a.seed(master_b);
  EXPECT_EQ(draws(c), draws(a));
}
