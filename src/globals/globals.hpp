#ifndef ORVANE_GLOBALS_GLOBALS_HPP
#define ORVANE_GLOBALS_GLOBALS_HPP

// The configuration registry: the process-wide list of tunable variables.
//
// A variable is an ordinary namespace-scope double, int64_t or std::string
// of the source that uses it. The source registers it at static
// initialisation under "ORVANE_" + its name:
//
//   namespace orvane {
//   int64_t GRIDEL_READ_BATCH_SIZE = 128;
//   REGISTER_GLOBAL(int64_t, GRIDEL_READ_BATCH_SIZE, true);
//   REGISTER_GLOBAL_WITH_CHECKS(int64_t, GRIDEL_READ_BATCH_SIZE, true,
//                               +[](int64_t v) { return v > 0; });
//   }
//
// The code that uses the variable reads it directly, so a change takes
// effect at its next use.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/variant.hpp>

#include <flexible_type/flexible_type.hpp>

namespace orvane {

// Absolute name of the running program and its directory; set only by
// initialize_globals_from_environment.
extern std::string GLOBALS_MAIN_PROCESS_BINARY;
extern std::string GLOBALS_MAIN_PROCESS_PATH;

namespace globals {

template <typename T>
struct value_and_value_check {
  T* value = nullptr;
  // Empty: every value is accepted.
  std::function<bool(T)> check;
};

struct global_value {
  std::string name;
  boost::variant<value_and_value_check<double>, value_and_value_check<int64_t>,
                 value_and_value_check<std::string>>
      value;
  bool runtime_modifiable = false;
};

// Entries in registration order; never emptied before exit.
std::vector<global_value>& get_global_registry();
// Name to position in the registry (a later registration of a name wins).
std::map<std::string, size_t>& get_global_registry_map();

// Registration, done by the constructor. T is double, int64_t or std::string.
template <typename T>
class register_global {
 public:
  register_global(std::string name, T* value, bool runtime_modifiable,
                  std::function<bool(T)> check = std::function<bool(T)>());
};
extern template class register_global<double>;
extern template class register_global<int64_t>;
extern template class register_global<std::string>;

// Result codes of set_global.
enum set_global_result : int {
  SET_GLOBAL_OK = 0,
  SET_GLOBAL_NO_SUCH_VARIABLE = 1,
  SET_GLOBAL_NOT_RUNTIME_MODIFIABLE = 2,
  SET_GLOBAL_INVALID_VALUE = 3,
};

// 0 done, 1 no such variable, 2 not changeable at run time, 3 value refused.
// An error raised by the variable's check passes through.
int set_global(std::string name, flexible_type value);
// Applies the value to a registered variable; false when refused.
bool set_global_impl(std::string name, flexible_type value);
// The variable's current value; UNDEFINED for an unknown name.
flexible_type get_global(std::string name);
// (name, value) of every entry whose runtime_modifiable equals the flag,
// in registration order.
std::vector<std::pair<std::string, flexible_type>> list_globals(bool runtime_modifiable);
// Sets every registered variable from the environment variable of the same
// name, then sets the two GLOBALS_MAIN_PROCESS_* variables from root_path.
void initialize_globals_from_environment(std::string root_path);

// Converts a value into a variable's type and applies check and store.
struct set_value_visitor : public boost::static_visitor<bool> {
  explicit set_value_visitor(flexible_type v) : new_value(std::move(v)) {}
  bool operator()(value_and_value_check<double>& v) const;
  bool operator()(value_and_value_check<int64_t>& v) const;
  bool operator()(value_and_value_check<std::string>& v) const;
  flexible_type new_value;
};

// Reads a variable as a value.
struct get_value_visitor : public boost::static_visitor<flexible_type> {
  flexible_type operator()(const value_and_value_check<double>& v) const;
  flexible_type operator()(const value_and_value_check<int64_t>& v) const;
  flexible_type operator()(const value_and_value_check<std::string>& v) const;
};

}  // namespace globals
}  // namespace orvane

// Registers `name` (a variable visible at the point of use) under
// "ORVANE_" #name, through an object named __<name>__register__instance.
#define REGISTER_GLOBAL(type, name, runtime_modifiable)                             \
  static ::orvane::globals::register_global<type> __##name##__register__instance( \
      "ORVANE_" #name, &(name), (runtime_modifiable))

#define REGISTER_GLOBAL_WITH_CHECKS(type, name, runtime_modifiable, check)          \
  static ::orvane::globals::register_global<type> __##name##__register__instance( \
      "ORVANE_" #name, &(name), (runtime_modifiable), (check))

#endif
