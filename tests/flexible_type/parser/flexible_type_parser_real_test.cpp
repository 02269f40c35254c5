#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/double_bits.hpp"
#include "parser_test_util.hpp"

namespace {

using test_doubles::bits_of;
using test_doubles::from_bits;

using orvane::flex_float;
using orvane::flex_type_enum;
using orvane::flex_vec;
using orvane::flexible_type;
using orvane::flexible_type_parser;

// The C library's strtod rounds correctly; it is the reference here.
double nearest(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Parses text whole with the given entry point and returns the double read.
double read_real(const flexible_type_parser& parser, bool general, const std::string& text) {
  const char* cursor = text.data();
  auto r = general ? parser.general_flexible_type_parse(&cursor, text.size())
                   : parser.double_parse(&cursor, text.size());
  EXPECT_TRUE(r.second) << text;
  EXPECT_EQ(static_cast<size_t>(cursor - text.data()), text.size()) << text;
  EXPECT_EQ(r.first.get_type(), flex_type_enum::FLOAT) << text;
  return r.first.get_type() == flex_type_enum::FLOAT ? r.first.get<flex_float>() : 0;
}

struct real_case {
  const char* text;
  double expected;
};

// Texts the library's own arithmetic missed by a unit or more in the last
// place, and the ends of the double range.
TEST(FlexibleTypeParserReal, ReadsTheNearestDouble) {
  const real_case cases[] = {
      {"0.9032689664283783", nearest("0.9032689664283783")},
      {"+0.9032689664283783", nearest("0.9032689664283783")},
      {"-0.9032689664283783", -nearest("0.9032689664283783")},
      {"2.2250738585072014e-308", std::numeric_limits<double>::min()},
      {"2.225073858507201e-308", nearest("2.225073858507201e-308")},  // largest subnormal
      {"5e-324", std::numeric_limits<double>::denorm_min()},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"1.7976931348623158e308", std::numeric_limits<double>::max()},
      // Below half the smallest subnormal: zero of the text's sign.
      {"2e-324", 0.0},
      {"-1e-400", -0.0},
      {"-0.0", -0.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1.e5", 1e5},
      {"123456789012345678901234567890.5", nearest("123456789012345678901234567890.5")},
  };
  const flexible_type_parser parser;
  for (const real_case& c : cases) {
    for (bool general : {true, false}) {
      const double got = read_real(parser, general, c.text);
      EXPECT_EQ(bits_of(got), bits_of(c.expected))
          << c.text << (general ? " (general)" : " (double_parse)") << ": got " << got;
    }
  }
}

// The shortest text of random doubles of every exponent reads back to the
// same bits through every rule that reads reals: a typed float, a value of
// unknown kind, and the elements of a vector.
TEST(FlexibleTypeParserReal, ShortestTextReadsBackExactly) {
  const flexible_type_parser parser;
  std::mt19937_64 rng(20261214);
  for (int round = 0; round < 20000; ++round) {
    std::vector<double> values;
    std::string vector_text = "[";
    for (int k = 0; k < 4; ++k) {
      double d = from_bits(rng());
      if (!std::isfinite(d)) d = 0;
      char buf[64];
      char* end = std::to_chars(buf, buf + sizeof buf, d).ptr;
      std::string text(buf, end);
      // Digits alone are an integer to the general rule: make them a real.
      if (text.find_first_of(".e") == std::string::npos) text += ".0";
      ASSERT_EQ(bits_of(read_real(parser, false, text)), bits_of(d)) << text;
      ASSERT_EQ(bits_of(read_real(parser, true, text)), bits_of(d)) << text;
      values.push_back(d);
      vector_text += (k ? " " : "") + text;
    }
    vector_text += "]";
    const char* cursor = vector_text.data();
    auto r = parser.vector_parse(&cursor, vector_text.size());
    ASSERT_TRUE(r.second) << vector_text;
    const flex_vec& got = r.first.get<flex_vec>();
    ASSERT_EQ(got.size(), values.size()) << vector_text;
    for (size_t k = 0; k < values.size(); ++k) {
      ASSERT_EQ(bits_of(got[k]), bits_of(values[k])) << vector_text;
    }
  }
}

}  // namespace
