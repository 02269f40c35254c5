// The CSV line tokenizer: the edge lines through all three entry points,
// typed fields, missing values, bracketed values and the set-up check.
#include <gridel/csv/csv_line_tokenizer.hpp>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flexible_type/flexible_type_spirit_parser.hpp>

#include "flexible_type/parser/parser_test_util.hpp"
#include "gridel/csv/csv_test_util.hpp"

using orvane::csv_line_tokenizer;
using orvane::flex_dict;
using orvane::flex_list;
using orvane::flex_type_enum;
using orvane::flex_vec;
using orvane::flexible_type;
using strings = std::vector<std::string>;
using namespace csv_tests;

namespace {

// Each case holds one line, a function that sets tokenizer fields before init(), and the fields
// expected from the vector and typed entry points. An empty callback_fields means the callback
// must see the same fields.
struct line_case {
  const char* name;
  std::string line;
  std::function<void(csv_line_tokenizer&)> dialect;
  strings fields;
  // What the callback receives when it differs (it sees untrimmed text).
  strings callback_fields;
};

void no_change(csv_line_tokenizer&) {}
void space_delimiter(csv_line_tokenizer& t) { t.delimiter = ' '; }
// Turning off skip_leading_spaces changes how a run of blanks splits with a space delimiter. For
// "a  b  " the fields are "a", "" and "b" rather than "a" and "b".
void space_delimiter_keep_spaces(csv_line_tokenizer& t) {
  t.delimiter = ' ';
  t.skip_leading_spaces = false;
}

// All three EdgeLines tests share these cases, built once in a function-local static. Worked
// cases: "a ,b" gives "a" but the callback sees "a ". "\tx,y" keeps the tab because only spaces
// are skipped. "[1,2] x,y" is split at every comma because text follows the closing bracket, so
// the bracket is not taken as one value.
const std::vector<line_case>& line_cases() {
  static const std::vector<line_case> cases = {
      {"plain", "a,b,c", no_change, {"a", "b", "c"}, {}},
      {"empty middle field", "a,,c", no_change, {"a", "", "c"}, {}},
      {"empty last field", "a,b,", no_change, {"a", "b", ""}, {}},
      {"trailing spaces dropped", "a ,b", no_change, {"a", "b"}, {"a ", "b"}},
      {"leading spaces dropped", "  x,y", no_change, {"x", "y"}, {}},
      {"leading tab kept", "\tx,y", no_change, {"\tx", "y"}, {}},
      {"quotes keep delimiter and comment", "\"a,b#c\",d", no_change, {"a,b#c", "d"}, {}},
      {"bytes after closing quote join", "\"ab\"cd", no_change, {"abcd"}, {}},
      {"doubled quote literal", "\"a\"\"b\"",
       [](csv_line_tokenizer& t) { t.doubled_quote_is_literal = true; }, {"a\"b"}, {}},
      {"doubled quote not literal", "\"a\"\"b\"", no_change, {"a\"b\""}, {}},
      {"escaped quote in quotes", "\"a\\\"b\",c", no_change, {"a\"b", "c"}, {}},
      {"literal quotes", "\"ab\",c", [](csv_line_tokenizer& t) { t.literal_quotes = true; },
       {"\"ab\"", "c"}, {}},
      {"comment after delimiter", "a,#comment", no_change, {"a"}, {}},
      {"comment line", "#comment", no_change, {}, {}},
      {"comment inside field", "ab#cd", no_change, {"ab"}, {}},
      {"escaped zero is NUL", "a\\0b", no_change, {std::string("a\0b", 3)}, {}},
      {"unknown escape kept", "a\\qb", no_change, {"a\\qb"}, {}},
      {"escaped delimiter kept", "a\\,b", no_change, {"a\\,b"}, {}},
      {"escaped line feed", "a\\nb,c", no_change, {"a\nb", "c"}, {}},
      {"lone escape at end dropped", "ab\\", no_change, {"ab"}, {}},
      {"newline delimiter", "a,b ", [](csv_line_tokenizer& t) { t.delimiter = '\n'; }, {"a,b"},
       {"a,b "}},
      {"space delimiter", "a   b ", space_delimiter, {"a", "b"}, {}},
      {"space delimiter ignores trailing blanks", "a b   ", space_delimiter, {"a", "b"}, {}},
      {"space delimiter ignores trailing blanks without skipping", "a  b  ",
       space_delimiter_keep_spaces, {"a", "", "b"}, {}},
      {"space delimiter keeps blanks of an open quote", "a \"b  ", space_delimiter, {"a", "b  "},
       {}},
      {"space delimiter blank line", "   ", space_delimiter, {}, {}},
      {"space delimiter value then blanks", "[1 2]  ", space_delimiter, {"[1 2]"}, {}},
      {"spaces in quotes kept", "\"ab  \",c", no_change, {"ab  ", "c"}, {}},
      {"spaces after quotes dropped", "\"ab\"  ,c", no_change, {"ab", "c"}, {"ab  ", "c"}},
      {"unterminated quote", "\"ab  ", no_change, {"ab  "}, {}},
      {"empty quoted field", "\"\",x", no_change, {"", "x"}, {}},
      {"list value", "[1,2],x", no_change, {"[1,2]", "x"}, {}},
      {"dict value", "{\"a\":1, \"b\":2},x", no_change, {"{\"a\":1, \"b\":2}", "x"}, {}},
      {"unclosed bracket", "[1,2", no_change, {"[1", "2"}, {}},
      {"text after value", "[1,2] x,y", no_change, {"[1", "2] x", "y"}, {}},
      {"spaces after value", "[1,2]  ,x", no_change, {"[1,2]", "x"}, {}},
      {"tab delimiter after value", "[1,2]\t\tx", [](csv_line_tokenizer& t) { t.delimiter = '\t'; },
       {"[1,2]", "", "x"}, {}},
      {"tab delimiter ends after value", "[1,2]\t", [](csv_line_tokenizer& t) { t.delimiter = '\t'; },
       {"[1,2]", ""}, {}},
      {"space delimiter after value", "[1,2] x", [](csv_line_tokenizer& t) { t.delimiter = ' '; },
       {"[1,2]", "x"}, {}},
      {"empty line", "", no_change, {}, {}},
  };
  return cases;
}

// The dialect is applied before init(), matching the order the tokenizer requires.
csv_line_tokenizer make_tokenizer(const line_case& c) {
  csv_line_tokenizer t;
  c.dialect(t);
  t.init();
  return t;
}

}  // namespace

TEST(CsvTokenizer, EdgeLinesAsStrings) {
  for (const auto& c : line_cases()) {
    csv_line_tokenizer t = make_tokenizer(c);
    // out starts with a stale entry, so the equality check proves tokenize_line replaces the
    // vector's contents rather than appending to it.
    strings out = {"left over"};
    EXPECT_TRUE(t.tokenize_line(c.line.data(), c.line.size(), out));
    EXPECT_EQ(out, c.fields) << c.name;
  }
}

TEST(CsvTokenizer, EdgeLinesThroughCallback) {
  for (const auto& c : line_cases()) {
    csv_line_tokenizer t = make_tokenizer(c);
    strings seen;
    // The callback gets the field text and its length n, which must equal s.size(). Returning true
    // asks for the rest of the line.
    const bool done = t.tokenize_line(c.line.data(), c.line.size(), [&](std::string& s, size_t n) {
      EXPECT_EQ(n, s.size()) << c.name;
      seen.push_back(s);
      return true;
    });
    EXPECT_TRUE(done);
    // Cases such as "newline delimiter" list callback_fields because the callback sees "a,b "
    // untrimmed, while the other entry points give "a,b".
    EXPECT_EQ(seen, c.callback_fields.empty() ? c.fields : c.callback_fields) << c.name;
  }
}

TEST(CsvTokenizer, EdgeLinesIntoStringValues) {
  for (const auto& c : line_cases()) {
    csv_line_tokenizer t = make_tokenizer(c);
    // Every entry starts as an empty STRING. The count and the type checks show that empty fields
    // stay strings even with empty-as-undefined on, since no missing texts are set.
    std::vector<flexible_type> row(c.fields.size(), flexible_type(flex_type_enum::STRING));
    EXPECT_EQ(t.tokenize_line(c.line.data(), c.line.size(), row, true), c.fields.size()) << c.name;
    for (size_t i = 0; i < row.size(); ++i) {
      ASSERT_EQ(row[i].get_type(), flex_type_enum::STRING) << c.name;
      EXPECT_EQ(row[i].get<std::string>(), c.fields[i]) << c.name << " field " << i;
    }
  }
}

TEST(CsvTokenizer, CallbackStopsTheLine) {
  csv_line_tokenizer t;
  t.init();
  const std::string line = "a,[1,2],c";
  // The callback returns false on call number stop_at. With 0 it stops after "a"; with 1 it stops
  // after the bracketed "[1,2]". calls == stop_at + 1 shows no field is delivered after the stop,
  // and tokenize_line returns false.
  for (size_t stop_at : {0, 1}) {
    size_t calls = 0;
    const bool done = t.tokenize_line(line.data(), line.size(),
                                      [&](std::string&, size_t) { return calls++ != stop_at; });
    EXPECT_FALSE(done);
    EXPECT_EQ(calls, stop_at + 1);
  }
}

namespace {

// kinds gives each field's target type. expected_count is what tokenize_line returns. An empty
// expected skips the value check, for rows that fail or hold values such as NaN that SpecialFloats
// checks on its own.
struct typed_case {
  const char* name;
  std::string line;
  std::vector<flexible_type> kinds;  // the row the caller sets up
  size_t expected_count;
  std::vector<flexible_type> expected;  // checked when the count is the row size
  std::function<void(csv_line_tokenizer&)> dialect;
};

// An empty value of a given type serves as the type marker for one field of a row.
flexible_type kind(flex_type_enum k) { return flexible_type(k); }
const flexible_type INT = kind(flex_type_enum::INTEGER);
const flexible_type FLT = kind(flex_type_enum::FLOAT);
const flexible_type STR = kind(flex_type_enum::STRING);
const flexible_type VEC = kind(flex_type_enum::VECTOR);
const flexible_type LST = kind(flex_type_enum::LIST);
const flexible_type DCT = kind(flex_type_enum::DICT);
const flexible_type NONE = orvane::FLEX_UNDEFINED;

// With "NA" listed, that exact text becomes undefined in any column, strings included.
void missing_na(csv_line_tokenizer& t) { t.missing_value_texts = {"NA"}; }

}  // namespace

TEST(CsvTokenizer, TypedRows) {
  // Worked cases: "1" against two columns returns 1, the number of fields filled. "1,abc,3"
  // returns 0 because an extra field rejects the line. "x,abc" returns 0 because one bad field
  // fails the whole row. Listing "12abc" as a missing text turns it into undefined before the
  // integer parse would refuse it.
  const std::vector<typed_case> cases = {
      {"integer and string", "1,abc", {INT, STR}, 2, {1, "abc"}, no_change},
      {"bad integer", "x,abc", {INT, STR}, 0, {}, no_change},
      {"extra field", "1,abc,3", {INT, STR}, 0, {}, no_change},
      {"too few fields", "1", {INT, STR}, 1, {}, no_change},
      {"space delimiter blank extra field", "a   b ", {STR, STR}, 2, {"a", "b"}, space_delimiter},
      {"space delimiter numbers", "1 2", {INT, INT}, 2, {1, 2}, space_delimiter},
      {"space delimiter numbers trailing blanks", "1 2  ", {INT, INT}, 2, {1, 2},
       space_delimiter_keep_spaces},
      {"space delimiter extra number", "1 2 3 ", {INT, INT}, 0, {}, space_delimiter},
      {"empty numbers are undefined", ",,x", {INT, FLT, STR}, 3, {NONE, NONE, "x"}, no_change},
      {"empty string stays a string", "1,", {INT, STR}, 2, {1, ""}, no_change},
      {"empty string in missing texts", "1,", {INT, STR}, 2, {1, NONE},
       [](csv_line_tokenizer& t) { t.missing_value_texts = {""}; }},
      {"integer with junk", "12abc", {INT}, 0, {}, no_change},
      {"integer given a float", "1.5", {INT}, 0, {}, no_change},
      {"float with unit", "2.5kg", {FLT}, 0, {}, no_change},
      {"numbers with spaces", " 7 , 2.5 ", {INT, FLT}, 2, {7, 2.5}, no_change},
      {"float given an integer", "3", {FLT}, 1, {3.0}, no_change},
      {"special floats", "nan,inf,-inf", {FLT, FLT, FLT}, 3, {}, no_change},
      {"missing integer", "NA,x", {INT, STR}, 2, {NONE, "x"}, missing_na},
      {"missing string", "1,NA", {INT, STR}, 2, {1, NONE}, missing_na},
      {"missing text checked before the whole-field rule", "12abc", {INT}, 1, {NONE},
       [](csv_line_tokenizer& t) { t.missing_value_texts = {"12abc"}; }},
      {"bracketed vector", "[1 2.5],x", {VEC, STR}, 2, {flex_vec{1, 2.5}, "x"}, no_change},
      {"bracketed list", "[1,\"a\"],x", {LST, STR}, 2, {flex_list{1, "a"}, "x"}, no_change},
      {"bracketed dict", "{\"a\":1},x", {DCT, STR}, 2, {flex_dict{{"a", 1}}, "x"}, no_change},
      {"quoted vector", "\"[1 2]\"", {VEC}, 1, {flex_vec{1, 2}}, no_change},
      {"bracket into a float", "[1,2]", {FLT}, 0, {}, no_change},
      {"bracket into a string", "[1, 2] ,x", {STR, STR}, 2, {"[1, 2]", "x"}, no_change},
      {"bracket without a value", "1,[2]", {INT}, 0, {}, no_change},
      {"date-time refused", "20200101T000000", {kind(flex_type_enum::DATETIME)}, 0, {}, no_change},
  };
  for (const auto& c : cases) {
    // A fresh tokenizer per case keeps one case's dialect from carrying over to the next.
    csv_line_tokenizer t;
    c.dialect(t);
    t.init();
    std::vector<flexible_type> row = c.kinds;
    EXPECT_EQ(t.tokenize_line(c.line.data(), c.line.size(), row, true), c.expected_count)
        << c.name;
    if (!c.expected.empty()) EXPECT_TRUE(same_values(row, c.expected)) << c.name;
  }
}

TEST(CsvTokenizer, SpecialFloats) {
  csv_line_tokenizer t;
  t.init();
  const std::string line = "nan,inf,-inf,1e-300,1.7976931348623157e308";
  // Five FLOAT fields check that nan, inf and -inf are read, and that 1e-300 and the largest
  // double come back exactly.
  std::vector<flexible_type> row(5, FLT);
  ASSERT_EQ(t.tokenize_line(line.data(), line.size(), row, true), 5u);
  EXPECT_TRUE(std::isnan(row[0].get<double>()));
  EXPECT_EQ(row[1].get<double>(), HUGE_VAL);
  EXPECT_EQ(row[2].get<double>(), -HUGE_VAL);
  EXPECT_EQ(row[3].get<double>(), 1e-300);
  EXPECT_EQ(row[4].get<double>(), 1.7976931348623157e308);
}

TEST(CsvTokenizer, EmptyAsUndefinedOff) {
  csv_line_tokenizer t;
  t.init();
  std::vector<flexible_type> row = {INT, STR};
  // With empty-as-undefined false, the empty INTEGER field fails to parse, so the row counts 0.
  EXPECT_EQ(t.tokenize_line(",", 1, row, false), 0u);
}

TEST(CsvTokenizer, FailedFieldKeepsTheKind) {
  csv_line_tokenizer t;
  t.init();
  std::vector<flexible_type> row = {FLT};
  // The failed parse leaves the entry with its FLOAT type, so the same row can be passed again for
  // the next line without resetting it.
  EXPECT_EQ(t.tokenize_line("x", 1, row, true), 0u);
  EXPECT_EQ(row[0].get_type(), flex_type_enum::FLOAT);
}

TEST(CsvTokenizer, ParseAs) {
  csv_line_tokenizer t;
  t.missing_value_texts = {"NA"};
  t.init();
  {
    // "NA " with a trailing blank still matches the missing text "NA", so v turns from an INTEGER
    // marker into UNDEFINED.
    char text[] = "NA ";
    char* cursor = text;
    flexible_type v = INT;
    EXPECT_TRUE(t.parse_as(&cursor, 3, v));
    EXPECT_EQ(v.get_type(), flex_type_enum::UNDEFINED);
  }
  {
    // The cursor moves past the number and the white space after it.
    char text[] = "12 x";
    char* cursor = text;
    flexible_type v = INT;
    EXPECT_TRUE(t.parse_as(&cursor, 4, v));
    EXPECT_EQ(v, flexible_type(12));
    EXPECT_EQ(cursor, text + 3);
  }
  {
    // For a string, the stored value "ab" has its trailing blanks dropped, but the cursor stays at
    // the start of the text, unlike the integer case above.
    char text[] = "ab  ";
    char* cursor = text;
    flexible_type v = STR;
    EXPECT_TRUE(t.parse_as(&cursor, 4, v));
    EXPECT_EQ(v, flexible_type("ab"));
    EXPECT_EQ(cursor, text);
  }
  // DATETIME, UNDEFINED and IMAGE targets make parse_as return false and leave v's type unchanged.
  for (flex_type_enum refused : {flex_type_enum::DATETIME, flex_type_enum::UNDEFINED,
                                 flex_type_enum::IMAGE}) {
    char text[] = "NA";
    char* cursor = text;
    flexible_type v(refused);
    EXPECT_FALSE(t.parse_as(&cursor, 2, v));
    EXPECT_EQ(v.get_type(), refused);
  }
}

TEST(CsvTokenizer, DeepBracketsAreRefusedNotRecursed) {
  // The sanitizers take far more stack per nesting level than a plain build.
  parser_test::run_on_large_stack([] {
  // 100000 levels is far past MAX_NESTING_DEPTH. The string entry point still splits the line into
  // two fields, the second being "x", while the typed entry point refuses the list and returns 0.
  const size_t depth = 100000;
  const std::string line = std::string(depth, '[') + std::string(depth, ']') + ",x";
  csv_line_tokenizer t;
  t.init();
  strings out;
  t.tokenize_line(line.data(), line.size(), out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], "x");
  std::vector<flexible_type> row = {LST, STR};
  EXPECT_EQ(t.tokenize_line(line.data(), line.size(), row, true), 0u);
  // Within the limit the literal is a value.
  const size_t ok_depth = orvane::flexible_type_parser::MAX_NESTING_DEPTH;
  const std::string ok_line = std::string(ok_depth, '[') + std::string(ok_depth, ']') + ",x";
  // Exactly MAX_NESTING_DEPTH levels must parse as a LIST, so the limit itself is still accepted.
  EXPECT_EQ(t.tokenize_line(ok_line.data(), ok_line.size(), row, true), 2u);
  });
}

TEST(CsvTokenizer, LongFieldsGrowTheBuffer) {
  csv_line_tokenizer t;
  t.init();
  const std::string big(5000, 'z');
  // The fields are 5000 and 10000 bytes long, and each must come back whole.
  const std::string line = big + "," + big + big;
  strings out;
  t.tokenize_line(line.data(), line.size(), out);
  EXPECT_EQ(out, (strings{big, big + big}));
  // A short line after a long one is not polluted by the grown buffer.
  t.tokenize_line("a", 1, out);
  EXPECT_EQ(out, strings{"a"});
}

TEST(CsvTokenizer, CopiesShareTheParserAndWorkApart) {
  csv_line_tokenizer t;
  t.delimiter = ';';
  t.init();
  // The copy is made after init() and keeps the ';' delimiter. It splits "x;[1;2];y" into three
  // fields with the bracket intact while the original tokenizes a different line, and neither
  // result affects the other.
  csv_line_tokenizer copy = t;
  strings a, b;
  copy.tokenize_line("x;[1;2];y", 9, a);
  t.tokenize_line("p;q", 3, b);
  EXPECT_EQ(a, (strings{"x", "[1;2]", "y"}));
  EXPECT_EQ(b, (strings{"p", "q"}));
}

TEST(CsvTokenizer, TokenizingBeforeInitFailsTheCheck) {
  csv_line_tokenizer t;
  strings out;
  std::vector<flexible_type> row = {INT};
  // Each of the three entry points is called on a tokenizer that was never initialised.
  const std::vector<std::function<void()>> calls = {
      [&] { t.tokenize_line("a", 1, out); },
      [&] { t.tokenize_line("a", 1, [](std::string&, size_t) { return true; }); },
      [&] { t.tokenize_line("a", 1, row, true); },
  };
  for (const auto& call : calls) {
    std::string thrown;
    // The failed check writes "Check failed: parser" and "Uninitialized tokenizer." to stderr and
    // throws the C string "assertion failure". The catch here keeps the loop going to the next
    // entry point.
    const std::string log = stderr_of([&] {
      try {
        call();
      } catch (const char* s) {
        thrown = s;
      }
    });
    EXPECT_EQ(thrown, "assertion failure");
    EXPECT_NE(log.find("Check failed: parser"), std::string::npos) << log;
    EXPECT_NE(log.find("Uninitialized tokenizer."), std::string::npos) << log;
  }
}
