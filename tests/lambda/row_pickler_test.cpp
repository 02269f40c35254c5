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
using orv_test::exec_code;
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

bool date_time_convertible(const flex_date_time& dt) {
  const auto utc = flexible_type_impl::my_from_time_t(dt.posix_timestamp());
  const auto local = flexible_type_impl::my_from_time_t(dt.shifted_posix_timestamp());
  return std::abs(dt.tz_offset()) < 48 && utc.year >= 1 && utc.year <= 9999 &&
         local.year >= 1 && local.year <= 9999;
}

// Whether the pickler must take the row: no image without bytes (it
// converts with a logged warning), no date-time the interpreter refuses,
// only dict keys a dict can hold, nesting well within cPickle's limit.
bool covered(const flexible_type& v, int depth) {
  switch (v.get_type()) {
    case flex_type_enum::DATETIME:
      // Nested ones when the interpreter takes them: years 1 to 9999 in UTC
      // and in the zone, offsets under a day.
      return depth == 0 || date_time_convertible(v.get<flex_date_time>());
    case flex_type_enum::IMAGE: return v.get<flex_image>().get_image_data() != nullptr;
    case flex_type_enum::LIST:
      for (const auto& e : v.get<flex_list>())
        if (!covered(e, depth + 1)) return false;
      return depth < 100;
    case flex_type_enum::DICT:
      for (const auto& kv : v.get<flex_dict>()) {
        const auto kind = kv.first.get_type();
        const bool hashable = kind == flex_type_enum::DATETIME || kind == flex_type_enum::IMAGE ||
                              py_key_covered(kv.first);
        if (!hashable || !covered(kv.first, depth + 1) || !covered(kv.second, depth + 1))
          return false;
      }
      return depth < 100;
    default: return true;
  }
}

struct tally {
  size_t rows = 0, covered = 0, failed = 0;
};

// Compares one row; returns false after the first difference is reported.
// `judge_coverage`: whether declining a row that covered() accepts is a
// fault (not where a customisation makes it refuse what it would take).
bool compare_row(row_pickler& pickler, const std::vector<std::string>& names,
                 const std::vector<flexible_type>& row, tally& t, bool judge_coverage = true) {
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
    EXPECT_FALSE(judge_coverage && must_cover && !ref.failed) << "the pickler declined a row it covers: "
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

// An image of `size` bytes that differ from image to image.
flexible_type image(size_t size, uint64_t height, uint64_t width, uint64_t channels, int version,
                    int format) {
  static char next = 0;
  std::string bytes(size, '\0');
  for (char& c : bytes) c = next++;
  return flexible_type(image_type(bytes.data(), height, width, channels, size, version, format));
}

TEST_F(row_pickler_test, hand_picked_rows_match_the_interpreter) {
  const uint64_t huge = uint64_t(1) << 63;
  const flexible_type pic = image(6, 2, 3, 1, 0, 2);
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
      // Lists that end a group of APPENDS exactly, and one of a single item.
      {flexible_type(flex_list(1000, flexible_type(int64_t(7)))),
       flexible_type(flex_list(2000, flexible_type("cd"))), flexible_type(flex_list{flexible_type("ef")}),
       flexible_type(flex_vec(2000, 0.5))},
      {flexible_type(flex_vec{}), flexible_type(flex_list{flexible_type(flex_vec{1e40}), flexible_type("f")}),
       flexible_type(flex_vec{-1e-50, nan})},
      {flexible_type(flex_date_time(0, 2)), flexible_type(flex_date_time(-1, -1))},
      // Images at the top and nested, with sizes in every pickled int form.
      {image(18, 2, 3, 3, 0, 2), image(1, 1, 1, 1, -1, -5),
       flexible_type(flex_list{image(2, 255, 256, 65535, 127, 1), image(300, 65536, 1u << 31, 7, -128, 3),
                               image(256, huge - 1, huge, ~uint64_t(0), 0, 2)}),
       dict_of({{flexible_type("pic"), image(4, 2, 2, 1, 0, 2)},
                {flexible_type(int64_t(1)), flexible_type(flex_list{image(5, 1, 5, 1, 0, 2)})}})},
      // Dict keys of every kind a dict can hold, some equal across kinds:
      // date-times of one instant in two zones, equal images, 1 and 1.0.
      {dict_of({{flexible_type(flex_date_time(1400000000, 2)), flexible_type("dt")},
                {pic, flexible_type("image")},
                {flexible_type(2.5), flexible_type("float")},
                {FLEX_UNDEFINED, flexible_type("none")},
                {flexible_type(flex_date_time(1400000000, -3)), flexible_type("same instant")},
                {pic, flexible_type("same image")},
                {image(7, 2, 3, 1, 0, 2), flexible_type("other image")},
                {flexible_type(flex_date_time(-86400 * 400 - 1, 0)), image(2, 1, 2, 1, 0, 2)},
                {flexible_type(int64_t(1)), flexible_type("int")},
                {flexible_type(1.0), flexible_type("float one")},
                {flexible_type("s"), flexible_type(flex_date_time(86399, 5))}}),
       flexible_type(flex_list{dict_of({{image(3, 1, 3, 1, 0, 2), image(3, 1, 3, 1, 0, 2)}}),
                               dict_of({{flexible_type(flex_date_time(0, 0)), FLEX_UNDEFINED}})})},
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

TEST_F(row_pickler_test, top_level_date_times_at_the_ends_of_their_text_form) {
  // The text form covers local years 1400 to 10000 (five digits); the
  // years around the ends are refused by it on the interpreter's road.
  constexpr int64_t day = 86400;
  const int64_t year_1400 = -17987443200LL, year_10000 = 253402300800LL;
  const std::vector<std::pair<int64_t, int32_t>> instants = {
      {year_1400, 0},      {year_1400 - 1, 0},       {year_1400, -1},  {year_1400 - 1, 2},
      {year_10000 - 1, 0}, {year_10000, 0},          {year_10000, -2}, {year_10000 + 366 * day - 1, 0},
      {year_10000 + 366 * day, 0}, {0, 47}, {-day, -47}, {1400000000, 5}};
  tally t;
  for (const auto& instant : instants) {
    SCOPED_TRACE(std::to_string(instant.first) + " " + std::to_string(instant.second));
    const std::vector<flexible_type> row = {flexible_type(flex_date_time(instant.first, instant.second)),
                                            flexible_type(int64_t(7))};
    const std::vector<std::string> names = {"when", "n"};
    row_pickler pickler(names);
    compare_row(pickler, names, row, t);
  }
  // Three instants fall outside the text form's years (1399 in UTC, 1399
  // on the zone's clock, 10001).
  EXPECT_EQ(t.failed, 3u);
  EXPECT_EQ(t.covered, instants.size() - 3);
}

TEST_F(row_pickler_test, one_pickler_over_many_rows_keeps_dates_and_dict_orders_apart) {
  // One pickler for every row, as the export has: what it keeps from row to
  // row (the last day's date text, the orders of recent dicts) must never
  // carry over to a row that differs from the last one.
  constexpr int64_t day = 86400;
  const int64_t year_1400 = -17987443200LL, year_10000 = 253402300800LL;
  const std::vector<std::pair<int64_t, int32_t>> instants = {
      {1400000000, 0}, {1400000001, 0}, {1400000000 + day, 0}, {1400000000, 0}, {-1, 0},
      {0, 0}, {-day, 0}, {-day - 1, 0}, {day - 1, 0}, {day - 1, 2}, {0, -2}, {year_1400, 0},
      {year_1400 - 1, 0}, {year_1400, 0}, {year_10000 - 1, 0}, {year_10000, 0},
      {year_10000 + 366 * day, 0}, {year_10000 + 366 * day - 1, 0}, {1400000000, 47}};
  auto s = [](const char* text) { return flexible_type(text); };
  auto i = [](int64_t v) { return flexible_type(v); };
  // Key runs that repeat, differ in one byte, in order, in kind, in length,
  // hold a duplicate, and more shapes than are remembered at once.
  const std::vector<flexible_type> dicts = {
      dict_of({{s("k"), i(1)}, {s("v"), i(2)}}),
      dict_of({{s("k"), i(3)}, {s("v"), i(4)}}),
      dict_of({{s("v"), i(1)}, {s("k"), i(2)}}),
      dict_of({{s("k"), i(1)}, {s("w"), i(2)}}),
      dict_of({{s("k"), i(1)}, {s("v"), i(2)}, {s("k"), i(5)}}),
      dict_of({{i(1), s("a")}, {s("1"), s("b")}}),
      dict_of({{s("1"), s("a")}, {i(1), s("b")}}),
      dict_of({{i(1), s("a")}, {i(9), s("b")}}),
      dict_of({{i(1), s("a")}, {flexible_type(1.0), s("b")}}),
      dict_of({{s("kk"), i(1)}, {s("v"), i(2)}}),
      dict_of({{s("k"), i(1)}, {s("vv"), i(2)}}),
      dict_of({{flexible_type(std::string("k\0x", 3)), i(1)}, {s("k"), i(2)}}),
      dict_of({{flexible_type(std::string("k\0y", 3)), i(1)}, {s("k"), i(2)}}),
      dict_of({{s("only"), i(1)}}),
      dict_of({{flexible_type(2.5), i(1)}}),
      dict_of({{FLEX_UNDEFINED, i(1)}}),
      dict_of({{s("a"), i(1)}, {s("b"), i(2)}, {s("c"), i(3)}, {s("d"), i(4)}, {s("e"), i(5)},
               {s("f"), i(6)}}),
      dict_of({{s("k"), i(3)}, {s("v"), i(4)}}),
  };
  const std::vector<std::string> names = {"when", "attrs", "nested"};
  row_pickler pickler(names);
  tally t;
  size_t expected_failures = 0;
  for (size_t round = 0; round < 3; ++round) {
    for (size_t r = 0; r < std::max(instants.size(), dicts.size()); ++r) {
      const auto& instant = instants[(r * (round + 1)) % instants.size()];
      const flexible_type& d = dicts[(r * (2 * round + 1)) % dicts.size()];
      const flexible_type& other = dicts[(r + round + 5) % dicts.size()];
      const std::vector<flexible_type> row = {flexible_type(flex_date_time(instant.first, instant.second)),
                                              d, flexible_type(flex_list{other, d})};
      SCOPED_TRACE(std::to_string(instant.first) + " " + std::to_string(instant.second) + " " +
                   std::to_string(round) + " " + std::to_string(r));
      expected_failures += instant.first == year_1400 - 1 || instant.first == year_10000 + 366 * day;
      if (!compare_row(pickler, names, row, t)) return;
    }
  }
  EXPECT_EQ(t.failed, expected_failures);
  EXPECT_EQ(t.covered, t.rows - expected_failures);
}

TEST_F(row_pickler_test, one_pickler_over_nested_date_times_that_change_day) {
  // The date of the last nested date-time's day is kept from value to
  // value: instants that cross midnight both ways, before 1970, at the ends
  // of years 1 and 9999, on the zone's clock, must each get their own date.
  constexpr int64_t day = 86400;
  const int64_t year_1 = -62135596800LL, year_10000 = 253402300800LL;
  const std::vector<std::pair<int64_t, int32_t>> instants = {
      {1400000000, 0}, {1400000001, 0}, {1400000000 + day, 0}, {1400000000, 0}, {-1, 0},
      {0, 0}, {-day, 0}, {-day - 1, 0}, {day - 1, 0}, {day - 1, 2}, {0, -2}, {day - 1, 47},
      {year_1 + day, -47}, {year_1, 0}, {year_1 + 1, 0}, {year_10000 - 1, 0}, {year_10000 - day, 0},
      {year_10000 - 1, -3}, {951782400 - 1, 0}, {951782400, 0}, {951868800, 0}};
  const std::vector<std::string> names = {"in_list", "in_dict"};
  row_pickler pickler(names);
  tally t;
  for (size_t round = 0; round < 2; ++round) {
    for (size_t r = 0; r < instants.size(); ++r) {
      const auto& a = instants[r];
      const auto& b = instants[(r * (round + 2) + 3) % instants.size()];
      const flexible_type first(flex_date_time(a.first, a.second));
      const flexible_type second(flex_date_time(b.first, b.second));
      const std::vector<flexible_type> row = {
          flexible_type(flex_list{first, second, first}),
          dict_of({{flexible_type("at"), second}, {first, flexible_type(int64_t(r))}})};
      SCOPED_TRACE(std::to_string(a.first) + " " + std::to_string(b.first));
      if (!compare_row(pickler, names, row, t)) return;
    }
  }
  EXPECT_EQ(t.failed, 0u);
  EXPECT_EQ(t.covered, t.rows);
}

TEST_F(row_pickler_test, columns_whose_cells_change_kind_from_row_to_row) {
  // One pickler over rows where every column holds a value of any kind,
  // nested ones too, and a missing value now and then; column names whose
  // pickles end before, at and after 32 bytes, and one past 255 bytes.
  const std::vector<std::string> names = {"a",
                                          std::string(29, 'b'),
                                          std::string(30, 'c'),
                                          std::string(31, 'd'),
                                          std::string(45, 'e'),
                                          std::string(300, 'f'),
                                          "",
                                          std::string("nul\0cut", 7)};
  random_rows gen(27);
  row_pickler pickler(names);
  tally t;
  for (size_t r = 0; r < 600; ++r) {
    std::vector<flexible_type> row;
    for (size_t k = 0; k < names.size(); ++k)
      row.push_back((r + k) % 9 == 0 ? flexible_type(FLEX_UNDEFINED) : gen.value(0));
    SCOPED_TRACE(r);
    if (!compare_row(pickler, names, row, t)) return;
  }
  EXPECT_GT(t.covered, t.rows / 2);
}

TEST_F(row_pickler_test, dicts_whose_keys_repeat_the_last_dict_at_their_depth) {
  // The keys of the last dict at each depth are kept with their order and
  // pickles. Dicts at one depth in turn, each met twice running, among them
  // key runs that change a byte, grow, shrink, reorder, change kind, hold a
  // NUL or a duplicate, keys whose pickles end around 32 bytes, integer keys
  // of every pickled length, the most keys kept and one more, and dicts
  // with keys of every other kind; values of every kind, memoized ones
  // among them, and different in every row.
  auto s = [](const std::string& text) { return flexible_type(text); };
  auto i = [](int64_t v) { return flexible_type(v); };
  std::vector<flexible_type> many;
  for (size_t k = 0; k < 17; ++k) many.push_back(s(std::string(1 + k % 5, char('a' + k))));
  const std::vector<std::vector<flexible_type>> key_runs = {
      {s("k"), s("v")},
      {s("k"), s("v")},
      {s("k"), s("w")},
      {s("k"), s("v"), s("x")},
      {s("k"), s("v")},
      {s("k")},
      {s("v"), s("k")},
      {i(1), s("1")},
      {s("1"), i(1)},
      {i(0), i(-1), i(127), i(128), i(-129), i(255), i(int64_t(1) << 31), i(INT64_MIN), i(INT64_MAX)},
      {i(1), i(2)},
      {i(1), i(3)},
      {i(1), i(1)},
      {s(std::string(27, 'p')), s("k")},
      {s(std::string(28, 'p')), s("k")},
      {s(std::string(30, 'p')), s(std::string(31, 'q'))},
      {s(std::string(300, 'p')), s("k")},
      {s(std::string("a\0x", 3)), s("b")},
      {s(std::string("a\0y", 3)), s("b")},
      {s(std::string("a\0x", 3)), s(std::string("a\0y", 3))},
      {s(""), s("k")},
      std::vector<flexible_type>(many.begin(), many.begin() + 16),
      many,
      {flexible_type(2.5), s("k")},
      {FLEX_UNDEFINED, s("k")},
      {flexible_type(flex_date_time(1400000000, 2)), s("k")},
      {image(4, 2, 2, 1, 0, 2), s("k")},
      {},
      {s("k"), s("v")},
  };
  size_t made = 0;
  auto value = [&](size_t kind) -> flexible_type {
    const int64_t n = int64_t(made++);
    switch (kind % 8) {
      case 0: return i(n);
      case 1: return s("value" + std::to_string(n));
      case 2: return flexible_type(flex_list{s("m" + std::to_string(n)), s("m" + std::to_string(n))});
      case 3: return image(3 + n % 3, 1, 3, 1, 0, 2);
      case 4: return flexible_type(flex_date_time(1400000000 + n * 3600, 1));
      case 5: return flexible_type(flex_vec{double(n), 0.5});
      case 6: return dict_of({{s("k"), i(n)}, {s("v"), FLEX_UNDEFINED}});
      default: return FLEX_UNDEFINED;
    }
  };
  auto dict_with = [&](const std::vector<flexible_type>& keys, size_t r) {
    flex_dict d;
    for (size_t k = 0; k < keys.size(); ++k) d.emplace_back(keys[k], value(r + k));
    return flexible_type(d);
  };
  const std::vector<std::string> names = {"top", "in_list", "in_dict"};
  row_pickler pickler(names);
  tally t;
  const size_t n = key_runs.size();
  for (size_t r = 0; r < 4 * n; ++r) {
    const auto& keys = key_runs[(r / 2) % n];
    const auto& next = key_runs[(r / 2 + 1) % n];
    const std::vector<flexible_type> row = {
        dict_with(keys, r),
        flexible_type(flex_list{dict_with(keys, r + 1), dict_with(keys, r + 2), dict_with(next, r),
                                dict_with(next, r + 3), dict_with(keys, r + 4)}),
        dict_of({{s("a"), dict_with(keys, r + 5)}, {s("b"), dict_with(keys, r + 6)}})};
    SCOPED_TRACE(r);
    if (!compare_row(pickler, names, row, t)) return;
  }
  EXPECT_EQ(t.failed, 0u);
  EXPECT_EQ(t.covered, t.rows);
}

TEST_F(row_pickler_test, one_pickler_over_images_whose_fields_change_one_at_a_time) {
  // The pickled fields of the last image are kept: each image here repeats
  // the last one or differs from it in one field, through every pickled
  // form of the sizes (one, two and four bytes, decimal, long), versions
  // and format codes.
  struct fields {
    size_t size;
    uint64_t height, width, channels;
    int version, format;
  };
  const uint64_t huge = uint64_t(1) << 63;
  std::vector<fields> images = {{4, 2, 2, 1, 0, 2}};
  auto change = [&](auto&& edit) {
    fields f = images.back();
    edit(f);
    images.push_back(images.back());  // the same fields again
    images.push_back(f);
  };
  // The sizes end at their longest decimal form, for the longest fields.
  for (const uint64_t v : {uint64_t(255), uint64_t(256), uint64_t(65536), uint64_t(1) << 31,
                           huge, ~uint64_t(0), uint64_t(2), huge - 1}) {
    change([&](fields& f) { f.height = v; });
    change([&](fields& f) { f.width = v; });
    change([&](fields& f) { f.channels = v; });
  }
  for (const size_t n : {size_t(1), size_t(2), size_t(255), size_t(256), size_t(4)})
    change([&](fields& f) { f.size = n; });
  for (const int v : {-1, 127, -128, 1, 0}) change([&](fields& f) { f.version = v; });
  for (const int v : {-5, 3, 1, 0, 2}) change([&](fields& f) { f.format = v; });
  const std::vector<std::string> names = {"image", "in_list"};
  row_pickler pickler(names);
  tally t;
  for (size_t r = 0; r + 1 < images.size(); ++r) {
    auto make = [](const fields& f) {
      return image(f.size, f.height, f.width, f.channels, f.version, f.format);
    };
    const std::vector<flexible_type> row = {
        make(images[r]), flexible_type(flex_list{make(images[r]), make(images[r + 1])})};
    SCOPED_TRACE(r);
    if (!compare_row(pickler, names, row, t)) return;
  }
  EXPECT_EQ(t.covered, t.rows);
}

TEST_F(row_pickler_test, strings_are_cut_at_their_first_nul_byte_at_every_length) {
  // Every length up to 40 with no NUL and with a NUL at every place, at
  // the top and as list elements (where strings from two bytes on are
  // memoized).
  const std::vector<std::string> names = {"s", "in_list"};
  row_pickler pickler(names);
  tally t;
  for (size_t n = 0; n <= 40; ++n) {
    for (size_t nul = 0; nul <= n; ++nul) {
      std::string s(n, '\0');
      for (size_t i = 0; i < n; ++i) s[i] = char('A' + i % 26);
      if (nul < n) s[nul] = '\0';
      const std::vector<flexible_type> row = {flexible_type(s),
                                              flexible_type(flex_list{flexible_type(s), flexible_type(s)})};
      SCOPED_TRACE(std::to_string(n) + " " + std::to_string(nul));
      if (!compare_row(pickler, names, row, t)) return;
    }
  }
  EXPECT_EQ(t.covered, t.rows);
}

flexible_type nested_lists(int levels) {
  flexible_type v = flexible_type(flex_list{flexible_type(int64_t(levels))});
  for (int i = 1; i < levels; ++i) v = flexible_type(flex_list{v});
  return v;
}

// Compares one row with a fresh pickler (whose class checks run anew) and tells
// whether the pickler took it.
bool compare_alone(const std::vector<flexible_type>& row, tally& t) {
  const std::vector<std::string> names(row.size(), "v");
  row_pickler pickler(names);
  const size_t before = t.covered;
  compare_row(pickler, names, row, t, false);
  return t.covered > before;
}

TEST_F(row_pickler_test, the_depth_limit_follows_the_interpreters_recursion_limit) {
  tally t;
  const auto set_limit = [](int n) { exec_code("import sys\nsys.setrecursionlimit(" + std::to_string(n) + ")"); };
  // cPickle takes lists nested up to about half the limit. Deep rows the
  // default limit of 1000 allows are pickled here.
  EXPECT_TRUE(compare_alone({nested_lists(450)}, t));
  set_limit(600);
  EXPECT_FALSE(compare_alone({nested_lists(450)}, t));  // the interpreter refuses it
  EXPECT_TRUE(compare_alone({nested_lists(250)}, t));
  set_limit(3000);
  EXPECT_TRUE(compare_alone({nested_lists(1400)}, t));
  set_limit(1000);
  EXPECT_EQ(t.failed, 1u);
}

TEST_F(row_pickler_test, a_limit_too_low_for_any_row_leaves_every_row_to_the_interpreter) {
  // cPickle fails even a flat row under a limit of 2; the traceback module
  // would fail too, so the error is only cleared here.
  const std::vector<std::string> names = {"v"};
  const std::vector<flexible_type> row = {flexible_type(int64_t(5))};
  row_pickler pickler(names);
  std::string pickle, line;
  exec_code("import sys\nsys.setrecursionlimit(2)\n");
  const bool taken = pickler.pickle_row([&](size_t k) -> const flexible_type& { return row[k]; }, pickle);
  bool reference_failed = false;
  try {
    row_encoder().encode(row_to_dict(names, row), line);
  } catch (const python_error&) {
    reference_failed = true;
    PyErr_Clear();
  }
  exec_code("import sys\nsys.setrecursionlimit(1000)\n");
  EXPECT_TRUE(reference_failed);
  EXPECT_FALSE(taken);
}

TEST_F(row_pickler_test, a_reducer_or_extension_for_array_makes_vectors_go_through_the_interpreter) {
  const std::vector<flexible_type> row = {flexible_type(flex_vec{1.5, 2.0}),
                                          flexible_type(flex_list{flexible_type(flex_vec{})})};
  const std::vector<flexible_type> plain_row = {flexible_type(int64_t(3))};
  tally t;
  EXPECT_TRUE(compare_alone(row, t));
  exec_code(
      "import copy_reg, array\n"
      "def reduce_array(a):\n"
      "    return (array.array, (a.typecode, a.tostring()))\n"
      "copy_reg.pickle(array.array, reduce_array)\n");
  EXPECT_FALSE(compare_alone(row, t));
  EXPECT_TRUE(compare_alone(plain_row, t));
  exec_code("import copy_reg, array\ndel copy_reg.dispatch_table[array.array]\n");
  EXPECT_TRUE(compare_alone(row, t));
  exec_code("import copy_reg\ncopy_reg.add_extension('array', 'array', 4242)\n");
  EXPECT_FALSE(compare_alone(row, t));
  exec_code("import copy_reg\ncopy_reg.remove_extension('array', 'array', 4242)\n");
  EXPECT_TRUE(compare_alone(row, t));
  EXPECT_EQ(t.failed, 0u);
}

TEST_F(row_pickler_test, image_classes_other_than_the_shipped_one_go_through_the_interpreter) {
  const flexible_type pic = image(6, 2, 3, 1, 0, 2);
  const std::vector<flexible_type> value_row = {pic, flexible_type(flex_list{image(9, 3, 3, 1, 0, 2)})};
  const std::vector<flexible_type> key_row = {
      dict_of({{pic, flexible_type(int64_t(1))}, {image(4, 2, 2, 1, 0, 2), flexible_type(int64_t(2))}})};
  const py_object shipped = image_class;
  // Classes in a module of their own, as the image module of a run would be:
  // one pickled as the shipped class but hashed by identity, one pickled
  // with a state.
  exec_code(
      "import sys, imp\n"
      "m = imp.new_module('other_images')\n"
      "sys.modules['other_images'] = m\n"
      "exec '''\n"
      "from orvane.data_structures.image import Image\n"
      "class ById(Image):\n"
      "    __hash__ = object.__hash__\n"
      "    def __eq__(self, other): return self is other\n"
      "    def __ne__(self, other): return self is not other\n"
      "    def __reduce__(self): return (ById, self._fields())\n"
      "class WithState(Image):\n"
      "    def __reduce__(self): return (WithState, (), self.__dict__)\n"
      "''' in m.__dict__\n");
  const py_object other = import_module("other_images");
  tally t;
  EXPECT_TRUE(compare_alone(value_row, t));
  EXPECT_TRUE(compare_alone(key_row, t));
  for (const char* name : {"ById", "WithState"}) {
    SCOPED_TRACE(name);
    image_class = other.attr(name);
    EXPECT_FALSE(compare_alone(value_row, t));
    EXPECT_FALSE(compare_alone(key_row, t));
  }
  image_class = shipped;
  EXPECT_TRUE(compare_alone(value_row, t));
  EXPECT_EQ(t.failed, 0u);
}

// Customisations made in the running interpreter, each undone after its
// case. A row of the customised kind goes through the interpreter whatever
// its values (most customisations here change only some values); a row of
// other kinds stays direct.
TEST_F(row_pickler_test, any_customised_pickling_of_a_kind_sends_its_rows_through_the_interpreter) {
  struct customisation {
    const char* name;
    const char* apply;
    const char* undo;
    std::vector<flexible_type> row;  // of the customised kind
  };
  const std::vector<flexible_type> vector_row = {flexible_type(flex_vec{1.5}),
                                                 flexible_type(flex_vec(1600, 0.5))};
  const std::vector<flexible_type> date_time_row = {
      flexible_type(flex_list{flexible_type(flex_date_time(2900000000, 2))})};
  const std::vector<flexible_type> image_row = {image(1200, 1, 1200, 1, 0, 2)};
  const std::vector<flexible_type> image_key_row = {
      dict_of({{image(3, 1, 3, 1, 0, 2), flexible_type(int64_t(1))}})};
  const std::vector<flexible_type> plain_row = {flexible_type(int64_t(3)), flexible_type("text"),
                                                flexible_type(flex_list{flexible_type(2.5)})};
  const std::vector<customisation> cases = {
      {"a reducer for long arrays",
       "import array, copy_reg\n"
       "copy_reg.pickle(array.array, lambda a: (array.array, (a.typecode, a.tostring()))"
       " if len(a) > 1500 else a.__reduce__())\n",
       "import array, copy_reg\ndel copy_reg.dispatch_table[array.array]\n", vector_row},
      {"an extension code for array",
       "import copy_reg\ncopy_reg.add_extension('array', 'array', 4242)\n",
       "import copy_reg\ncopy_reg.remove_extension('array', 'array', 4242)\n", vector_row},
      {"a reducer for array in the table cPickle holds, copy_reg's name bound to a new one",
       "import array, copy_reg\ncopy_reg._saved = copy_reg.dispatch_table\n"
       "copy_reg.dispatch_table = {}\n"
       "copy_reg._saved[array.array] = lambda a: (array.array, (a.typecode,))\n",
       "import array, copy_reg\ndel copy_reg._saved[array.array]\n"
       "copy_reg.dispatch_table = copy_reg._saved\ndel copy_reg._saved\n",
       vector_row},
      {"the array class replaced",
       "import array\narray._saved = array.array\n"
       "class array_f(array.array): pass\narray.array = array_f\n",
       "import array\narray.array = array._saved\ndel array._saved\n", vector_row},
      {"a reducer for datetime",
       "import datetime, copy_reg\ncopy_reg.pickle(datetime.datetime, lambda d: d.__reduce__())\n",
       "import datetime, copy_reg\ndel copy_reg.dispatch_table[datetime.datetime]\n", date_time_row},
      {"an extension code for datetime",
       "import copy_reg\ncopy_reg.add_extension('datetime', 'datetime', 4243)\n",
       "import copy_reg\ncopy_reg.remove_extension('datetime', 'datetime', 4243)\n", date_time_row},
      {"the datetime class replaced",
       "import datetime\ndatetime._saved = datetime.datetime\n"
       "class LateDateTime(datetime.datetime): pass\ndatetime.datetime = LateDateTime\n",
       "import datetime\ndatetime.datetime = datetime._saved\ndel datetime._saved\n",
       date_time_row},
      {"an extension code for the zone class",
       "import copy_reg\ncopy_reg.add_extension('orvane_util.timezone', 'GMT', 4244)\n",
       "import copy_reg\ncopy_reg.remove_extension('orvane_util.timezone', 'GMT', 4244)\n",
       date_time_row},
      {"an extension code for the zone class in the registry cPickle holds, copy_reg's name "
       "bound to a new one",
       "import copy_reg\ncopy_reg._saved = copy_reg._extension_registry\n"
       "copy_reg._extension_registry = {}\n"
       "copy_reg._saved[('orvane_util.timezone', 'GMT')] = 4246\n",
       "import copy_reg\ndel copy_reg._saved[('orvane_util.timezone', 'GMT')]\n"
       "copy_reg._extension_registry = copy_reg._saved\ndel copy_reg._saved\n",
       date_time_row},
      {"a reducer for the zone class",
       "import copy_reg\nfrom orvane_util.timezone import GMT\n"
       "copy_reg.pickle(GMT, lambda z: (GMT, (z.offset_hours,)))\n",
       "import copy_reg\nfrom orvane_util.timezone import GMT\ndel copy_reg.dispatch_table[GMT]\n",
       date_time_row},
      {"__reduce_ex__ of the zone class",
       "from orvane_util.timezone import GMT\n"
       "GMT.__reduce_ex__ = lambda self, protocol: (GMT, (self._offset_hours,))\n",
       "from orvane_util.timezone import GMT\ndel GMT.__reduce_ex__\n", date_time_row},
      {"utcoffset of the zone class, for late years",
       "import datetime\nfrom orvane_util import timezone\n"
       "timezone._saved = timezone.GMT.__dict__['utcoffset']\n"
       "timezone.GMT.utcoffset = lambda self, dt: timezone._saved(self, dt) + "
       "datetime.timedelta(hours=dt is not None and dt.year > 2050)\n",
       "from orvane_util import timezone\ntimezone.GMT.utcoffset = timezone._saved\n"
       "del timezone._saved\n",
       date_time_row},
      {"the zone class replaced in its module",
       "from orvane_util import timezone\ntimezone._saved = timezone.GMT\n"
       "class GMT(timezone.GMT): pass\n"
       "GMT.__module__ = 'orvane_util.timezone'\ntimezone.GMT = GMT\n",
       "from orvane_util import timezone\ntimezone.GMT = timezone._saved\ndel timezone._saved\n",
       date_time_row},
      {"the image reducer, for large images",
       "from orvane.data_structures import image\nimport zlib\n"
       "image._saved = image.Image.__dict__['__reduce__']\n"
       "def reduce_image(self):\n"
       "    if self._image_data_size > 1000:\n"
       "        return (image.Image, (zlib.compress(self._image_data),) + self._fields()[1:])\n"
       "    return image._saved(self)\n"
       "image.Image.__reduce__ = reduce_image\n",
       "from orvane.data_structures import image\nimage.Image.__reduce__ = image._saved\n"
       "del image._saved\n",
       image_row},
      {"__getstate__ of the image class",
       "from orvane.data_structures.image import Image\nImage.__getstate__ = lambda self: {}\n",
       "from orvane.data_structures.image import Image\ndel Image.__getstate__\n", image_row},
      {"__getnewargs__ of the image class",
       "from orvane.data_structures.image import Image\nImage.__getnewargs__ = lambda self: ()\n",
       "from orvane.data_structures.image import Image\ndel Image.__getnewargs__\n", image_row},
      {"__hash__ of the image class",
       "from orvane.data_structures import image\n"
       "image._saved = image.Image.__dict__['__hash__']\nimage.Image.__hash__ = lambda self: 7\n",
       "from orvane.data_structures import image\nimage.Image.__hash__ = image._saved\n"
       "del image._saved\n",
       image_key_row},
      {"an extension code for the image class",
       "import copy_reg\ncopy_reg.add_extension('orvane.data_structures.image', 'Image', 4245)\n",
       "import copy_reg\ncopy_reg.remove_extension('orvane.data_structures.image', 'Image', 4245)\n",
       image_row},
      {"a module global shadowing a built-in the image class uses",
       "from orvane.data_structures import image\nimage.int = lambda v: 0\n",
       "from orvane.data_structures import image\ndel image.int\n", image_row},
      {"a built-in the image class uses",
       "import __builtin__\n__builtin__._saved = bytes\n"
       "__builtin__.bytes = lambda data='': str(data)[:1000]\n",
       "import __builtin__\n__builtin__.bytes = __builtin__._saved\ndel __builtin__._saved\n",
       image_row},
  };
  tally t;
  for (const customisation& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(compare_alone(c.row, t)) << "taken before";
    exec_code(c.apply);
    EXPECT_FALSE(compare_alone(c.row, t));
    EXPECT_TRUE(compare_alone(plain_row, t));
    exec_code(c.undo);
    EXPECT_TRUE(compare_alone(c.row, t)) << "taken again once undone";
  }
}

TEST_F(row_pickler_test, loading_the_image_class_makes_the_class_checks_run_again) {
  // Loading the image class runs its module's code, which may register
  // reducers: a pickler made before it checks again after it.
  const py_object shipped = image_class;
  image_class = py_object::none();
  row_pickler pickler({"v", "w"});
  const std::vector<flexible_type> row = {flexible_type(flex_vec{1.0}), image(5, 1, 5, 1, 0, 2)};
  tally t;
  std::string pickle;
  EXPECT_FALSE(pickler.pickle_row([&](size_t k) -> const flexible_type& { return row[k]; }, pickle))
      << "an image needs the image class";
  exec_code(
      "import copy_reg, array\n"
      "copy_reg.pickle(array.array, lambda a: (array.array, (a.typecode, a.tostring())))\n");
  image_class = shipped;
  EXPECT_FALSE(pickler.pickle_row([&](size_t k) -> const flexible_type& { return row[k]; }, pickle))
      << "the vector check runs again once the image class is loaded";
  exec_code("import copy_reg, array\ndel copy_reg.dispatch_table[array.array]\n");
  EXPECT_TRUE(compare_alone(row, t));
  EXPECT_EQ(t.failed, 0u);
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
