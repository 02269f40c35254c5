// Values to Python objects, judged by the real interpreter.
#include "lambda/python_fixture.hpp"

#include <lambda/pyflex.hpp>
#include <lambda/python_init.hpp>

#include <cmath>
#include <limits>

namespace {

using namespace orvane;
using namespace orvane::lambda;
using orv_test::eval_str;

class pyflex : public orv_test::python_test {};

// half_hours is the offset from UTC in units of 30 minutes: 2 gives +01:00 and -1 gives -00:30.
flexible_type dt(int64_t seconds, int32_t half_hours) {
  return flexible_type(flex_date_time(seconds, half_hours));
}

// The Python expression must be true of the converted value `x`.
struct conversion_case {
  const char* name;
  flexible_type value;
  const char* check;
};

// Integers become longs whatever their size, and strings end at their first NUL. Vectors become
// array('f'), so 0.1 rounds to the nearest single-precision float, just above 0.1, and values
// beyond that range become infinities. Dict entries go in stored order, so 1.0 replaces the equal
// key 1. A date-time keeps its instant under a GMT tzinfo at its offset: dt(86400 + 5, 7) reads
// 03:30:05+03:30 yet equals 00:00:05 UTC on 2 January 1970.
TEST_F(pyflex, every_kind_converts_to_its_python_object) {
  const conversion_case cases[] = {
      {"integer is a long", flexible_type(5), "type(x) is long and x == 5"},
      {"int64 max", flexible_type(std::numeric_limits<int64_t>::max()),
       "type(x) is long and x == 2**63 - 1"},
      {"int64 min", flexible_type(std::numeric_limits<int64_t>::min()),
       "type(x) is long and x == -2**63"},
      {"float", flexible_type(2.5), "type(x) is float and x == 2.5"},
      {"float nan", flexible_type(std::nan("")), "type(x) is float and x != x"},
      {"string", flexible_type("hello"), "type(x) is str and x == 'hello'"},
      {"string cut at NUL", flexible_type(std::string("a\0b", 3)), "x == 'a'"},
      {"string of high bytes", flexible_type(std::string("\xff\x80")), "x == '\\xff\\x80'"},
      {"empty string", flexible_type(""), "x == ''"},
      {"undefined", FLEX_UNDEFINED, "x is None"},
      {"vector rounds to C floats", flexible_type(flex_vec{0.1, -2.0}),
       "__import__('array').array('f', [0.1, -2.0]) == x and x.typecode == 'f' "
       "and x[0] > 0.1 and x[0] == __import__('struct').unpack('f', "
       "__import__('struct').pack('f', 0.1))[0]"},
      {"vector out of float range", flexible_type(flex_vec{1e300, -1e300}),
       "list(x) == [float('inf'), float('-inf')]"},
      {"empty vector", flexible_type(flex_vec{}), "repr(x) == \"array('f')\""},
      {"empty list", flexible_type(flex_list{}), "x == []"},
      {"empty dict", flexible_type(flex_dict{}), "x == {}"},
      {"nested list", flexible_type(flex_list{1, "s", flex_list{FLEX_UNDEFINED, 1.5}}),
       "x == [1L, 's', [None, 1.5]] and type(x[0]) is long"},
      {"dict in stored order, later equal key wins",
       flexible_type(flex_dict{{1, "x"}, {1.0, "y"}}), "x == {1: 'y'}"},
      {"dict keys cut at NUL collide",
       flexible_type(flex_dict{{std::string("k\0a", 3), 1}, {std::string("k\0b", 3), 2}}),
       "x == {'k': 2L}"},
      {"date-time east of UTC",
       dt(0, 2),
       "str(x) == '1970-01-01 01:00:00+01:00' and x.tzinfo.utcoffset(x).seconds == 3600 and "
       "x.tzinfo.__class__.__module__ == 'orvane_util.timezone' and "
       "x.tzinfo.__class__.__name__ == 'GMT'"},
      {"date-time west of UTC", dt(0, -1), "str(x) == '1969-12-31 23:30:00-00:30'"},
      {"date-time is the same instant", dt(86400 + 5, 7),
       "x == __import__('datetime').datetime(1970, 1, 2, 0, 0, 5, "
       "tzinfo=__import__('orvane_util.timezone', fromlist=['GMT']).GMT(0.0))"},
      {"date-time before the epoch", dt(-86400, 0), "str(x) == '1969-12-31 00:00:00+00:00'"},
      {"date-time inside a dict",
       flexible_type(flex_dict{{"when", dt(1000000000, 0)}, {"none", FLEX_UNDEFINED}}),
       "str(x['when']) == '2001-09-09 01:46:40+00:00' and x['none'] is None"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Python itself judges the result; on failure the repr of x is printed.
    py_object x = PyObject_FromFlex(c.value);
    EXPECT_EQ(eval_str(c.check, x), "True") << eval_str("repr(x)", x);
  }
}

// Python errors raised by a conversion, left pending for the caller.
struct failure_case {
  const char* name;
  flexible_type value;
  const char* last_line;
};

// Each conversion throws python_error and leaves the Python error set until parse_python_error
// returns its text and clears it. With no image class loaded, image_class is None, so calling it
// raises TypeError. 2^50 seconds lies far past the last year datetime accepts.
TEST_F(pyflex, python_errors_are_raised_and_stay_pending) {
  const failure_case cases[] = {
      {"unhashable list key", flexible_type(flex_dict{{flex_list{1}, 1}}),
       "TypeError: unhashable type: 'list'"},
      {"unhashable dict key", flexible_type(flex_dict{{flex_dict{}, 1}}),
       "TypeError: unhashable type: 'dict'"},
      {"image without an image class", flexible_type(flex_image()),
       "TypeError: 'NoneType' object is not callable"},
      {"date-time beyond datetime's range", dt(int64_t(1) << 50, 0), "ValueError: year is out of range"},
  };
  // The image case relies on no earlier test in this process having loaded the class.
  ASSERT_TRUE(image_class.is_none());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(PyObject_FromFlex(c.value), python_error);
    ASSERT_TRUE(PyErr_Occurred());
    std::string text = parse_python_error();
    EXPECT_NE(text.find(c.last_line), std::string::npos) << text;
    EXPECT_EQ(PyErr_Occurred(), nullptr);
  }
}

// These tests replace the global image_class. SetUp saves it once the interpreter is up, and
// TearDown restores it before the base check for pending errors, so later tests see the original.
class image_conversion : public pyflex {
 protected:
  void SetUp() override {
    pyflex::SetUp();
    saved = image_class;
  }
  void TearDown() override {
    image_class = saved;
    pyflex::TearDown();
  }
  py_object saved;
};

// The lambda returns its positional and keyword arguments, showing that all seven fields arrive as
// keywords. The constructor arguments come out as height 2, width 3, channels 3, data size 18,
// version 1 and format 2, and the 18 bytes arrive as a bytearray.
TEST_F(image_conversion, calls_the_image_class_with_the_seven_keywords) {
  // A stand-in class that hands back its keyword arguments.
  image_class = orv_test::eval_with("lambda *a, **kw: (a, kw)", py_object());
  const char bytes[18] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, (char)255};
  flex_image img(bytes, 2, 3, 3, 18, 1, int(Format::RAW_ARRAY));
  py_object x = PyObject_FromFlex(flexible_type(img));
  EXPECT_EQ(eval_str("x[0] == () and sorted(x[1]) == ['_channels', '_format_enum', '_height', "
                     "'_image_data', '_image_data_size', '_version', '_width']",
                     x),
            "True");
  EXPECT_EQ(eval_str("type(x[1]['_image_data']) is bytearray and "
                     "x[1]['_image_data'] == bytearray(range(1, 18) + [255])",
                     x),
            "True");
  EXPECT_EQ(eval_str("[(k, type(v).__name__, v) for k, v in sorted(x[1].items()) "
                     "if k != '_image_data']",
                     x),
            "[('_channels', 'int', 3), ('_format_enum', 'int', 2), ('_height', 'int', 2), "
            "('_image_data_size', 'int', 18), ('_version', 'int', 1), ('_width', 'int', 3)]");
}

// A height of 2^63 does not fit int64 and arrives as the long 9223372036854775808L. Version -1 and
// format -7 stay negative ints.
TEST_F(image_conversion, sizes_beyond_int64_become_longs_and_signed_fields_keep_sign) {
  image_class = orv_test::eval_with("lambda **kw: kw", py_object());
  flex_image img;
  img.m_height = size_t(1) << 63;
  img.m_version = -1;
  img.m_format = Format(-7);
  py_object x = PyObject_FromFlex(flexible_type(img));
  EXPECT_EQ(eval_str("(type(x['_height']).__name__, x['_height'], x['_version'], x['_format_enum'])", x),
            "('long', 9223372036854775808L, -1, -7)");
}

// A null data pointer with size 4 prints a warning to standard error and passes four zero bytes.
TEST_F(image_conversion, an_image_without_bytes_warns_and_gets_zero_bytes) {
  image_class = orv_test::eval_with("lambda **kw: kw", py_object());
  flex_image img;
  img.m_image_data_size = 4;  // a size but no buffer
  testing::internal::CaptureStderr();
  py_object x = PyObject_FromFlex(flexible_type(img));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(eval_str("x['_image_data'] == bytearray(4)", x), "True");
  EXPECT_NE(err.find("Trying to apply lambda to flex_image with NULL data pointer"), std::string::npos)
      << err;
}

// With the class that load_image_class provides, the object survives a protocol 2 pickle round
// trip. It keeps its pixel bytes, including the NUL, and its dimensions.
TEST_F(image_conversion, the_shipped_image_class_round_trips_through_pickle) {
  load_image_class();
  const char bytes[3] = {'\0', 'a', (char)200};
  py_object x = PyObject_FromFlex(flexible_type(flex_image(bytes, 1, 1, 3, 3, 0, int(Format::PNG))));
  EXPECT_EQ(eval_str("type(x).__module__ + '.' + type(x).__name__", x),
            "orvane.data_structures.image.Image");
  EXPECT_EQ(eval_str("__import__('cPickle').loads(__import__('cPickle').dumps(x, 2)) == x and "
                     "x.pixel_data == '\\x00a\\xc8' and (x.height, x.width, x.channels) == (1, 1, 3)",
                     x),
            "True");
}

}  // namespace
