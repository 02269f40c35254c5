// Runs the rowcaster program on fixture tables and checks its lines with the
// real python2.7 and python3.
#ifndef ORV_TESTS_ROWCASTER_HARNESS_HPP
#define ORV_TESTS_ROWCASTER_HARNESS_HPP

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flexible_type/flexible_type.hpp>

#include "common/table_fixtures.hpp"
#include "rowcaster/child_process.hpp"

namespace orv_test {

inline const std::string python_tree = ORV_PYTHON_TREE;

// Runs rowcaster on `location` with the range line on standard input. The
// python/ tree is on PYTHONPATH unless the caller replaces it.
inline child_result run_rowcaster(const std::string& location, const std::string& input,
                                  child_options opt = {}) {
  opt.input = input;
  if (!opt.set_env.count("PYTHONPATH")) opt.set_env["PYTHONPATH"] = python_tree;
  return run_child({ORV_ROWCASTER, location}, opt);
}

// A Python byte string literal valid in Python 2.7 and 3.
inline std::string py_bytes_literal(const std::string& s) {
  std::string out = "b'";
  char buf[8];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    out += buf;
  }
  return out + "'";
}

inline std::string py_float_literal(double d) {
  if (d != d) return "float('nan')";
  if (d == 1.0 / 0.0) return "float('inf')";
  if (d == -1.0 / 0.0) return "float('-inf')";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

// The Python value a reader should get for a cell, written as an expression
// over the helpers of check_rows.py (L, DT, T, Image, array).
inline std::string expected_python(const orvane::flexible_type& v, bool top_level) {
  using namespace orvane;
  switch (v.get_type()) {
    case flex_type_enum::INTEGER:
      return "L(" + std::to_string(v.get<flex_int>()) + ")";
    case flex_type_enum::FLOAT:
      return py_float_literal(v.get<flex_float>());
    case flex_type_enum::STRING: {
      const std::string& s = v.get<flex_string>();
      return py_bytes_literal(s.substr(0, s.find('\0')));  // C strings end at NUL
    }
    case flex_type_enum::VECTOR: {
      std::string out = "array.array('f', [";
      for (double d : v.get<flex_vec>()) out += py_float_literal(d) + ", ";
      return out + "])";
    }
    case flex_type_enum::LIST: {
      std::string out = "[";
      for (const auto& e : v.get<flex_list>()) out += expected_python(e, false) + ", ";
      return out + "]";
    }
    case flex_type_enum::DICT: {
      std::string out = "{";
      for (const auto& kv : v.get<flex_dict>())
        out += expected_python(kv.first, false) + ": " + expected_python(kv.second, false) + ", ";
      return out + "}";
    }
    case flex_type_enum::DATETIME: {
      const auto& dt = v.get<flex_date_time>();
      return std::string(top_level ? "T(" : "DT(") + std::to_string(dt.posix_timestamp()) + ", " +
             std::to_string(dt.tz_offset()) + ")";
    }
    case flex_type_enum::IMAGE: {
      const auto& img = v.get<flex_image>();
      const unsigned char* data = img.get_image_data();
      std::string bytes = data ? std::string(reinterpret_cast<const char*>(data), img.m_image_data_size)
                               : std::string(img.m_image_data_size, '\0');
      return "Image(_image_data=bytearray(" + py_bytes_literal(bytes) + "), _height=" +
             std::to_string(img.m_height) + ", _width=" + std::to_string(img.m_width) +
             ", _channels=" + std::to_string(img.m_channels) +
             ", _image_data_size=" + std::to_string(img.m_image_data_size) +
             ", _version=" + std::to_string(int(static_cast<signed char>(img.m_version))) +
             ", _format_enum=" + std::to_string(static_cast<int64_t>(img.m_format)) + ")";
    }
    case flex_type_enum::UNDEFINED:
    default:
      return "None";
  }
}

// One expression per row: the dict a reader should get. Later columns of the
// same name replace earlier ones, as in a Python dict display.
inline std::string expected_rows(const std::vector<std::string>& names,
                                 const std::vector<std::vector<orvane::flexible_type>>& rows,
                                 size_t first, size_t end) {
  std::string out;
  for (size_t r = first; r < end && r < rows.size(); ++r) {
    out += "{";
    for (size_t c = 0; c < names.size(); ++c)
      out += py_bytes_literal(names[c].substr(0, names[c].find('\0'))) + ": " +
             expected_python(rows[r][c], true) + ", ";
    out += "}\n";
  }
  return out;
}

enum class decoder { cpickle, py3_bytes, py3_plain_bytes, py3_latin1 };

// Decodes `output` with the given reader and compares it with `expected`
// (from expected_rows). Returns the checker's report; "<n> rows ok" on success.
inline std::string check_output(const std::string& output, const std::string& expected,
                                decoder how) {
  const std::string dir = table_fixtures::fresh_directory("_check");
  const std::string expected_file = dir + "/expected.txt";
  std::ofstream(expected_file) << expected;
  const char* mode = how == decoder::cpickle           ? "cpickle"
                     : how == decoder::py3_bytes       ? "bytes"
                     : how == decoder::py3_plain_bytes ? "plain-bytes"
                                                       : "latin1";
  child_options opt;
  opt.input = output;
  opt.set_env["PYTHONPATH"] = python_tree;
  const std::string python = how == decoder::cpickle ? ORV_PYTHON27 : ORV_PYTHON3;
  auto r = run_child({python, ORV_CHECK_ROWS, mode, expected_file}, opt);
  return r.out + r.err;
}

}  // namespace orv_test

#endif
