/*
 * Checks escape_string and unescape_char against tables of exact bytes, and checks that text
 * escaped with a backslash reads back unchanged. The helper escaped() checks the buffer rules of
 * escape_string on every call. The helper unescaped() reads escapes back through unescape_char, so
 * the round-trip tests run the two functions together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flexible_type/string_escape.hpp"

namespace {

using orvane::escape_string;
using orvane::unescape_char;

// Escapes text into a fresh buffer and returns only the first len bytes, because the buffer is
// sized for the worst case and holds more than the written form.
std::string escaped(const std::string& text, char escape_char = '\\', char quote_char = '"',
                    bool use_quote_char = false, bool double_quote = false) {
  std::string out;
  // Any value works here: escape_string must overwrite len, and the check below then holds it to
  // the buffer size.
  size_t len = 12345;
  escape_string(text, escape_char, quote_char, use_quote_char, double_quote, out, len);
  // Worst case for n bytes is two bytes each plus two quotes, for example 22 for ten newlines; the
  // buffer is grown to at least that.
  EXPECT_GE(out.size(), 2 * text.size() + 2);
  EXPECT_LE(len, out.size());
  return out.substr(0, len);
}

// Replaces every escape by the text unescape_char gives for it, the way a
// reader of the written form does.
std::string unescaped(const std::string& text, char escape_char) {
  // An escape byte in the last position has nothing after it, so it is copied as a plain byte.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == escape_char && i + 1 < text.size()) {
      out += unescape_char(text[++i]);
    } else {
      out += text[i];
    }
  }
  return out;
}

// One table row: the text, the four settings passed to escape_string, and the exact bytes it must
// write; name becomes the test's name.
struct escape_case {
  const char* name;
  std::string text;
  char escape_char;
  char quote_char;
  bool use_quote_char;
  bool double_quote;
  std::string expected;
};

class EscapeTable : public ::testing::TestWithParam<escape_case> {};

TEST_P(EscapeTable, WritesExpectedBytes) {
  const escape_case& c = GetParam();
  EXPECT_EQ(escaped(c.text, c.escape_char, c.quote_char, c.use_quote_char, c.double_quote),
            c.expected);
}

// Built with an explicit length, since a literal "\0" would give an empty std::string.
const std::string NUL(1, '\0');

// The rows show which bytes get escaped. Only NUL, \b, \t, \n, \r, the double quote and the escape
// byte itself are escaped; other controls and high bytes pass through. A backslash already
// followed by u or x is kept as it is. The double quote is doubled rather than escaped only when
// quoting and doubling are both on, whatever quote_char is.
INSTANTIATE_TEST_SUITE_P(
    StringEscape, EscapeTable,
    ::testing::Values(
        escape_case{"empty_quoted", "", '\\', '"', true, false, "\"\""},
        escape_case{"empty_bare", "", '\\', '"', false, false, ""},
        escape_case{"plain", "abc 123", '\\', '"', false, false, "abc 123"},
        escape_case{"nul", NUL, '\\', '"', false, false, "\\0"},
        escape_case{"nul_inside", "a" + NUL + "b", '^', '"', false, false, "a^0b"},
        escape_case{"controls", "\b\t\n\r", '\\', '"', false, false, "\\b\\t\\n\\r"},
        escape_case{"other_control_kept", "\x01\x7f", '\\', '"', false, false, "\x01\x7f"},
        escape_case{"high_bytes_kept", "\xc3\xa9\xff", '\\', '"', false, false, "\xc3\xa9\xff"},
        escape_case{"double_quote_escaped", "a\"b", '\\', '"', false, false, "a\\\"b"},
        escape_case{"double_quote_doubled", "a\"b", '\\', '"', true, true, "\"a\"\"b\""},
        escape_case{"doubling_ignores_quote_char", "\"", '\\', '\'', true, true, "'\"\"'"},
        escape_case{"apostrophe", "it's", '\\', '"', false, true, "it\\'s"},
        escape_case{"unicode_escape_kept", "\\u0041", '\\', '"', false, false, "\\u0041"},
        escape_case{"hex_escape_kept", "\\x41", '\\', '"', false, false, "\\x41"},
        escape_case{"backslash_before_backslash_u", "\\\\u", '\\', '"', false, false,
                    "\\\\\\u"},
        escape_case{"trailing_backslash", "ab\\", '\\', '"', false, false, "ab\\\\"},
        escape_case{"lone_backslash", "\\", '\\', '"', true, false, "\"\\\\\""},
        escape_case{"caret_escape", "\\n", '^', '"', false, false, "^\\n"},
        escape_case{"caret_escapes_controls", "\t\"", '^', '"', false, false, "^t^\""},
        escape_case{"other_quote_char_not_escaped", "a|b", '\\', '|', true, false, "|a|b|"},
        escape_case{"slash_not_escaped", "a/b", '\\', '"', false, false, "a/b"}),
    [](const ::testing::TestParamInfo<escape_case>& info) { return std::string(info.param.name); });

// Even empty text grows the buffer to the two bytes of a pair of quotes, while len stays 0 because
// quoting is off.
TEST(StringEscape, EmptyTextGrowsBufferToTwoBytes) {
  std::string out;
  size_t len = 99;
  escape_string("", '\\', '"', false, false, out, len);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(out.size(), 2u);
}

// A buffer larger than needed is neither shrunk nor cleared past len.
TEST(StringEscape, LongerBufferKeepsItsSizeAndTail) {
  std::string out(40, 'z');
  size_t len = 0;
  escape_string("a\tb", '\\', '"', true, false, out, len);
  // "a\tb" quoted is six bytes: quote, a, backslash, t, b, quote.
  EXPECT_EQ(len, 6u);
  EXPECT_EQ(out.size(), 40u);
  EXPECT_EQ(out.substr(0, len), "\"a\\tb\"");
  EXPECT_EQ(out.substr(len), std::string(34, 'z'));
}

// Ten newlines, each written as two bytes, plus two quotes: both the buffer and len come to
// exactly 22.
TEST(StringEscape, BufferGrowsToWorstCase) {
  std::string out(3, 'z');
  size_t len = 0;
  const std::string text(10, '\n');
  escape_string(text, '\\', '"', true, false, out, len);
  EXPECT_EQ(out.size(), 22u);
  EXPECT_EQ(len, 22u);
}

TEST(StringEscape, CaretEscapedBackslashReadsBack) {
  const std::string written = escaped("\\n", '^');
  EXPECT_EQ(unescaped(written, '^'), "\\n");
}

TEST(StringEscape, EveryByteRoundTripsWithBackslash) {
  std::vector<std::string> texts = {"", "plain", "\\u0041", "\\x7f", "end\\", "\\\\u", "q\"'/"};
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  texts.push_back(all);
  for (int b = 0; b < 256; ++b) texts.push_back(std::string(1, static_cast<char>(b)) + "u");
  for (const std::string& text : texts) {
    EXPECT_EQ(unescaped(escaped(text), '\\'), text) << "text of length " << text.size();
  }
}

struct unescape_case {
  char c;
  std::string expected;
};

// Known escape letters give their byte; any other byte comes back as a backslash followed by that
// byte, so an unknown escape keeps its text.
TEST(UnescapeChar, Table) {
  const std::vector<unescape_case> cases = {
      {'"', "\""},   {'\'', "'"},       {'/', "/"},       {'\\', "\\"},
      {'b', "\b"},   {'n', "\n"},       {'r', "\r"},      {'t', "\t"},
      {'0', NUL},    {'q', "\\q"},      {'u', "\\u"},     {'x', "\\x"},
      {',', "\\,"},  {'^', "\\^"},      {'1', "\\1"},     {'\0', std::string("\\") + NUL},
  };
  for (const unescape_case& c : cases) {
    const std::string got = unescape_char(c.c);
    EXPECT_EQ(got, c.expected) << "escape of byte " << static_cast<int>(c.c);
  }
  // '0' must give one NUL byte and not an empty string.
  EXPECT_EQ(unescape_char('0').size(), 1u);
}

}  // namespace
