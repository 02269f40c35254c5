#ifndef ORVANE_TESTS_FLEXIBLE_TYPE_PARSER_TEST_UTIL_HPP
#define ORVANE_TESTS_FLEXIBLE_TYPE_PARSER_TEST_UTIL_HPP

#include <pthread.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <utility>

#include "flexible_type/flexible_type.hpp"
#include "flexible_type/flexible_type_spirit_parser.hpp"

namespace parser_test {

using orvane::flexible_type;

// A kind-exact text of a value ("I:1", "F:1", "S:a", "V[1,2]", "L[I:1,U]",
// "D{S:a=I:1}", "U"), so that a table can tell the integer 1 from the float 1.
inline std::string describe(const flexible_type& v) {
  using orvane::flex_type_enum;
  std::ostringstream out;
  switch (v.get_type()) {
    case flex_type_enum::INTEGER: out << "I:" << v.get<orvane::flex_int>(); break;
    case flex_type_enum::FLOAT: out << "F:" << v.get<orvane::flex_float>(); break;
    case flex_type_enum::STRING: out << "S:" << v.get<orvane::flex_string>(); break;
    case flex_type_enum::VECTOR: {
      out << "V[";
      const char* sep = "";
      for (double d : v.get<orvane::flex_vec>()) {
        out << sep << d;
        sep = ",";
      }
      out << "]";
      break;
    }
    case flex_type_enum::LIST: {
      out << "L[";
      const char* sep = "";
      for (const flexible_type& e : v.get<orvane::flex_list>()) {
        out << sep << describe(e);
        sep = ",";
      }
      out << "]";
      break;
    }
    case flex_type_enum::DICT: {
      out << "D{";
      const char* sep = "";
      for (const auto& e : v.get<orvane::flex_dict>()) {
        out << sep << describe(e.first) << "=" << describe(e.second);
        sep = ",";
      }
      out << "}";
      break;
    }
    case flex_type_enum::UNDEFINED: out << "U"; break;
    default: out << "?" << static_cast<int>(v.get_type()); break;
  }
  return out.str();
}

enum class entry { general, int_, double_, vector, list, dict };

struct parse_outcome {
  std::string value;
  bool ok;
  size_t consumed;
};

// Parses from a heap copy of exactly text.size() bytes, with no NUL after it,
// so that a read past the given length shows up under the address sanitizer.
inline parse_outcome run_parse(const orvane::flexible_type_parser& parser, entry e,
                               const std::string& text) {
  std::unique_ptr<char[]> exact(new char[text.size()]);
  std::memcpy(exact.get(), text.data(), text.size());
  const char* cursor = exact.get();
  std::pair<flexible_type, bool> r;
  switch (e) {
    case entry::general: r = parser.general_flexible_type_parse(&cursor, text.size()); break;
    case entry::int_: r = parser.int_parse(&cursor, text.size()); break;
    case entry::double_: r = parser.double_parse(&cursor, text.size()); break;
    case entry::vector: r = parser.vector_parse(&cursor, text.size()); break;
    case entry::list: r = parser.recursive_parse(&cursor, text.size()); break;
    case entry::dict: r = parser.dict_parse(&cursor, text.size()); break;
  }
  return parse_outcome{describe(r.first), r.second, static_cast<size_t>(cursor - exact.get())};
}

// Runs fn on a thread with a stack of the given size. Deep nesting under the
// sanitizers takes about 20 KB of stack per level (under 1 KB without them),
// more than the 8 MB of an ordinary thread at the nesting cap.
inline void run_on_large_stack(const std::function<void()>& fn, size_t bytes = 64u << 20) {
  struct call {
    static void* run(void* f) {
      (*static_cast<const std::function<void()>*>(f))();
      return nullptr;
    }
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  const int error = pthread_create(&thread, &attr, &call::run, const_cast<std::function<void()>*>(&fn));
  pthread_attr_destroy(&attr);
  if (error != 0) throw std::runtime_error("cannot start a thread");
  pthread_join(thread, nullptr);
}

}  // namespace parser_test

#endif
