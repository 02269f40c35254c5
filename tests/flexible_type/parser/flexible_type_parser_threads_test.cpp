#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "flexible_type_parser_cases.hpp"
#include "parser_test_util.hpp"

namespace {

// One parser object serves several threads at once, with the same results a
// single thread gets.
TEST(FlexibleTypeParserThreads, SharedParserGivesSameResults) {
  const orvane::flexible_type_parser shared;
  std::vector<parser_test::parser_case> cases;
  for (const parser_test::parser_case& c : parser_test::parser_cases()) {
    if (c.delimiter == ',' && c.escape_char == '\\') cases.push_back(c);
  }
  ASSERT_GT(cases.size(), 40u);

  const int threads = 8;
  const int rounds = 50;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      // Half the threads use the object itself, half a copy sharing its grammar.
      const orvane::flexible_type_parser copy = shared;
      const orvane::flexible_type_parser& parser = (t % 2) ? copy : shared;
      for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < cases.size(); ++i) {
          const parser_test::parser_case& c = cases[(i + t * 7) % cases.size()];
          const parser_test::parse_outcome got = parser_test::run_parse(parser, c.how, c.text);
          if (got.value != c.expected || got.ok != c.ok || got.consumed != c.consumed) ++mismatches;
        }
      }
    });
  }
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
