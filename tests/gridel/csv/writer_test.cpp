// The CSV writer: the text of each kind, quoting of text that would not
// read back, the header line, and dialect settings.
#include <gridel/csv/csv_writer.hpp>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flexible_type/image_type.hpp>

using orvane::csv_writer;
using orvane::flex_date_time;
using orvane::flex_dict;
using orvane::flex_list;
using orvane::flex_vec;
using orvane::flexible_type;

namespace {

// Each case holds one row, the exact text expected including the line end, and a setter applied to
// a fresh writer before writing.
struct write_case {
  const char* name;
  std::vector<flexible_type> row;
  std::string expected;
  std::function<void(csv_writer&)> dialect;
};

void defaults(csv_writer&) {}
void unquoted(csv_writer& w) { w.quote_strings = false; }

// Writes one row to a string stream and returns the bytes, trailing "\n" included.
std::string written(csv_writer& w, const std::vector<flexible_type>& row) {
  std::ostringstream out;
  w.write(out, row);
  return out.str();
}

}  // namespace

TEST(CsvWriter, RowsOfEveryKind) {
  const flexible_type none = orvane::FLEX_UNDEFINED;
  // Worked cases: by default strings are quoted and numbers are not. A top-level 2.0 prints as "2"
  // but prints as "2.0" inside a list. An undefined list element leaves nothing between commas, as
  // in "[2.0,]". A row holding only an empty field is written as "" so it is not a blank line.
  const std::vector<write_case> cases = {
      {"integer float string", {1, 2.5, "ab"}, "1,2.5,\"ab\"\n", defaults},
      {"shortest float that reads back", {3.14159265, 0.1, 1e300, 5e-324, -0.0, 2.0},
       "3.14159265,0.1,1e+300,5e-324,-0.0,2\n", defaults},
      {"special floats", {NAN, HUGE_VAL, -HUGE_VAL}, "nan,inf,-inf\n", defaults},
      {"undefined leaves the field empty", {none, 1}, ",1\n", defaults},
      {"image leaves the field empty", {flexible_type(orvane::image_type()), 1}, ",1\n", defaults},
      {"date-time as text", {flexible_type(flex_date_time(86400 + 3661))}, "19700102T010101\n",
       defaults},
      {"list of strings", {flex_list{"a", "b"}}, "[\"a\",\"b\"]\n", defaults},
      {"vector", {flex_vec{1, 2, 0.5}}, "[1 2 0.5]\n", defaults},
      {"dict", {flex_dict{{"a", 1}, {"b", flex_list{2.0, none}}}}, "{\"a\":1,\"b\":[2.0,]}\n",
       defaults},
      {"line feed escaped", {"a\nb"}, "\"a\\nb\"\n", defaults},
      {"NUL escaped", {std::string("a\0b", 3)}, "\"a\\0b\"\n", defaults},
      {"empty row", {}, "\n", defaults},
      {"lone empty field is not a blank line", {none}, "\"\"\n", defaults},
      {"lone empty string unquoted", {""}, "\"\"\n", unquoted},
      {"lone empty string quoted", {""}, "\"\"\n", defaults},
      {"doubled quotes", {"a\"b"}, "\"a\"\"b\"\n",
       [](csv_writer& w) { w.doubled_quote_is_literal = true; }},
      {"unquoted plain string", {"ab", "x y"}, "ab,x y\n", unquoted},
      {"unquoted but holds the delimiter", {"a,b"}, "\"a,b\"\n", unquoted},
      {"unquoted but holds the quote", {"a\"b"}, "\"a\\\"b\"\n", unquoted},
      {"unquoted but holds the comment", {"a#b"}, "\"a#b\"\n", unquoted},
      {"unquoted but holds a line break", {"a\rb"}, "\"a\\rb\"\n", unquoted},
      {"unquoted but starts with a bracket", {"[x", "{y"}, "\"[x\",\"{y\"\n", unquoted},
      {"unquoted but spaces at the ends", {" a", "b "}, "\" a\",\"b \"\n", unquoted},
      {"unquoted nested strings that would not read back",
       {flex_list{"a", "1", "", "x y", "nan", "k:v"}}, "[a,\"1\",\"\",\"x y\",\"nan\",\"k:v\"]\n",
       unquoted},
      {"tab delimiter", {1, "a\tb", none}, "1\t\"a\\tb\"\t\n",
       [](csv_writer& w) { w.delimiter = '\t'; }},
      {"space delimiter keeps empty fields", {none, "", 1}, "\"\" \"\" 1\n",
       [](csv_writer& w) { w.delimiter = ' '; }},
      {"space delimiter unquoted", {"a b", "c"}, "\"a b\" c\n",
       [](csv_writer& w) {
         // With quoting off, "a b" is still quoted because it holds the space delimiter; "c" stays
         // bare.
         w.delimiter = ' ';
         w.quote_strings = false;
       }},
  };
  for (const auto& c : cases) {
    csv_writer w;
    c.dialect(w);
    EXPECT_EQ(written(w, c.row), c.expected) << c.name;
  }
}

TEST(CsvWriter, CsvPrintWritesOneField) {
  csv_writer w;
  std::ostringstream out;
  // csv_print writes one value with no delimiter and no line end.
  w.csv_print(out, flexible_type(flex_list{1, "x"}));
  EXPECT_EQ(out.str(), "[1,\"x\"]");
}

TEST(CsvWriter, VerbatimAndHeaderLines) {
  csv_writer w;
  std::ostringstream verbatim;
  // write_verbatim joins the strings with the delimiter and adds "\n" without quoting or escaping,
  // so "b,c" and "\"q" are copied as they are.
  w.write_verbatim(verbatim, {"a", "b,c", "\"q"});
  EXPECT_EQ(verbatim.str(), "a,b,c,\"q\n");

  std::ostringstream header;
  // The header quotes names that hold the delimiter, are empty, hold a backslash (doubled inside
  // the quotes) or start with a bracket. "plain name" stays bare despite its space.
  w.write_header(header, {"a", "b,c", "", "x\\y", "[0]", "plain name"});
  EXPECT_EQ(header.str(), "a,\"b,c\",\"\",\"x\\\\y\",\"[0]\",plain name\n");
}

TEST(CsvWriter, ScratchBufferIsReused) {
  csv_writer w;
  const std::string longer(100, 'x');
  EXPECT_EQ(written(w, {longer}), "\"" + longer + "\"\n");
  // The short row written after the 100-byte one carries no leftover bytes from the longer string.
  EXPECT_EQ(written(w, {"s"}), "\"s\"\n");
}
