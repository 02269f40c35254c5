// Doubles written by the CSV writer read back to the same bits through every
// reader of CSV text: the typed tokenizer, the import and read_csv.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gridel/csv/csv_writer.hpp>
#include <gridel/dataframe/dataframe.hpp>
#include <parallel/thread_pool.hpp>

#include "common/double_bits.hpp"
#include "common/table_fixtures.hpp"
#include "gridel/csv_import/csv_import_test_util.hpp"

using orvane::flex_float;
using orvane::flex_type_enum;
using orvane::flexible_type;
using namespace csv_import_tests;

namespace {

using test_doubles::bits_of;
using test_doubles::from_bits;

constexpr size_t COLUMNS = 8;
constexpr size_t ROWS = 125000;  // a million values in all

// The ends of the range first, then, by turns, doubles of random bits (every
// exponent alike, subnormals included) and short-scaled decimals such as
// data files hold. NaN has no bits to compare and is left out.
std::vector<double> test_values(size_t count) {
  const double max = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  std::vector<double> values = {0.0,  -0.0, tiny, -tiny, std::numeric_limits<double>::min(),
                                from_bits(0x000fffffffffffffull), max, -max, HUGE_VAL, -HUGE_VAL,
                                0.9032689664283783, 1e22, 9007199254740993.0, -1.5};
  std::mt19937_64 rng(20261214);
  std::uniform_real_distribution<double> unit(0, 1);
  std::uniform_int_distribution<int> scale(-12, 12);
  while (values.size() < count) {
    if (values.size() % 2 == 0) {
      const double d = from_bits(rng());
      if (!std::isnan(d) && !std::isinf(d)) values.push_back(d);
    } else {
      values.push_back(unit(rng) * std::pow(10.0, scale(rng)));
    }
  }
  return values;
}

std::string describe_mismatch(const char* reader, size_t index, double expected, double got) {
  std::ostringstream out;
  out.precision(17);
  out << reader << ": value " << index << " written from " << expected << " read back as " << got;
  return out.str();
}

class FloatRoundTrip : public ::testing::Test {
 protected:
  // Each test writes its own file: tests may run in parallel processes.
  void SetUp() override {
    values = test_values(COLUMNS * ROWS);
    path = table_fixtures::fresh_directory("") + "/floats.csv";
    std::ofstream out(path, std::ios::binary);
    orvane::csv_writer writer;
    std::vector<std::string> names;
    for (size_t c = 0; c < COLUMNS; ++c) names.push_back("c" + std::to_string(c));
    writer.write_header(out, names);
    std::vector<flexible_type> row(COLUMNS);
    for (size_t r = 0; r < ROWS; ++r) {
      for (size_t c = 0; c < COLUMNS; ++c) row[c] = values[r * COLUMNS + c];
      writer.write(out, row);
    }
  }

  // Compares what a reader got, row by row, with what was written.
  void expect_same_bits(const char* reader, size_t row, const std::vector<flexible_type>& got) {
    ASSERT_EQ(got.size(), COLUMNS) << reader << ": row " << row;
    for (size_t c = 0; c < COLUMNS; ++c) {
      const size_t i = row * COLUMNS + c;
      ASSERT_EQ(got[c].get_type(), flex_type_enum::FLOAT) << reader << ": value " << i;
      const double d = got[c].get<flex_float>();
      ASSERT_EQ(bits_of(d), bits_of(values[i])) << describe_mismatch(reader, i, values[i], d);
    }
  }

  std::vector<double> values;
  std::string path;
};

TEST_F(FloatRoundTrip, TypedTokenizer) {
  orvane::csv_line_tokenizer tokenizer = default_tokenizer();
  std::ifstream in(path, std::ios::binary);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));  // the header
  std::vector<flexible_type> row(COLUMNS, flexible_type(flex_type_enum::FLOAT));
  for (size_t r = 0; r < ROWS; ++r) {
    ASSERT_TRUE(std::getline(in, line)) << "row " << r;
    ASSERT_EQ(tokenizer.tokenize_line(line.data(), line.size(), row, true), COLUMNS) << line;
    expect_same_bits("tokenizer", r, row);
    if (HasFatalFailure()) return;
  }
}

TEST_F(FloatRoundTrip, Import) {
  pool_size_guard pool(4);
  import_options options;
  options.hints = {{"__all_columns__", flex_type_enum::FLOAT}};
  const row_list rows = all_rows(import_csv(path, options).table);
  ASSERT_EQ(rows.size(), ROWS);
  for (size_t r = 0; r < ROWS && !HasFatalFailure(); ++r) expect_same_bits("import", r, rows[r]);
}

TEST_F(FloatRoundTrip, ReadCsv) {
  pool_size_guard pool(4);
  orvane::dataframe_t frame;
  ::testing::internal::CaptureStderr();
  frame.read_csv(path);
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(frame.ncols(), COLUMNS);
  std::vector<flexible_type> row(COLUMNS);
  for (size_t r = 0; r < ROWS; ++r) {
    for (size_t c = 0; c < COLUMNS; ++c) row[c] = frame.values.at(frame.names[c]).at(r);
    expect_same_bits("read_csv", r, row);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
