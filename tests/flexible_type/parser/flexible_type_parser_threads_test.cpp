#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <parallel/thread_pool.hpp>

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


// Texts nested as deep as the parser's cap, with the description of the value
// each gives when the whole nesting is parsed.
std::vector<std::pair<std::string, std::string>> deepest_texts() {
  const size_t cap = orvane::flexible_type_parser::MAX_NESTING_DEPTH;
  std::string list_text = std::string(cap, '[') + "x" + std::string(cap, ']');
  std::string list_value;
  for (size_t i = 0; i < cap; ++i) list_value += "L[";
  list_value += "S:x" + std::string(cap, ']');
  std::string dict_text, dict_value;
  for (size_t i = 0; i < cap; ++i) {
    dict_text += "{a:";
    dict_value += "D{S:a=";
  }
  dict_text += "1" + std::string(cap, '}');
  dict_value += "I:1" + std::string(cap, '}');
  return {{list_text, list_value}, {dict_text, dict_value}};
}

// A field nested as deep as the cap either parses whole or, where the
// thread's stack cannot hold that many levels, falls back to a string as any
// unparseable bracket does; it never overflows the stack. Pool threads are
// where untrusted fields get parsed.
TEST(FlexibleTypeParserThreads, DeepestNestingFitsEveryThread) {
  const orvane::flexible_type_parser parser;
  struct outcome {
    std::string value;
    size_t consumed;
  };
  auto parse_all = [&] {
    std::vector<outcome> got;
    for (const auto& t : deepest_texts()) {
      const auto r = parser_test::run_parse(parser, parser_test::entry::general, t.first);
      got.push_back({r.value, r.consumed});
    }
    return got;
  };

  std::vector<outcome> on_pool;
  orvane::thread_pool pool(1);
  pool.launch([&] { on_pool = parse_all(); });
  pool.join();

  std::vector<outcome> on_small_stack;
  parser_test::run_on_large_stack([&] { on_small_stack = parse_all(); }, 512 * 1024);

  const auto texts = deepest_texts();
  for (const auto* got : {&on_pool, &on_small_stack}) {
    ASSERT_EQ(got->size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      const std::string& value = (*got)[i].value;
      EXPECT_TRUE(value == texts[i].second || value == "S:" + texts[i].first)
          << value.substr(0, 40);
      EXPECT_EQ((*got)[i].consumed, texts[i].first.size());
    }
  }
#ifndef __SANITIZE_ADDRESS__
  // Without the sanitizers' larger frames a pool thread holds the whole cap.
  EXPECT_EQ(on_pool[0].value, texts[0].second);
  EXPECT_EQ(on_pool[1].value, texts[1].second);
#endif
}

}  // namespace
