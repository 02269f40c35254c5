// parse_python_error and py_set_random_seed in an embedded interpreter.
#include "lambda/python_fixture.hpp"

#include <lambda/python_init.hpp>

namespace {

using namespace orvane::lambda;

class python_error_text : public orv_test::python_test {};

// With nothing pending there is no text to give, so the call throws python_error instead.
TEST_F(python_error_text, without_a_pending_error_it_raises_the_python_error_exception) {
  ASSERT_EQ(PyErr_Occurred(), nullptr);
  EXPECT_THROW(parse_python_error(), python_error);
}

// The full traceback comes back: the header line first, a frame naming inner, and the exception's
// last line at the end, whose 17 characters are compared. The pending error is cleared.
TEST_F(python_error_text, a_raised_error_gives_the_traceback_as_the_interpreter_prints_it) {
  EXPECT_THROW(orv_test::exec_code("def inner():\n"
                                   "    raise ValueError('boom')\n"
                                   "inner()\n"),
               python_error);
  std::string text = parse_python_error();
  EXPECT_EQ(PyErr_Occurred(), nullptr);
  EXPECT_EQ(text.rfind("Traceback (most recent call last):\n", 0), 0u) << text;
  EXPECT_NE(text.find("in inner\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 17), "ValueError: boom\n") << text;
}

// Without a traceback only the last line remains. KeyError shows its argument's repr, in quotes,
// and an exception with no value shows its name alone.
TEST_F(python_error_text, an_error_without_traceback_gives_its_last_line_only) {
  PyErr_SetString(PyExc_KeyError, "missing");
  EXPECT_EQ(parse_python_error(), "KeyError: 'missing'\n");
  PyErr_SetNone(PyExc_KeyboardInterrupt);
  EXPECT_EQ(parse_python_error(), "KeyboardInterrupt\n");
}

TEST_F(python_error_text, an_import_failure_names_the_module) {
  EXPECT_THROW(import_module("no_such_module_here"), python_error);
  EXPECT_EQ(parse_python_error(), "ImportError: No module named no_such_module_here\n");
}

class random_seed : public orv_test::python_test {};

// random.seed is swapped for a Python function that records the type and value it receives, then
// restored before the check. Seeds up to 2^63 - 1 arrive as int, larger ones as long.
TEST_F(random_seed, small_seeds_are_ints_and_large_seeds_longs) {
  // Record what reaches random.seed, then put the real one back.
  py_object random = import_module("random");
  py_object real_seed = random.attr("seed");
  py_object ns = orv_test::exec_code("seen = []\ndef record(x):\n    seen.append((type(x).__name__, x))\n");
  // PyDict_GetItemString returns a borrowed reference, hence borrow.
  random.set_attr("seed", py_object::borrow(PyDict_GetItemString(ns.get(), "record")));
  const uint64_t seeds[] = {0, 42, (uint64_t(1) << 63) - 1, uint64_t(1) << 63, ~uint64_t(0)};
  for (uint64_t s : seeds) py_set_random_seed(s);
  random.set_attr("seed", real_seed);
  EXPECT_EQ(py_object::borrow(PyDict_GetItemString(ns.get(), "seen")).str(),
            "[('int', 0), ('int', 42), ('int', 9223372036854775807), "
            "('long', 9223372036854775808L), ('long', 18446744073709551615L)]");
}

// Reseeding repeats the same three draws, also for a seed above the int64 range, while seeds 7 and
// 8 give different draws.
TEST_F(random_seed, the_same_seed_gives_the_same_sequence) {
  py_object random = import_module("random");
  auto draw = [&] {
    std::string s;
    for (int i = 0; i < 3; ++i) s += random.attr("random")().str() + " ";
    return s;
  };
  for (uint64_t seed : {uint64_t(7), uint64_t(1) << 63}) {
    py_set_random_seed(seed);
    std::string first = draw();
    py_set_random_seed(seed);
    EXPECT_EQ(draw(), first);
  }
  py_set_random_seed(7);
  std::string seven = draw();
  py_set_random_seed(8);
  EXPECT_NE(draw(), seven);
}

}  // namespace
