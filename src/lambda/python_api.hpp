#ifndef ORVANE_LAMBDA_PYTHON_API_HPP
#define ORVANE_LAMBDA_PYTHON_API_HPP

// The CPython 2.7 C API. Python.h must come before any standard header (it
// sets feature macros), so every source of this folder includes this header
// first. Its headers still use `register`, which C++17 warns about.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wregister"
#include <Python.h>
#pragma GCC diagnostic pop

#endif
