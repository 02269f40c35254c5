// Random rows of every value kind for differential tests of the export road:
// the values that make pickles differ (one-character and empty strings,
// repeated strings, big and small integers, NaN and infinities, nested lists
// and dicts, dict keys that collide or are equal across kinds, numeric
// vectors, date-times at the top and nested, images, undefined) come often.
#ifndef ORV_TESTS_LAMBDA_RANDOM_ROWS_HPP
#define ORV_TESTS_LAMBDA_RANDOM_ROWS_HPP

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <flexible_type/flexible_type.hpp>

namespace orv_test {

class random_rows {
 public:
  explicit random_rows(uint64_t seed) : gen(seed) {}

  // Leaves out what makes a row fail in the interpreter (keys no dict can
  // hold, date-times outside its range), so that whole tables export.
  bool rows_that_fail = true;
  // None as a dict key hashes by its address, so a dict holding it iterates
  // in an order that changes from process to process; only comparisons
  // inside one process can hold it.
  bool none_keys = true;

  // Column names with repeats, one-character, empty and NUL-holding names.
  std::vector<std::string> names(size_t n) {
    static const std::string pool[] = {"id", "a", "", "name", "x", "x", "score",
                                       std::string("a\0b", 3)};
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) {
      switch (pick(6)) {
        case 0: out.push_back(pool[pick(8)]); break;
        case 1: out.push_back(std::string("n\0", 2) + std::to_string(pick(3))); break;
        case 2: out.push_back(std::string(1, char('a' + pick(4)))); break;
        default: out.push_back("col" + std::to_string(i));
      }
    }
    return out;
  }

  // A column kind for a table: every kind, list and dict columns most often.
  orvane::flex_type_enum column_type() {
    using orvane::flex_type_enum;
    static const flex_type_enum kinds[] = {
        flex_type_enum::INTEGER, flex_type_enum::FLOAT,    flex_type_enum::STRING,
        flex_type_enum::VECTOR,  flex_type_enum::LIST,     flex_type_enum::DICT,
        flex_type_enum::DATETIME, flex_type_enum::UNDEFINED, flex_type_enum::IMAGE,
        flex_type_enum::LIST,    flex_type_enum::DICT,     flex_type_enum::STRING};
    return kinds[pick(sizeof kinds / sizeof kinds[0])];
  }

  // A cell of a column of the given kind (undefined now and then).
  orvane::flexible_type cell(orvane::flex_type_enum type) {
    using orvane::flex_type_enum;
    if (pick(10) == 0 || type == flex_type_enum::UNDEFINED) return orvane::FLEX_UNDEFINED;
    switch (type) {
      case flex_type_enum::INTEGER: return integer();
      case flex_type_enum::FLOAT: return real();
      case flex_type_enum::STRING: return text();
      case flex_type_enum::VECTOR: return vector();
      case flex_type_enum::LIST: return list(0);
      case flex_type_enum::DICT: return dict(0);
      case flex_type_enum::DATETIME: return date_time();
      case flex_type_enum::IMAGE: return image();
      default: return orvane::FLEX_UNDEFINED;
    }
  }

  // Any value, nested ones getting shallower with depth.
  orvane::flexible_type value(int depth) {
    switch (pick(depth < 3 ? 11 : 8)) {
      case 0: return integer();
      case 1: return real();
      case 2: case 3: return text();
      case 4: return orvane::FLEX_UNDEFINED;
      case 5: return vector();
      case 6: return pick(12) == 0 ? image() : date_time();
      case 7: return integer();
      case 8: return list(depth + 1);
      case 9: case 10: return dict(depth + 1);
    }
    return orvane::FLEX_UNDEFINED;
  }

  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(gen); }

 private:
  orvane::flexible_type integer() {
    static const int64_t edges[] = {0, 1, -1, 2, -2, 127, 128, -128, -129, 255, 256, -256, -257,
                                    32767, 32768, -32768, -32769, 65535, 65536,
                                    2147483647LL, 2147483648LL, -2147483648LL, -2147483649LL,
                                    std::numeric_limits<int64_t>::max(),
                                    std::numeric_limits<int64_t>::min(),
                                    std::numeric_limits<int64_t>::min() + 1,
                                    int64_t(1) << 53, (int64_t(1) << 53) + 1, -(int64_t(1) << 62)};
    switch (pick(3)) {
      case 0: return orvane::flexible_type(edges[pick(sizeof edges / sizeof edges[0])]);
      case 1: return orvane::flexible_type(int64_t(pick(20)) - 10);
      default: return orvane::flexible_type(int64_t(gen()) >> pick(64));
    }
  }

  orvane::flexible_type real() {
    const double inf = std::numeric_limits<double>::infinity();
    static const double edges[] = {0.0, -0.0, 1.0, -1.0, 0.5, 1e308, -1e-308, 5e-324,
                                   9007199254740992.0, 9223372036854775808.0, -9223372036854775808.0,
                                   1e19, 3.0, 0.1};
    switch (pick(5)) {
      case 0: return orvane::flexible_type(edges[pick(sizeof edges / sizeof edges[0])]);
      case 1: return orvane::flexible_type(std::nan(""));
      case 2: return orvane::flexible_type(pick(2) ? inf : -inf);
      case 3: return orvane::flexible_type(double(int64_t(pick(20)) - 10));
      default: return orvane::flexible_type(std::ldexp(double(int64_t(gen())), int(pick(80)) - 100));
    }
  }

  orvane::flexible_type text() {
    switch (pick(8)) {
      case 0: return orvane::flexible_type("");
      case 1: case 2: return orvane::flexible_type(std::string(1, char('a' + pick(6))));
      case 3: return orvane::flexible_type(std::string(pick(2) ? 255 : 256 + pick(300), 'z'));
      case 4: return orvane::flexible_type(std::string("k\0v", 3));
      case 5: {
        std::string s(pick(12), '\0');
        for (char& c : s) c = char(gen());
        return orvane::flexible_type(s);
      }
      default: return orvane::flexible_type("word" + std::to_string(pick(5)));
    }
  }

  orvane::flexible_type vector() {
    orvane::flex_vec v(pick(20) == 0 ? 995 + pick(10) : pick(5));
    for (double& d : v) d = pick(4) == 0 ? real().get<orvane::flex_float>() : double(pick(100)) / 7;
    return orvane::flexible_type(v);
  }

  orvane::flexible_type list(int depth) {
    // Only the outermost containers grow past a batch of 1000 items.
    orvane::flex_list l(depth == 0 && pick(20) == 0 ? 999 + pick(4) : pick(6));
    for (auto& v : l) v = value(depth);
    return orvane::flexible_type(l);
  }

  // Keys that make dicts interesting: small integers and their equal floats,
  // one-character and empty strings, None, NaN, colliding hashes, now and
  // then a key no dict can hold or a kind the fast path leaves alone.
  orvane::flexible_type key(int depth) {
    switch (pick(14)) {
      case 0: case 1: return orvane::flexible_type(int64_t(pick(16)) - 4);
      case 2: return orvane::flexible_type(double(int64_t(pick(16)) - 4));
      case 3: return none_keys ? orvane::FLEX_UNDEFINED : text();
      case 4: return orvane::flexible_type(std::nan(""));
      case 5: return orvane::flexible_type(int64_t(pick(64)) * 8);  // same low bits
      case 6: return real();
      case 7: return integer();
      case 8: return pick(8) == 0 && rows_that_fail && none_keys ? value(depth + 1) : text();
      default: return text();
    }
  }

  orvane::flexible_type dict(int depth) {
    const size_t n = depth == 0 && pick(25) == 0 ? 990 + pick(20) : pick(3) == 0 ? pick(40) : pick(6);
    orvane::flex_dict d(n);
    for (auto& kv : d) {
      kv.first = key(depth);
      kv.second = value(depth);
    }
    return orvane::flexible_type(d);
  }

  orvane::flexible_type date_time() {
    static const int64_t edges[] = {0, -1, 1400000000, 86399, -62135596800LL, 253402300799LL,
                                    -62135596801LL, 253402300800LL};
    const size_t num_edges = rows_that_fail ? sizeof edges / sizeof edges[0] : 4;
    const int64_t seconds = pick(4) == 0 ? edges[pick(num_edges)] : int64_t(gen() % 4000000000ULL);
    const int32_t half_hours =
        pick(6) == 0 && rows_that_fail ? int32_t(pick(256)) - 128 : int32_t(pick(9)) - 4;
    return orvane::flexible_type(orvane::flex_date_time(seconds, half_hours));
  }

  orvane::flexible_type image() {
    std::vector<char> bytes(pick(3) == 0 ? pick(2) : 4 + pick(8));
    for (char& c : bytes) c = char(gen());
    return orvane::flexible_type(orvane::image_type(bytes.data(), 2, 2, 1, bytes.size(), 0, 2));
  }

  std::mt19937_64 gen;
};

}  // namespace orv_test

#endif
