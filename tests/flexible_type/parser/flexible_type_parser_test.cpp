/*
 * Runs every table row through a parser built with that row's delimiter and escape, then checks
 * the char* cursor overloads, the length bound, nesting at and one past MAX_NESTING_DEPTH,
 * extremely deep input, and that copied parsers behave as their originals. The deep-nesting tests
 * run their bodies through run_on_large_stack so that recursion down to the cap has stack room.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flexible_type_parser_cases.hpp"
#include "parser_test_util.hpp"

namespace {

using orvane::flexible_type;
using orvane::flexible_type_parser;
using parser_test::entry;
using parser_test::parser_case;
using parser_test::run_parse;

// Empty fixture; each instance gets one parser_case as its parameter.
class ParserCaseTable : public ::testing::TestWithParam<parser_case> {};

TEST_P(ParserCaseTable, ValueSuccessAndCursor) {
  const parser_case& c = GetParam();
  // A parser is built per row because delimiter and escape differ between rows.
  const flexible_type_parser parser(c.delimiter, c.escape_char);
  const parser_test::parse_outcome got = run_parse(parser, c.how, c.text);
  EXPECT_EQ(got.value, c.expected);
  EXPECT_EQ(got.ok, c.ok);
  EXPECT_EQ(got.consumed, c.consumed);
}

// The name generator returns the row's name, so duplicate or non-identifier names would make
// instantiation fail.
INSTANTIATE_TEST_SUITE_P(FlexibleTypeParser, ParserCaseTable,
                         ::testing::ValuesIn(parser_test::parser_cases()),
                         [](const ::testing::TestParamInfo<parser_case>& info) {
                           return info.param.name;
                         });

// The non-const char* overloads move the caller's pointer the same way the const ones do.
TEST(FlexibleTypeParser, MutableCursorOverloads) {
  const flexible_type_parser parser;
  char text[] = "[1, 2] tail";
  char* cursor = text;
  // sizeof counts the terminating NUL, so one is subtracted to give the visible length of 11.
  auto r = parser.vector_parse(&cursor, sizeof(text) - 1);
  EXPECT_TRUE(r.second);
  EXPECT_EQ(parser_test::describe(r.first), "V[1,2]");
  // The value "[1, 2]" is 6 characters; the trailing blank is consumed too, leaving the cursor on
  // "tail".
  EXPECT_EQ(cursor, text + 7);
  cursor = text + 7;
  // A length of 4 covers exactly "tail", so the cursor ends at offset 11, just before the NUL.
  r = parser.general_flexible_type_parse(&cursor, 4);
  EXPECT_EQ(parser_test::describe(r.first), "S:tail");
  EXPECT_EQ(cursor, text + 11);
}

TEST(FlexibleTypeParser, StopsAtGivenLength) {
  const flexible_type_parser parser;
  const std::string text = "12345";
  const char* cursor = text.data();
  // Only "12" lies within the length, so the integer read is 12, not 12345.
  auto r = parser.general_flexible_type_parse(&cursor, 2);
  EXPECT_EQ(parser_test::describe(r.first), "I:12");
  EXPECT_EQ(cursor, text.data() + 2);

  // The closing bracket lies past the length: not a vector.
  const std::string vec = "[1,2]";
  cursor = vec.data();
  r = parser.vector_parse(&cursor, 4);
  EXPECT_FALSE(r.second);
  // A failed vector parse leaves the cursor where it started.
  EXPECT_EQ(cursor, vec.data());
}

// For example, nested(2, "x") gives "[[x]]".
std::string nested(size_t depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// For example, nested_description(2, "S:x") gives "L[L[S:x]]", the description of nested(2, "x").
std::string nested_description(size_t depth, const std::string& inner) {
  std::string out;
  for (size_t i = 0; i < depth; ++i) out += "L[";
  out += inner;
  out += std::string(depth, ']');
  return out;
}

TEST(FlexibleTypeParser, NestingUpToTheCapParses) {
  parser_test::run_on_large_stack([] {
    const flexible_type_parser parser;
    const size_t cap = flexible_type_parser::MAX_NESTING_DEPTH;
    const std::string text = nested(cap, "x");
    auto got = run_parse(parser, entry::general, text);
    EXPECT_EQ(got.value, nested_description(cap, "S:x"));
    EXPECT_EQ(got.consumed, text.size());

    got = run_parse(parser, entry::list, text);
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.consumed, text.size());

    std::string dicts;
    // cap-1 openers plus the inner "{a:1}" make exactly cap levels of dictionary, closed by cap-1
    // braces.
    for (size_t i = 0; i + 1 < cap; ++i) dicts += "{a:";
    dicts += "{a:1}" + std::string(cap - 1, '}');
    got = run_parse(parser, entry::dict, dicts);
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.consumed, dicts.size());
  });
}

TEST(FlexibleTypeParser, NestingPastTheCapFallsBack) {
  parser_test::run_on_large_stack([] {
    const flexible_type_parser parser;
    const size_t cap = flexible_type_parser::MAX_NESTING_DEPTH;
    const std::string text = nested(cap + 1, "x");
    // At the top level an unparseable bracket is a string up to the delimiter.
    auto got = run_parse(parser, entry::general, text);
    EXPECT_EQ(got.value, "S:" + text);
    EXPECT_EQ(got.consumed, text.size());

    got = run_parse(parser, entry::list, text);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.value, "L[]");
    EXPECT_EQ(got.consumed, 0u);

    std::string dicts;
    // cap openers plus the inner dictionary make cap+1 levels, one past the limit.
    for (size_t i = 0; i < cap; ++i) dicts += "{a:";
    dicts += "{a:1}" + std::string(cap, '}');
    got = run_parse(parser, entry::dict, dicts);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.consumed, 0u);
  });
}

TEST(FlexibleTypeParser, HugeNestingNeitherOverflowsNorHangs) {
  parser_test::run_on_large_stack([] {
    const flexible_type_parser parser;
    // 200000 levels lie far past the cap; the expected string stops before ",next", whose 5
    // characters stay unread.
    const std::string text = nested(200000, "1") + ",next";
    const auto got = run_parse(parser, entry::general, text);
    EXPECT_EQ(got.value, "S:" + text.substr(0, text.size() - 5));
    EXPECT_EQ(got.consumed, text.size() - 5);
  });
}

TEST(FlexibleTypeParser, CopiesShareBehaviour) {
  const flexible_type_parser original('\t', '^');
  // Copy-constructs the parser; the loop then compares its results with the original's.
  const flexible_type_parser copy = original;  // NOLINT: the copy is the point
  for (const std::string text : {"a,b\tc", "^tx", "[1,2]\t"}) {
    const auto a = run_parse(original, entry::general, text);
    const auto b = run_parse(copy, entry::general, text);
    EXPECT_EQ(a.value, b.value);
    EXPECT_EQ(a.consumed, b.consumed);
  }
  // With a tab delimiter the comma is plain text, so the value runs up to the tab.
  EXPECT_EQ(run_parse(copy, entry::general, "a,b\tc").value, "S:a,b");
}

}  // namespace
