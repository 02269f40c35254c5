#include <gtest/gtest.h>

#include <random>
#include <string>

#include "parser_test_util.hpp"

namespace {

using orvane::flexible_type;
using orvane::flexible_type_parser;
using parser_test::entry;

// Random texts over the characters the grammar cares about, each parsed from
// an exact-size heap copy by every entry point: no read past the length (the
// address sanitizer watches), the general entry point never fails, and the
// cursor obeys the success and failure rules.
TEST(FlexibleTypeParserRandom, CursorRulesHoldOnRandomText) {
  const flexible_type_parser parser;
  const std::string alphabet = "[]{},:;\"' \t\\e.-+0123456789naifx";
  std::mt19937 rng(20261214);
  std::uniform_int_distribution<size_t> length(0, 24);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);

  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const size_t n = length(rng);
    for (size_t i = 0; i < n; ++i) text.push_back(alphabet[pick(rng)]);
    // run_parse parses from an exact-size heap copy of the text.
    parser_test::parse_outcome got = parser_test::run_parse(parser, entry::general, text);
    ASSERT_TRUE(got.ok) << text;
    ASSERT_LE(got.consumed, n) << text;

    size_t leading = 0;
    while (leading < n && (text[leading] == ' ' || text[leading] == '\t')) ++leading;

    for (entry e : {entry::int_, entry::double_}) {
      got = parser_test::run_parse(parser, e, text);
      ASSERT_LE(got.consumed, n) << text;
      if (!got.ok) {
        ASSERT_EQ(got.consumed, leading) << text;
        ASSERT_EQ(got.value, "I:0") << text;
      }
    }
    for (entry e : {entry::vector, entry::list, entry::dict}) {
      got = parser_test::run_parse(parser, e, text);
      ASSERT_LE(got.consumed, n) << text;
      if (!got.ok) {
        ASSERT_EQ(got.consumed, 0u) << text;
      }
    }
  }
}

}  // namespace
