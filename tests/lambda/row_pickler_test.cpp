// The row pickler against the reference road (PyObject_FromFlex, the row dict
// and cPickle.dumps of the embedded interpreter), row by row and byte for
// byte, on hand-picked rows and on random ones.
//
// The random set is small and fixed here; a longer run with a fresh seed:
//   ORV_DIFFERENTIAL_ROWS=200000 ORV_DIFFERENTIAL_SEED=random
//     build/tests/lambda/test_lambda --gtest_filter='row_pickler*'
// (`make test-differential` does this).
#include "lambda/python_fixture.hpp"
#include "lambda/random_rows.hpp"

#include <lambda/export_rows.hpp>
#include <lambda/py_dict_order.hpp>
#include <lambda/pyflex.hpp>
#include <lambda/python_init.hpp>
#include <lambda/row_pickler.hpp>

#include <cmath>
#include <cstdlib>
#include <random>

namespace {

using namespace orvane;
using namespace orvane::lambda;
using orv_test::random_rows;

struct reference_outcome {
  bool failed = false;
  std::string line;   // base64 of the pickle
  std::string error;  // the Python error text when failed
};

reference_outcome reference(const std::vector<std::string>& names,
                            const std::vector<flexible_type>& row) {
  static const row_encoder encoder;
  reference_outcome r;
  try {
    encoder.encode(row_to_dict(names, row), r.line);
  } catch (const python_error&) {
    r.failed = true;
    r.error = parse_python_error();
  } catch (const std::exception& e) {  // the date-time text form's range error
    r.failed = true;
    r.error = e.what();
  }
  return r;
}

// Whether the pickler must take the row: no image, no date-time the
// interpreter refuses, only
// dict keys whose hash it knows, nesting well within cPickle's limit.
bool covered(const flexible_type& v, int depth) {
  switch (v.get_type()) {
    case flex_type_enum::DATETIME: {
      // Nested ones when the interpreter takes them: years 1 to 9999 in UTC
      // and in the zone, offsets under a day.
      if (depth == 0) return true;
      const auto& dt = v.get<flex_date_time>();
      const auto utc = flexible_type_impl::my_from_time_t(dt.posix_timestamp());
      const auto local = flexible_type_impl::my_from_time_t(dt.shifted_posix_timestamp());
      return std::abs(dt.tz_offset()) < 48 && utc.year >= 1 && utc.year <= 9999 &&
             local.year >= 1 && local.year <= 9999;
    }
    case flex_type_enum::IMAGE: return false;
    case flex_type_enum::LIST:
      for (const auto& e : v.get<flex_list>())
        if (!covered(e, depth + 1)) return false;
      return depth < 100;
    case flex_type_enum::DICT:
      for (const auto& kv : v.get<flex_dict>())
        if (!py_key_covered(kv.first) || !covered(kv.second, depth + 1)) return false;
      return depth < 100;
    default: return true;
  }
}

struct tally {
  size_t rows = 0, covered = 0, failed = 0;
};

// Compares one row; returns false after the first difference is reported.
bool compare_row(row_pickler& pickler, const std::vector<std::string>& names,
                 const std::vector<flexible_type>& row, tally& t) {
  ++t.rows;
  std::string pickle = "prefix";
  const bool fast = pickler.pickle_row([&](size_t k) -> const flexible_type& { return row[k]; },
                                       pickle);
  const reference_outcome ref = reference(names, row);
  bool must_cover = true;
  for (const auto& cell : row) must_cover = must_cover && covered(cell, 0);
  t.failed += ref.failed;
  if (!fast) {
    EXPECT_EQ(pickle, "prefix") << "a declined row must leave the output as it was";
    EXPECT_FALSE(must_cover && !ref.failed) << "the pickler declined a row it covers: "
                                            << flexible_type(flex_list(row.begin(), row.end()));
    return !::testing::Test::HasFailure();
  }
  ++t.covered;
  if (ref.failed) {
    ADD_FAILURE() << "the pickler took a row that fails in the interpreter with\n" << ref.error;
    return false;
  }
  std::string line;
  append_base64(pickle.data() + 6, pickle.size() - 6, line);
  EXPECT_EQ(line, ref.line) << "row " << flexible_type(flex_list(row.begin(), row.end()));
  return line == ref.line;
}

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  if (std::string(v) == "random") return std::random_device()() * 0x100000001ULL;
  return std::stoull(v);
}

class row_pickler_test : public orv_test::python_test {
 protected:
  void SetUp() override {
    python_test::SetUp();
    load_image_class();
  }
};

flexible_type dict_of(std::initializer_list<std::pair<flexible_type, flexible_type>> pairs) {
  return flexible_type(flex_dict(pairs));
}

TEST_F(row_pickler_test, hand_picked_rows_match_the_interpreter) {
  const double nan = std::nan(""), inf = INFINITY;
  flex_dict thousand, big;
  for (int i = 0; i < 1000; ++i) thousand.emplace_back(flexible_type(int64_t(i)), flexible_type(int64_t(i)));
  for (int i = 0; i < 3000; ++i)
    big.emplace_back(flexible_type("k" + std::to_string(i * 7919)), flexible_type(std::string(i % 3, 'v')));
  flex_list long_list(2001, flexible_type("ab"));
  const std::vector<std::vector<flexible_type>> rows = {
      {},
      {flexible_type(int64_t(5))},
      {flexible_type(""), flexible_type("a"), flexible_type(std::string("a\0b", 3))},
      {flexible_type(flex_list{flexible_type("a"), flexible_type("a"), flexible_type(""),
                               flexible_type("ab"), flexible_type("ab"), flexible_type(flex_list{}),
                               flexible_type(flex_dict{}), FLEX_UNDEFINED})},
      {dict_of({{flexible_type(int64_t(1)), flexible_type("x")}, {flexible_type(1.0), flexible_type("y")}})},
      {dict_of({{flexible_type(nan), flexible_type(1.0)}, {flexible_type(nan), flexible_type(2.0)},
                {FLEX_UNDEFINED, FLEX_UNDEFINED}, {flexible_type(int64_t(0)), flexible_type(-0.0)},
                {flexible_type(-0.0), flexible_type(inf)}, {flexible_type(""), flexible_type(-inf)}})},
      {flexible_type(thousand), flexible_type(big)},
      {flexible_type(long_list), flexible_type(flex_vec(1000, 0.1)), flexible_type(flex_vec(1001, 2.0))},
      {flexible_type(flex_vec{}), flexible_type(flex_list{flexible_type(flex_vec{1e40}), flexible_type("f")}),
       flexible_type(flex_vec{-1e-50, nan})},
      {flexible_type(flex_date_time(0, 2)), flexible_type(flex_date_time(-1, -1))},
      {dict_of({{flexible_type(int64_t(-1)), flexible_type(int64_t(-2))},
                {flexible_type(int64_t(-2)), flexible_type(int64_t(-1))},
                {flexible_type(9223372036854775808.0), flexible_type(int64_t(INT64_MIN))},
                {flexible_type(int64_t(INT64_MIN)), FLEX_UNDEFINED}})},
  };
  tally t;
  for (const auto& row : rows) {
    std::vector<std::string> names;
    for (size_t k = 0; k < row.size(); ++k) names.push_back(k % 2 ? "c" + std::to_string(k) : "x");
    names.resize(row.size());
    row_pickler pickler(names);
    compare_row(pickler, names, row, t);
  }
  EXPECT_EQ(t.covered, rows.size());
}

TEST_F(row_pickler_test, rows_the_interpreter_refuses_are_declined) {
  // Unhashable keys, a nested date-time beyond the year range, nesting
  // deeper than cPickle's recursion limit: the interpreter's road raises,
  // so the pickler must leave these rows to it.
  flexible_type deep = flexible_type(flex_list{});
  for (int i = 0; i < 1200; ++i) deep = flexible_type(flex_list{deep});
  const std::vector<std::vector<flexible_type>> rows = {
      {dict_of({{flexible_type(flex_list{}), flexible_type(int64_t(1))}})},
      {dict_of({{flexible_type(flex_vec{1.0}), flexible_type(int64_t(1))}})},
      {flexible_type(flex_list{flexible_type(flex_date_time(253402300800LL, 0))})},
      {deep},
  };
  tally t;
  for (const auto& row : rows) {
    const std::vector<std::string> names(row.size(), "v");
    row_pickler pickler(names);
    compare_row(pickler, names, row, t);
  }
  EXPECT_EQ(t.failed, rows.size());
  EXPECT_EQ(t.covered, 0u);
}

TEST_F(row_pickler_test, random_rows_match_the_interpreter) {
  const uint64_t seed = env_number("ORV_DIFFERENTIAL_SEED", 19);
  const uint64_t wanted = env_number("ORV_DIFFERENTIAL_ROWS", 2000);
  SCOPED_TRACE("seed " + std::to_string(seed));
  random_rows gen(seed);
  tally t;
  while (t.rows < wanted) {
    const size_t num_columns = gen.pick(12);
    const std::vector<std::string> names = gen.names(num_columns);
    std::vector<flex_type_enum> types;
    for (size_t k = 0; k < num_columns; ++k) types.push_back(gen.column_type());
    row_pickler pickler(names);
    for (size_t r = 0; r < 20 && t.rows < wanted; ++r) {
      std::vector<flexible_type> row;
      for (auto type : types) row.push_back(gen.cell(type));
      if (!compare_row(pickler, names, row, t)) return;
    }
  }
  std::cout << "seed " << seed << ": " << t.rows << " rows, " << t.covered << " pickled directly, "
            << t.failed << " failing in the interpreter\n";
  EXPECT_GT(t.covered, t.rows / 4);
  EXPECT_GT(t.failed, 0u);
}

}  // namespace
