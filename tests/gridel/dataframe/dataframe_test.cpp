// The frame: adding, replacing and removing columns, casting, printing.
#include <gridel/dataframe/dataframe.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "gridel/dataframe/dataframe_test_util.hpp"
#include "gridel/tables/table_test_util.hpp"

using namespace dataframe_tests;
using orvane::dataframe_t;
using orvane::flex_date_time;
using orvane::flex_dict;
using orvane::flex_list;
using orvane::flex_vec;
using table_tests::thrown_text;

namespace {

// Shorthand for the undefined value, which every cast below passes through unchanged.
const flexible_type UNDEF = orvane::FLEX_UNDEFINED;

// Checks the frame's invariant: names, types and values hold the same columns, and every column
// has nrows values.
void expect_consistent(const dataframe_t& f) {
  EXPECT_EQ(f.types.size(), f.names.size());
  EXPECT_EQ(f.values.size(), f.names.size());
  for (const auto& name : f.names) {
    EXPECT_TRUE(f.types.count(name)) << name;
    EXPECT_TRUE(f.values.count(name)) << name;
    EXPECT_EQ(f.values.at(name).size(), f.nrows()) << name;
  }
}

}  // namespace

// set_column on a new name appends it to names. On an existing name it replaces the values and
// type but keeps the column's position, so b stays first after becoming FLOAT.
TEST(Dataframe, SetColumnAddsInOrderAndReplacesInPlace) {
  dataframe_t f;
  EXPECT_EQ(f.nrows(), 0u);
  f.set_column("b", column{1, 2}, flex_type_enum::INTEGER);
  f.set_column("a", column{"x", "y"}, flex_type_enum::STRING);
  column moved{3.5, 4.5};
  f.set_column("b", std::move(moved), flex_type_enum::FLOAT);
  EXPECT_EQ(f.names, (std::vector<std::string>{"b", "a"}));
  expect_column(f, "b", flex_type_enum::FLOAT, {3.5, 4.5});
  expect_column(f, "a", flex_type_enum::STRING, {"x", "y"});
  EXPECT_EQ(f.nrows(), 2u);
  EXPECT_EQ(f.ncols(), 2u);
  expect_consistent(f);
}

// A column whose length differs from the row count is refused and the frame is left untouched,
// even when the column would replace an existing one. Replacing the single column of a frame, as g
// shows, may change the row count.
TEST(Dataframe, SetColumnRefusesAnotherLength) {
  dataframe_t f;
  f.set_column("a", column{1, 2, 3}, flex_type_enum::INTEGER);
  f.set_column("b", column{4, 5, 6}, flex_type_enum::INTEGER);
  EXPECT_EQ(thrown_text([&] { f.set_column("c", column{1}, flex_type_enum::INTEGER); }),
            "Cannot set column c: it has 1 values but the dataframe has 3 rows.");
  EXPECT_EQ(thrown_text([&] { f.set_column("a", column{}, flex_type_enum::INTEGER); }),
            "Cannot set column a: it has 0 values but the dataframe has 3 rows.");
  EXPECT_EQ(f.names, (std::vector<std::string>{"a", "b"}));
  expect_column(f, "a", flex_type_enum::INTEGER, {1, 2, 3});
  expect_consistent(f);

  // The only column may change the row count.
  dataframe_t g;
  g.set_column("a", column{1, 2, 3}, flex_type_enum::INTEGER);
  g.set_column("a", column{7}, flex_type_enum::INTEGER);
  expect_column(g, "a", flex_type_enum::INTEGER, {7});
}

// Removing an unknown name does nothing. Passing f.names[1], a reference into the frame, checks
// that removal still works when the erased entry is the very string it was given.
TEST(Dataframe, RemoveColumn) {
  dataframe_t f;
  for (const char* name : {"c", "a", "b"}) f.set_column(name, column{1}, flex_type_enum::INTEGER);
  f.remove_column("nope");
  EXPECT_EQ(f.names, (std::vector<std::string>{"c", "a", "b"}));
  f.remove_column(f.names[1]);  // the name may live in the frame itself
  EXPECT_EQ(f.names, (std::vector<std::string>{"c", "b"}));
  EXPECT_FALSE(f.types.count("a"));
  EXPECT_FALSE(f.values.count("a"));
  expect_consistent(f);
}

namespace {

// One cast: a single value in column x, the target kind, and either the value expected after
// set_type or that set_type must throw.
struct cast_case {
  const char* label;
  flexible_type value;
  flex_type_enum target;
  flexible_type expected;  // ignored when fails
  bool fails;
};

// Builds a datetime from seconds since the 1970 epoch and a zone value.
flexible_type datetime(int64_t seconds, int32_t tz) { return flex_date_time(seconds, tz); }

}  // namespace

// Floats to integer truncate toward zero, and NaN, infinity and out-of-range floats become
// INT64_MIN. Strings to numbers read their leading number or give 0, datetimes give their seconds
// and ignore the zone, and undefined stays undefined. Containers and images cast to strings but
// throw for numbers. Integer to float rounds, so 9007199254740993 becomes 9007199254740992.0, and
// float to string keeps six digits. In local time, zone 2 shows 100 seconds as 01:01:40.
TEST(Dataframe, SetTypeCastsEveryKind) {
  const auto I = flex_type_enum::INTEGER;
  const auto F = flex_type_enum::FLOAT;
  const auto S = flex_type_enum::STRING;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const cast_case cases[] = {
      {"int to int", 7, I, 7, false},
      {"int to float", 9007199254740993LL, F, 9007199254740992.0, false},
      {"int to string", -7, S, "-7", false},
      {"float to int", 2.9, I, 2, false},
      {"negative float to int", -2.9, I, -2, false},
      {"NaN to int", nan, I, INT64_MIN, false},
      {"infinity to int", inf, I, INT64_MIN, false},
      {"huge float to int", 1e300, I, INT64_MIN, false},
      {"float to float", 2.5, F, 2.5, false},
      {"float to string, six digits", 1234567.0, S, "1.23457e+06", false},
      {"string to int", "12", I, 12, false},
      {"string to int, leading part", " 42abc", I, 42, false},
      {"string to int, no digits", "x", I, 0, false},
      {"decimal string to int", "12.7", I, 12, false},
      {"string to float", "12.75", F, 12.75, false},
      {"string to float, no digits", "x", F, 0.0, false},
      {"string to string", "x", S, "x", false},
      {"datetime to int drops the zone", datetime(100, 2), I, 100, false},
      {"negative datetime to int", datetime(-5, 0), I, -5, false},
      {"datetime to float", datetime(100, 2), F, 100.0, false},
      {"datetime to string, local time", datetime(100, 2), S, "19700101T010140", false},
      {"undefined to int", UNDEF, I, UNDEF, false},
      {"undefined to float", UNDEF, F, UNDEF, false},
      {"undefined to string", UNDEF, S, UNDEF, false},
      {"vector to int", flex_vec{1, 2}, I, 0, true},
      {"vector to float", flex_vec{1, 2}, F, 0, true},
      {"vector to string", flex_vec{1, 2}, S, "[1 2]", false},
      {"list to int", flex_list{1}, I, 0, true},
      {"list to float", flex_list{1}, F, 0, true},
      {"list to string", flex_list{1, "a"}, S, "[1,\"a\"]", false},
      {"dict to int", flex_dict{{"k", 1}}, I, 0, true},
      {"dict to float", flex_dict{{"k", 1}}, F, 0, true},
      {"dict to string", flex_dict{{"k", 1}}, S, "{\"k\":1}", false},
      {"image to int", flexible_type(flex_type_enum::IMAGE), I, 0, true},
      {"image to float", flexible_type(flex_type_enum::IMAGE), F, 0, true},
      {"image to string", flexible_type(flex_type_enum::IMAGE), S, "Height: 0 Width: 0", false},
  };
  // Each case gets a fresh one-row frame typed by its value. A failed cast must leave both the old
  // value and the old column type in place.
  for (const cast_case& c : cases) {
    SCOPED_TRACE(c.label);
    dataframe_t f;
    f.set_column("x", column{c.value}, c.value.get_type());
    if (c.fails) {
      EXPECT_EQ(thrown_text([&] { f.set_type("x", c.target); }), "Invalid type conversion");
      expect_column(f, "x", c.value.get_type(), {c.value});
    } else {
      f.set_type("x", c.target);
      expect_column(f, "x", c.target, {c.expected});
    }
  }
}

// The cells of a STRING-typed column are cast each from its own kind: "12" parses, "x" gives 0,
// floats truncate and undefined stays. The declared type need not match the cells.
TEST(Dataframe, SetTypeOfAMixedColumn) {
  dataframe_t f;
  f.set_column("x", column{"12", "x", UNDEF, 2.9, -2.9}, flex_type_enum::STRING);
  f.set_type("x", flex_type_enum::INTEGER);
  expect_column(f, "x", flex_type_enum::INTEGER, {12, 0, UNDEF, 2, -2});
}

TEST(Dataframe, FailedCastLeavesTheColumnUnchanged) {
  // Many rows, so that the failing value lies in another task than the first.
  pool_size_scope pool(4);
  column values(1000, flexible_type(1.5));
  values[900] = flex_vec{1};
  dataframe_t f;
  f.set_column("x", values, flex_type_enum::FLOAT);
  // Only row 900 fails, yet expect_column confirms that all 1000 floats and the FLOAT type
  // survive.
  EXPECT_EQ(thrown_text([&] { f.set_type("x", flex_type_enum::INTEGER); }),
            "Invalid type conversion");
  expect_column(f, "x", flex_type_enum::FLOAT, values);
}

// Only INTEGER, FLOAT and STRING are cast targets. Every other kind is refused with a message
// naming it, as is an unknown column, and x keeps its INTEGER value through all of the refusals.
TEST(Dataframe, SetTypeRefusals) {
  dataframe_t f;
  f.set_column("x", column{1}, flex_type_enum::INTEGER);
  const struct {
    flex_type_enum target;
    const char* message;
  } cases[] = {
      {flex_type_enum::DATETIME, "Set column type into datetime is not supported"},
      {flex_type_enum::VECTOR, "Set column type into array is not supported"},
      {flex_type_enum::LIST, "Set column type into list is not supported"},
      {flex_type_enum::DICT, "Set column type into dictionary is not supported"},
      {flex_type_enum::IMAGE, "Set column type into image is not supported"},
      {flex_type_enum::UNDEFINED, "Set column type into NoneType is not supported"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thrown_text([&] { f.set_type("x", c.target); }), c.message);
  }
  EXPECT_EQ(thrown_text([&] { f.set_type("q", flex_type_enum::INTEGER); }),
            "Column q not found.");
  expect_column(f, "x", flex_type_enum::INTEGER, {1});
}

// print writes to stderr, one block per column in name order rather than insertion order. Each
// block is a header line, then every cell followed by a tab; an undefined cell prints as empty
// text.
TEST(Dataframe, PrintWritesColumnsInNameOrder) {
  dataframe_t f;
  f.set_column("b", column{1, 2}, flex_type_enum::INTEGER);
  f.set_column("a", column{"x", "y"}, flex_type_enum::STRING);
  f.set_column("c", column{0.1, UNDEF}, flex_type_enum::FLOAT);
  f.set_column("d", column{flex_vec{1, 2}, flex_list{1, "a"}}, flex_type_enum::LIST);
  ::testing::internal::CaptureStderr();
  f.print();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "column: a| type: string\nx\ty\t\n"
            "column: b| type: integer\n1\t2\t\n"
            "column: c| type: float\n0.1\t\t\n"
            "column: d| type: list\n[1 2]\t[1,\"a\"]\t\n");
}

// A values entry without a types entry breaks the frame's invariant. print reports it through a
// failed check whose message contains the condition typeiter != types.end().
TEST(Dataframe, PrintRefusesAColumnWithoutType) {
  dataframe_t f;
  f.values["a"] = column{1};
  EXPECT_NE(thrown_text([&] { f.print(); }).find("typeiter != types.end()"), std::string::npos);
}
