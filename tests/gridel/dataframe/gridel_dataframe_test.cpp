// Frames to tables and back.
#include <gridel/dataframe/dataframe.hpp>
#include <gridel/tables/gridel.hpp>

#include <stdexcept>

#include <gtest/gtest.h>

#include <gridel/tables/gridel_constants.hpp>
#include <gridel/tables/gridel_reader.hpp>
#include <gridel/columns/vellis.hpp>

#include "common/table_fixtures.hpp"
#include "gridel/dataframe/dataframe_test_util.hpp"
#include "gridel/tables/table_test_util.hpp"

using namespace dataframe_tests;
using orvane::dataframe_t;
using orvane::gridel;
using table_tests::thrown_text;

namespace {

// Rows of every column in the table, read back through a table reader.
std::vector<std::vector<flexible_type>> table_rows(const gridel& t) {
  std::vector<std::vector<flexible_type>> rows;
  t.get_reader()->read_rows(0, t.size(), rows);
  return rows;
}

dataframe_t every_kind_frame(size_t rows) {
  const auto layout = table_fixtures::every_kind_table(rows);
  dataframe_t f;
  for (size_t c = 0; c < layout.names.size(); ++c) {
    column values;
    for (size_t r = 0; r < rows; ++r) values.push_back(table_fixtures::every_kind_value(r, c));
    f.set_column(layout.names[c], std::move(values), layout.types[c]);
  }
  return f;
}

void expect_same_frame(const dataframe_t& got, const dataframe_t& expected) {
  EXPECT_EQ(got.names, expected.names);
  EXPECT_EQ(got.types, expected.types);
  for (const auto& name : expected.names) {
    expect_column(got, name, expected.types.at(name), expected.values.at(name));
  }
}

std::vector<uint64_t> segment_sizes(const gridel& t, size_t column_index) {
  return t.select_column(column_index)->get_index_info().segment_sizes;
}

}  // namespace

TEST(GridelDataframe, RoundTripOfEveryKind) {
  for (size_t rows : {0, 1, 10, 37}) {
    SCOPED_TRACE(std::to_string(rows) + " rows");
    const dataframe_t f = every_kind_frame(rows);
    gridel t(f);
    ASSERT_TRUE(t.is_opened_for_read());
    EXPECT_EQ(t.column_names(), f.names);
    EXPECT_EQ(t.size(), rows);
    for (size_t c = 0; c < f.names.size(); ++c) {
      EXPECT_EQ(t.column_type(c), f.types.at(f.names[c]));
      EXPECT_EQ(t.select_column(c)->num_segments(), 16u);
    }
    const auto rows_read = table_rows(t);
    ASSERT_EQ(rows_read.size(), rows);
    for (size_t r = 0; r < rows; ++r) {
      for (size_t c = 0; c < f.names.size(); ++c) {
        EXPECT_TRUE(same_value(rows_read[r][c], table_fixtures::every_kind_value(r, c)))
            << r << "," << c;
      }
    }
    expect_same_frame(t.to_dataframe(), f);
  }
}

TEST(GridelDataframe, ColumnOrderIsTheFramesNotTheNameOrder) {
  dataframe_t f;
  f.set_column("b", column{1, 2}, flex_type_enum::INTEGER);
  f.set_column("a", column{"x", "y"}, flex_type_enum::STRING);
  gridel t(f);
  EXPECT_EQ(t.column_names(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(table_rows(t), (std::vector<std::vector<flexible_type>>{{1, "x"}, {2, "y"}}));
  EXPECT_EQ(t.to_dataframe().names, (std::vector<std::string>{"b", "a"}));
}

TEST(GridelDataframe, ValuesTakeTheDeclaredType) {
  dataframe_t f;
  f.set_column("a", column{1, 2.5}, flex_type_enum::FLOAT);
  f.set_column("b", column{1, 2.5}, flex_type_enum::STRING);
  const dataframe_t back = gridel(f).to_dataframe();
  expect_column(back, "a", flex_type_enum::FLOAT, {1.0, 2.5});
  expect_column(back, "b", flex_type_enum::STRING, {"1", "2.5"});

  dataframe_t bad;
  bad.set_column("a", column{1, orvane::flex_vec{1}}, flex_type_enum::INTEGER);
  EXPECT_EQ(thrown_text([&] { gridel t(bad); }), "Cannot convert [1] to integer");
}

TEST(GridelDataframe, FramesWithoutColumnsOrRows) {
  gridel empty{dataframe_t()};
  EXPECT_TRUE(empty.is_opened_for_read());
  EXPECT_EQ(empty.num_columns(), 0u);
  const dataframe_t back = empty.to_dataframe();
  EXPECT_TRUE(back.names.empty());
  EXPECT_TRUE(back.types.empty());
  EXPECT_TRUE(back.values.empty());

  dataframe_t no_rows;
  no_rows.set_column("b", column{}, flex_type_enum::STRING);
  no_rows.set_column("a", column{}, flex_type_enum::DATETIME);
  gridel t(no_rows);
  EXPECT_EQ(t.size(), 0u);
  expect_same_frame(t.to_dataframe(), no_rows);
}

TEST(GridelDataframe, TenValuesOverSixteenSegments) {
  ASSERT_EQ(orvane::GRIDEL_DEFAULT_NUM_SEGMENTS, 16);
  dataframe_t f;
  column values;
  for (int i = 0; i < 10; ++i) values.push_back(i);
  f.set_column("x", values, flex_type_enum::INTEGER);
  gridel t(f);
  EXPECT_EQ(segment_sizes(t, 0),
            (std::vector<uint64_t>{0, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1}));
  expect_column(t.to_dataframe(), "x", flex_type_enum::INTEGER, values);
}

TEST(GridelDataframe, MillionRowsOverSixteenSegments) {
  pool_size_scope pool(4);
  const size_t rows = 1000003;
  column integers(rows), strings(rows);
  for (size_t i = 0; i < rows; ++i) {
    integers[i] = flexible_type(int64_t(i) * 3 - 7);
    strings[i] = flexible_type(std::to_string(i));
  }
  dataframe_t f;
  f.set_column("n", integers, flex_type_enum::INTEGER);
  f.set_column("s", strings, flex_type_enum::STRING);
  gridel t(f);
  // Segment i starts at floor(i * per), per = rows / 16 in doubles.
  const double per = rows / 16.0;
  std::vector<uint64_t> expected;
  for (size_t i = 0; i < 16; ++i) {
    const size_t end = i == 15 ? rows : size_t((i + 1) * per);
    expected.push_back(end - size_t(i * per));
  }
  EXPECT_EQ(expected[1], 62500u);
  EXPECT_EQ(expected[5], 62501u);
  EXPECT_EQ(segment_sizes(t, 0), expected);
  EXPECT_EQ(segment_sizes(t, 1), expected);
  const dataframe_t back = t.to_dataframe();
  EXPECT_EQ(back.names, f.names);
  EXPECT_EQ(back.types, f.types);
  EXPECT_TRUE(back.values.at("n") == integers);
  EXPECT_TRUE(back.values.at("s") == strings);
}

TEST(GridelDataframe, BrokenFramesAndTables) {
  dataframe_t ragged;
  ragged.set_column("a", column{1, 2, 3}, flex_type_enum::INTEGER);
  ragged.set_column("b", column{1, 2, 3}, flex_type_enum::INTEGER);
  ragged.values["b"].push_back(4);
  EXPECT_EQ(thrown_text([&] { gridel t(ragged); }), "Columns do not have the same length!");

  dataframe_t untyped;
  untyped.set_column("a", column{1}, flex_type_enum::INTEGER);
  untyped.types.clear();
  EXPECT_THROW(gridel{untyped}, std::out_of_range);

  const std::string dir = table_fixtures::fresh_directory("");
  const gridel twice =
      table_fixtures::write_table(dir + "/t.frame_idx", table_fixtures::duplicate_names_table(2));
  EXPECT_EQ(thrown_text([&] { twice.to_dataframe(); }),
            "Cannot make a dataframe of a table with two columns named x");
}
