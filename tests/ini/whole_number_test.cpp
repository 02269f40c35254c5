// The one reader of stored numbers, and the sequence sections that read
// their keys and counts through it.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <ini/boost_property_tree_utils.hpp>
#include <ini/whole_number.hpp>

#include "../logger/log_capture.hpp"

using namespace orvane::ini;

namespace {

// Every refused case must leave the preset 12345 untouched. Only plain decimal digits are
// accepted, with leading zeros allowed and the maximum inclusive. One past UINT64_MAX is refused,
// and so are signs, spaces and hex prefixes.
TEST(WholeNumber, OnlyPlainDigitsInRangeAreNumbers) {
  struct Case {
    const char* text;
    uint64_t max;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"0", 9, true, 0},
      {"0007", 9, true, 7},
      {"9", 9, true, 9},
      {"10", 9, false, 0},
      {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, false, 0},
      {"99999999999999999999999", UINT64_MAX, false, 0},
      {"", 9, false, 0},
      {"-1", 9, false, 0},
      {"+3", 9, false, 0},
      {" 3", 9, false, 0},
      {"3 ", 9, false, 0},
      {"3x", 9, false, 0},
      {"0x3", 9, false, 0},
      {"x", 9, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t value = 12345;
    EXPECT_EQ(parse_whole_number(c.text, c.max, value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : 12345u);
  }
}

// The signed form takes inclusive bounds and accepts one leading '-', but refuses "-0", "+1", a
// doubled sign and a space after the sign. The last check refuses "-1" against bounds 0 to 9.
TEST(WholeNumber, SignedFieldsTakeOneMinus) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"-1", true, -1},         {"2147483647", true, INT32_MAX}, {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0}, {"-2147483649", false, 0},       {"+1", false, 0},
      {"--1", false, 0},        {"-", false, 0},                 {"-0", false, 0},
      {"- 1", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t value = 7;
    EXPECT_EQ(parse_whole_number(c.text, INT32_MIN, INT32_MAX, value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : 7);
  }
  int64_t value = 0;
  EXPECT_FALSE(parse_whole_number("-1", 0, 9, value));
}

// On success the value is returned. On refusal a std::string is thrown that names the field,
// quotes the text and names the file.
TEST(WholeNumber, ReadRefusalNamesTheFile) {
  stderr_capture cap;
  EXPECT_EQ(read_whole_number("12", 99, "segment count", "vellis index file /d/g.vidx"), 12u);
  try {
    read_whole_number("+12", 99, "segment count", "vellis index file /d/g.vidx");
    FAIL() << "no throw";
  } catch (const std::string& s) {
    EXPECT_EQ(s, "Invalid segment count \"+12\" in vellis index file /d/g.vidx");
  }
}

boost::property_tree::ptree parse(const std::string& text) {
  std::istringstream in(text);
  boost::property_tree::ptree tree;
  boost::property_tree::ini_parser::read_ini(in, tree);
  return tree;
}

// A count of 0 expects no entry: one present is beyond the count.
TEST(WholeNumber, ZeroCountSectionHoldsNoEntry) {
  stderr_capture cap;
  // An empty section with a count of 0 reads as empty. A key in a count-0 section is refused as
  // "not a decimal number below 0".
  EXPECT_TRUE(read_sequence_section<std::string>(parse("[names]\n"), "names", 0).empty());
  try {
    read_sequence_section<std::string>(parse("[names]\n0000=a\n"), "names", 0,
                                       "frame index file /d/t.frame_idx");
    FAIL() << "no throw";
  } catch (const std::string& s) {
    EXPECT_EQ(s, "Invalid ID in names section of frame index file /d/t.frame_idx: key \"0000\" "
                 "is not a decimal number below 0");
  }
}

// size_t elements go through the same rule: a sign, trailing text or a hex prefix fails as
// ptree_bad_data.
TEST(WholeNumber, SizeElementsAreWholeNumbers) {
  for (const char* bad : {"-1", "+1", "1x", "0x1"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(read_sequence_section<size_t>(parse(std::string("[s]\n0=") + bad + "\n"), "s", 1),
                 boost::property_tree::ptree_bad_data);
  }
}

}  // namespace
