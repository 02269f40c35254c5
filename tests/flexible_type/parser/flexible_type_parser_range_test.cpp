// The ends of the double range, by one rule in every entry point and inside
// vectors, lists and dictionaries: a text beyond the largest double is no
// number, and every other text reads as its nearest double, however long
// its exponent.
#include <gtest/gtest.h>

#include <string>

#include "parser_test_util.hpp"

namespace {

using parser_test::entry;
using parser_test::parse_outcome;
using parser_test::run_parse;

// Texts whose nearest double is finite: zero with any exponent, values below
// half the smallest double (zero of their sign), and long texts inside the
// range. `value` is the double as parser_test::describe prints it.
struct in_range_case {
  std::string text;
  std::string value;
};

const in_range_case IN_RANGE[] = {
    {"0e309", "0"},
    {"-0E+999", "-0"},
    {"0.E+326", "0"},
    {"0e99999999999999999999", "0"},
    {"1e-615", "0"},
    {"1e-999", "0"},
    {"-1e-999", "-0"},
    {"1e-600", "0"},
    {"1e-99999999999999999999", "0"},
    {"0." + std::string(400, '0') + "1e400", "0.1"},
    {"1" + std::string(300, '0') + ".", "1e+300"},
    {"1.7976931348623158e308", "1.79769e+308"},
    {"-1.7976931348623158e308", "-1.79769e+308"},
    {"inf", "inf"},
    {"-Infinity", "-inf"},
};

// Texts that would round to infinity.
const std::string BEYOND_RANGE[] = {
    "2e308",
    "1.8e308",
    "-2e308",
    "99999e304",
    "-0.5e309",
    "1.7976931348623159e308",
    "-1.7976931348623159e308",
    "1" + std::string(309, '0'),
    "1e400",
    "1e99999999999999999999",
};

TEST(FlexibleTypeParserRange, TextsInsideTheRangeReadAsTheirNearestDouble) {
  const orvane::flexible_type_parser parser;
  for (const in_range_case& c : IN_RANGE) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const parse_outcome real = run_parse(parser, entry::double_, c.text);
    EXPECT_TRUE(real.ok);
    EXPECT_EQ(real.value, "F:" + c.value);
    EXPECT_EQ(real.consumed, c.text.size());
    // Without a decimal point or an exponent the general rule reads digits
    // as an integer; every text here has one or is a word.
    EXPECT_EQ(run_parse(parser, entry::general, c.text).value, "F:" + c.value);
    EXPECT_EQ(run_parse(parser, entry::general, "[" + c.text + "]").value, "V[" + c.value + "]");
    const parse_outcome vector = run_parse(parser, entry::vector, "[1 " + c.text + "]");
    EXPECT_TRUE(vector.ok);
    EXPECT_EQ(vector.value, "V[1," + c.value + "]");
    EXPECT_EQ(run_parse(parser, entry::list, "[" + c.text + ",x]").value,
              "L[F:" + c.value + ",S:x]");
    EXPECT_EQ(run_parse(parser, entry::dict, "{a:" + c.text + "}").value,
              "D{S:a=F:" + c.value + "}");
    EXPECT_EQ(run_parse(parser, entry::list, "[[" + c.text + "],{b:" + c.text + "}]").value,
              "L[V[" + c.value + "],D{S:b=F:" + c.value + "}]");
  }
}

// Beyond the largest double a text is no number wherever it sits: a typed
// real and a numeric vector refuse it; in a list or a dictionary it is the
// text, as any other text that is no number there.
TEST(FlexibleTypeParserRange, TextsBeyondTheLargestDoubleAreNoNumber) {
  const orvane::flexible_type_parser parser;
  for (const std::string& text : BEYOND_RANGE) {
    SCOPED_TRACE(text.substr(0, 40));
    const parse_outcome real = run_parse(parser, entry::double_, "  " + text);
    EXPECT_FALSE(real.ok);
    EXPECT_EQ(real.consumed, 2u);
    EXPECT_NE(run_parse(parser, entry::general, text).value.substr(0, 2), "F:");
    EXPECT_FALSE(run_parse(parser, entry::vector, "[" + text + "]").ok);
    EXPECT_FALSE(run_parse(parser, entry::vector, "[1 " + text + "]").ok);
    EXPECT_EQ(run_parse(parser, entry::general, "[" + text + "]").value, "L[S:" + text + "]");
    EXPECT_EQ(run_parse(parser, entry::list, "[" + text + "]").value, "L[S:" + text + "]");
    EXPECT_EQ(run_parse(parser, entry::list, "[1.5,[" + text + "]]").value,
              "L[F:1.5,L[S:" + text + "]]");
    EXPECT_EQ(run_parse(parser, entry::dict, "{a:" + text + "}").value,
              "D{S:a=S:" + text + "}");
    EXPECT_EQ(run_parse(parser, entry::dict, "{" + text + ":1}").value,
              "D{S:" + text + "=I:1}");
  }
}

}  // namespace
