// An embedded interpreter shared by the tests of one process, with the
// project's python/ tree on its module search path, and small helpers that
// let Python itself judge the objects made by the conversion.
#ifndef ORV_TESTS_LAMBDA_PYTHON_FIXTURE_HPP
#define ORV_TESTS_LAMBDA_PYTHON_FIXTURE_HPP

#include <lambda/py_object.hpp>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace orv_test {

inline void ensure_interpreter() {
  static const bool started = [] {
    setenv("PYTHONPATH", ORV_PYTHON_TREE, 1);
    Py_Initialize();
    return true;
  }();
  (void)started;
}

// Evaluates a Python expression with `x` bound to the given object.
inline orvane::lambda::py_object eval_with(const std::string& expr,
                                           const orvane::lambda::py_object& x) {
  using namespace orvane::lambda;
  py_object globals = py_dict();
  dict_set(globals, "__builtins__", py_object::borrow(PyEval_GetBuiltins()));
  dict_set(globals, "x", x ? x : py_object::none());
  return py_object::steal(PyRun_String(expr.c_str(), Py_eval_input, globals.get(), globals.get()));
}

// str() of the expression's value.
inline std::string eval_str(const std::string& expr, const orvane::lambda::py_object& x) {
  return eval_with(expr, x).str();
}

// Runs statements in a fresh namespace and returns that namespace.
inline orvane::lambda::py_object exec_code(const std::string& code) {
  using namespace orvane::lambda;
  py_object globals = py_dict();
  dict_set(globals, "__builtins__", py_object::borrow(PyEval_GetBuiltins()));
  py_object r = py_object::steal(PyRun_String(code.c_str(), Py_file_input, globals.get(), globals.get()));
  return globals;
}

class python_test : public ::testing::Test {
 protected:
  void SetUp() override { ensure_interpreter(); }
  void TearDown() override {
    // A test must not leave an error pending for the next one.
    if (PyErr_Occurred()) {
      PyErr_Print();
      ADD_FAILURE() << "a Python error was left pending";
    }
  }
};

}  // namespace orv_test

#endif
