/*
 * Tests the INI section helpers by parsing INI text into a Boost property tree, running the
 * helpers, and writing trees back with Boost's INI writer to compare the exact text. thrown_text
 * turns whatever the code under test throws into a tagged string, so each failure's kind and
 * message are checked in one comparison. Sequence sections are checked for key spelling, order,
 * duplicates, gaps, huge counts and round trips past four-digit keys. Dictionary sections are
 * checked for round trips, missing sections and duplicate keys.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <ini/boost_property_tree_utils.hpp>

#include "../logger/log_capture.hpp"

using boost::property_tree::ptree;
using namespace orvane::ini;

namespace {

ptree parse(const std::string& text) {
  std::istringstream in(text);
  ptree tree;
  boost::property_tree::ini_parser::read_ini(in, tree);
  return tree;
}

std::string print(const ptree& tree) {
  std::ostringstream out;
  boost::property_tree::ini_parser::write_ini(out, tree);
  return out.str();
}

// Tags each expected exception type with a prefix, such as "string:" for a thrown std::string. Any
// other type gives "<other>", and a normal return gives "<no throw>", so a missing throw shows up
// in the comparison text.
template <typename Fn>
std::string thrown_text(Fn fn) {
  try {
    fn();
  } catch (const std::string& s) {
    return "string:" + s;
  } catch (const boost::property_tree::ptree_bad_path& e) {
    return std::string("bad_path:") + e.what();
  } catch (const std::invalid_argument& e) {
    return std::string("invalid_argument:") + e.what();
  } catch (const std::out_of_range& e) {
    return std::string("out_of_range:") + e.what();
  } catch (const boost::property_tree::ptree_bad_data& e) {
    return std::string("bad_data:") + e.what();
  } catch (...) {
    return "<other>";
  }
  return "<no throw>";
}

}  // namespace

// With a count of 0 the section is never looked up, even in an empty tree. A count of 1 on the
// same tree raises ptree_bad_path.
TEST(IniSequence, ZeroCountIgnoresTheTree) {
  ptree tree;
  EXPECT_TRUE(read_sequence_section<std::string>(tree, "prefixes", 0).empty());
  EXPECT_THAT(thrown_text([&] { read_sequence_section<std::string>(tree, "prefixes", 1); }),
              testing::StartsWith("bad_path:No such node"));
}

// Keys are read as numbers, so "0000", "001" and "2" name positions 0, 1 and 2 whatever their
// order in the file, and the result follows position order. The largest size_t value is read
// intact.
TEST(IniSequence, KeysWithLeadingZerosInAnyOrderRead) {
  const ptree tree = parse("[prefixes]\n2=c\n0000=a\n001=b\n");
  EXPECT_THAT(read_sequence_section<std::string>(tree, "prefixes", 3),
              testing::ElementsAre("a", "b", "c"));
  const ptree numbers = parse("[sizes]\n0000=12\n0001=0\n0002=18446744073709551615\n");
  EXPECT_THAT(read_sequence_section<size_t>(numbers, "sizes", 3),
              testing::ElementsAre(12u, 0u, 18446744073709551615u));
}

// Each position 0 to count-1 must be named exactly once, by a whole decimal
// number: a damaged key must not silently stand for another position.
TEST(IniSequence, DamagedKeysAndPositionsAreRefused) {
  // Collects the log output written to standard error, which is checked at the end for an error
  // line.
  stderr_capture cap;
  struct bad_case {
    std::string ini;
    std::string expected;  // after "string:"; "<in>" stands for where the section is named
  };
  // Each damaged case holds two good keys and one damaged key, with an expected count of 3.
  const std::string invalid = "Invalid ID in prefixes section<in>: key ";
  const bad_case cases[] = {
      {"[prefixes]\n0000=a\n0001=b\n0003=x\n", invalid + "\"0003\" is not a decimal number below 3"},
      {"[prefixes]\n0000=a\n0001=b\n-1=x\n", invalid + "\"-1\" is not a decimal number below 3"},
      {"[prefixes]\n0000=a\n0001=b\nabc=x\n", invalid + "\"abc\" is not a decimal number below 3"},
      {"[prefixes]\n0000=a\n0001=b\n2x=x\n", invalid + "\"2x\" is not a decimal number below 3"},
      {"[prefixes]\n0000=a\n0001=b\n000:=x\n", invalid + "\"000:\" is not a decimal number below 3"},
      {"[prefixes]\n0000=a\n0001=b\n0\x80" "002=x\n",
       invalid + "\"0\\x80002\" is not a decimal number below 3"},
      {"[prefixes]\n0000=a\n0001=b\n99999999999=x\n",
       invalid + "\"99999999999\" is not a decimal number below 3"},
      {"[prefixes]\n0000=a\n0001=b\n0002=c\n1=x\n",
       "Position 1 appears twice in the prefixes section<in>"},
      {"[prefixes]\n0000=a\n0002=c\n", "Position 1 is missing from the prefixes section<in>"},
  };
  for (const auto& c : cases) {
    const ptree tree = parse(c.ini);
    // Each case runs twice, without and with a file description. "<in>" becomes "" or " of archive
    // index file /d/dir_archive.ini", so the message names the file only when one is given.
    for (const std::string file : {"", "archive index file /d/dir_archive.ini"}) {
      std::string expected = "string:" + c.expected;
      expected.replace(expected.find("<in>"), 4, file.empty() ? "" : " of " + file);
      EXPECT_EQ(thrown_text([&] { read_sequence_section<std::string>(tree, "prefixes", 3, file); }),
                expected)
          << c.ini;
    }
  }
  // A value that is not a number fails as ptree_bad_data, not as a thrown std::string.
  const ptree numbers = parse("[prefixes]\n0000=notanumber\n");
  EXPECT_THAT(thrown_text([&] { read_sequence_section<size_t>(numbers, "prefixes", 1); }),
              testing::StartsWith("bad_data:"));
  EXPECT_THAT(cap.text(), testing::HasSubstr("ERROR:    "));
}

// A count of 2^40 is refused with "Invalid element count" before any storage of that size is
// allocated.
TEST(IniSequence, HugeExpectedCountIsRefusedBeforeAllocating) {
  stderr_capture cap;
  const ptree tree = parse("[prefixes]\n0000=a\n");
  EXPECT_THAT(thrown_text([&] {
                read_sequence_section<std::string>(tree, "prefixes", size_t(1) << 40);
              }),
              testing::StartsWith("string:Invalid element count"));
}

TEST(IniSequence, WriteUsesFourDigitKeysAndRoundTrips) {
  ptree tree;
  write_sequence_section<std::string>(tree, "prefixes", {"m_1", "m_2"});
  EXPECT_EQ(print(tree), "[prefixes]\n0000=m_1\n0001=m_2\n");
  ptree empty;
  write_sequence_section<std::string>(empty, "prefixes", {});
  EXPECT_TRUE(empty.empty());

  // 12000 elements cross 10000, so keys grow from four to five digits: key 9999 holds 9999*3 =
  // 29997. Reading back the printed text gives the same vector, so the mixed key widths still read
  // as positions.
  std::vector<size_t> big(12000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = i * 3;
  ptree t2;
  write_sequence_section(t2, "n", big);
  EXPECT_EQ(t2.get<std::string>("n.9999"), "29997");
  EXPECT_EQ(t2.get<std::string>("n.10000"), "30000");
  EXPECT_EQ(t2.get<std::string>("n.11999"), "35997");
  EXPECT_EQ(read_sequence_section<size_t>(parse(print(t2)), "n", 12000), big);
}

// Keys are zero-padded to at least four digits. Wider numbers keep all their digits.
TEST(IniSequence, KeyDigits) {
  EXPECT_EQ(sequence_key(0), "0000");
  EXPECT_EQ(sequence_key(42), "0042");
  EXPECT_EQ(sequence_key(9999), "9999");
  EXPECT_EQ(sequence_key(10000), "10000");
}

TEST(IniDictionary, WriteAndReadBack) {
  ptree tree;
  write_dictionary_section<std::string>(tree, "metadata", {{"a", "1"}, {"b", "2"}});
  EXPECT_EQ(tree.get<std::string>("metadata.a"), "1");
  EXPECT_EQ(tree.get<std::string>("metadata.b"), "2");
  // The written text follows the map's key order.
  EXPECT_EQ(print(tree), "[metadata]\na=1\nb=2\n");
  const auto back = read_dictionary_section<std::string>(parse(print(tree)), "metadata");
  EXPECT_EQ(back, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  ptree empty;
  write_dictionary_section<std::string>(empty, "metadata", {});
  EXPECT_TRUE(empty.empty());
}

// tree.add appends a second "k" instead of replacing the first. Reading keeps the first value.
TEST(IniDictionary, MissingSectionGivesEmptyMapAndFirstDuplicateWins) {
  EXPECT_TRUE(read_dictionary_section<std::string>(ptree(), "metadata").empty());
  ptree tree;
  tree.add("metadata.k", "first");
  tree.add("metadata.k", "second");
  EXPECT_EQ(read_dictionary_section<std::string>(tree, "metadata").at("k"), "first");
}
