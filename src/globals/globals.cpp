/*
 * Keeps the process-wide registry of configuration variables. Each register_global constructor,
 * run during static initialisation, appends an entry holding the variable's address and optional
 * check, and records the entry's position in a name index. set_global, get_global and list_globals
 * find entries through that index or the list, then reach the typed pointer through boost visitors
 * that convert a flexible_type to the variable's type, run the check and store.
 * initialize_globals_from_environment applies matching environment variables as text to every
 * entry, then records the program's absolute path and directory.
 */
#include <globals/globals.hpp>

#include <cmath>
#include <cstdlib>
#include <exception>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <logger/logger.hpp>

namespace orvane {

std::string GLOBALS_MAIN_PROCESS_BINARY;
std::string GLOBALS_MAIN_PROCESS_PATH;

namespace globals {

// Built on first call, so a registration that runs during another file's static initialisation
// never finds the list unconstructed.
std::vector<global_value>& get_global_registry() {
  static std::vector<global_value> registry;
  return registry;
}

std::map<std::string, size_t>& get_global_registry_map() {
  static std::map<std::string, size_t> index;
  return index;
}

namespace {
const char* type_suffix(const double*) { return " (double)"; }
const char* type_suffix(const int64_t*) { return " (int64_t)"; }
const char* type_suffix(const std::string*) { return " (string)"; }
}  // namespace

template <typename T>
register_global<T>::register_global(std::string name, T* value, bool runtime_modifiable,
                                    std::function<bool(T)> check) {
  auto& registry = get_global_registry();
  // A later registration of the same name shadows the earlier one, whose
  // entry stays in the list.
  get_global_registry_map()[name] = registry.size();
  // The index is written before push_back, so registry.size() is exactly the position the new
  // entry takes.
  global_value entry;
  entry.name = name;
  value_and_value_check<T> vc;
  vc.value = value;
  vc.check = std::move(check);
  entry.value = std::move(vc);
  entry.runtime_modifiable = runtime_modifiable;
  registry.push_back(std::move(entry));
  // A null value pointer logs a default-constructed T instead of being dereferenced; type_suffix
  // is picked by overload on the pointer's type.
  LOG_STREAM(LOG_INFO) << (runtime_modifiable
                               ? "Registering runtime modifiable configuration variable "
                               : "Registering environment modifiable configuration variable ")
                       << name << " = " << (value ? *value : T()) << type_suffix(value)
                       << std::endl;
}

// The constructor is defined only here, so these three instantiations, matching the header's
// extern declarations, are the only types that can be registered and link.
template class register_global<double>;
template class register_global<int64_t>;
template class register_global<std::string>;

// ---- conversions ---------------------------------------------------------------------

namespace {
template <typename T>
bool check_and_store(value_and_value_check<T>& v, const T& converted) {
  // The check runs before the null test; a refused value leaves the variable as it was.
  if (v.check && !v.check(converted)) return false;
  if (v.value == nullptr) return false;
  *v.value = converted;
  return true;
}
}  // namespace

bool set_value_visitor::operator()(value_and_value_check<double>& v) const {
  switch (new_value.get_type()) {
    case flex_type_enum::INTEGER:
      // Integers beyond 2^53 lose precision here: 2^53 + 1 is stored as 2^53.
      return check_and_store(v, static_cast<double>(new_value.get<flex_int>()));
    case flex_type_enum::FLOAT:
      return check_and_store(v, new_value.get<flex_float>());
    default:
      return false;
  }
}

bool set_value_visitor::operator()(value_and_value_check<int64_t>& v) const {
  switch (new_value.get_type()) {
    case flex_type_enum::INTEGER:
      return check_and_store(v, static_cast<int64_t>(new_value.get<flex_int>()));
    case flex_type_enum::FLOAT: {
      // NaN and floats outside the int64 range are refused rather than
      // stored as an arbitrary number.
      const double d = new_value.get<flex_float>();
      constexpr double two63 = 9223372036854775808.0;
      // two63 is 2^63, so the accepted range is exactly that of int64_t; the cast then truncates
      // toward zero, 2.9 giving 2 and -2.9 giving -2.
      if (std::isnan(d) || d < -two63 || d >= two63) return false;
      return check_and_store(v, static_cast<int64_t>(d));
    }
    default:
      return false;
  }
}

bool set_value_visitor::operator()(value_and_value_check<std::string>& v) const {
  // Only strings are accepted; a number is not turned into text.
  if (new_value.get_type() != flex_type_enum::STRING) return false;
  return check_and_store(v, new_value.get<flex_string>());
}

flexible_type get_value_visitor::operator()(const value_and_value_check<double>& v) const {
  // An entry without storage reads as zero or the empty string.
  return flexible_type(v.value ? *v.value : 0.0);
}
flexible_type get_value_visitor::operator()(const value_and_value_check<int64_t>& v) const {
  return flexible_type(v.value ? *v.value : int64_t(0));
}
flexible_type get_value_visitor::operator()(const value_and_value_check<std::string>& v) const {
  return flexible_type(v.value ? *v.value : std::string());
}

// ---- registry operations ---------------------------------------------------------------

int set_global(std::string name, flexible_type value) {
  // The refusals are tested in order: unknown name, then not runtime modifiable, then conversion
  // or check.
  auto& index = get_global_registry_map();
  auto it = index.find(name);
  if (it == index.end()) {
    LOG_STREAM(LOG_INFO) << "Unable to change value of " << name << " to " << value
                         << ". No such configuration variable." << std::endl;
    return SET_GLOBAL_NO_SUCH_VARIABLE;
  }
  if (!get_global_registry()[it->second].runtime_modifiable) {
    LOG_STREAM(LOG_INFO) << "Unable to change value of " << name << " to " << value
                         << ". Variable is not runtime modifiable." << std::endl;
    return SET_GLOBAL_NOT_RUNTIME_MODIFIABLE;
  }
  if (set_global_impl(name, value)) return SET_GLOBAL_OK;
  LOG_STREAM(LOG_INFO) << "Unable to change value of " << name << " to " << value
                       << ". Invalid value." << std::endl;
  return SET_GLOBAL_INVALID_VALUE;
}

bool set_global_impl(std::string name, flexible_type value) {
  auto& index = get_global_registry_map();
  auto it = index.find(name);
  // Unlike set_global, this does not test runtime_modifiable.
  if (it == index.end()) return false;
  return boost::apply_visitor(set_value_visitor(std::move(value)),
                              get_global_registry()[it->second].value);
}

flexible_type get_global(std::string name) {
  auto& index = get_global_registry_map();
  auto it = index.find(name);
  // An unknown name gives UNDEFINED rather than an error.
  if (it == index.end()) return FLEX_UNDEFINED;
  return boost::apply_visitor(get_value_visitor(), get_global_registry()[it->second].value);
}

std::vector<std::pair<std::string, flexible_type>> list_globals(bool runtime_modifiable) {
  std::vector<std::pair<std::string, flexible_type>> out;
  // The whole list is walked, so a name registered twice appears twice, each with its own
  // variable's value.
  for (const global_value& g : get_global_registry()) {
    if (g.runtime_modifiable == runtime_modifiable) {
      out.emplace_back(g.name, boost::apply_visitor(get_value_visitor(), g.value));
    }
  }
  return out;
}

namespace {

// Applies the environment text to one entry; false when refused.
struct environment_visitor : public boost::static_visitor<bool> {
  explicit environment_visitor(const std::string& t) : text(t) {}

  bool operator()(value_and_value_check<double>& v) const {
    try {
      // std::stod reads a leading number and ignores the rest: "1.5x" gives 1.5; text with no
      // number, or one out of range, throws and is refused.
      return check_and_store(v, std::stod(text));
    } catch (...) {
      return false;
    }
  }
  bool operator()(value_and_value_check<int64_t>& v) const {
    try {
      // Base 10 and a leading prefix only: "12abc" gives 12 and "0x10" gives 0; values outside
      // long's range throw and are refused.
      return check_and_store(v, static_cast<int64_t>(std::stol(text, nullptr, 10)));
    } catch (...) {
      return false;
    }
  }
  // An error raised by a string check passes through.
  bool operator()(value_and_value_check<std::string>& v) const { return check_and_store(v, text); }

  // A reference is enough: the visitor lives only for one apply_visitor call, while the text
  // outlives it.
  const std::string& text;
};

}  // namespace

void initialize_globals_from_environment(std::string root_path) {
  // Every entry is visited, including those not runtime modifiable and shadowed ones; the
  // environment name is the registered name with its "ORVANE_" prefix.
  for (global_value& g : get_global_registry()) {
    const char* env = std::getenv(g.name.c_str());
    if (env == nullptr) continue;
    const std::string text(env);
    if (boost::apply_visitor(environment_visitor(text), g.value)) {
      LOG_STREAM(LOG_NOTICE) << "Setting configuration variable " << g.name << " to " << text
                             << std::endl;
    } else {
      LOG_STREAM(LOG_NOTICE) << "Cannot set configuration variable " << g.name << " to " << text
                             << std::endl;
    }
  }
  // A relative root_path is resolved against the current directory: "bin/tool" run from "/opt/app"
  // gives "/opt/app/bin/tool" and the directory "/opt/app/bin".
  const boost::filesystem::path binary = boost::filesystem::absolute(root_path);
  GLOBALS_MAIN_PROCESS_BINARY = binary.string();
  GLOBALS_MAIN_PROCESS_PATH = binary.parent_path().string();
}

}  // namespace globals

REGISTER_GLOBAL(std::string, GLOBALS_MAIN_PROCESS_BINARY, false);
REGISTER_GLOBAL(std::string, GLOBALS_MAIN_PROCESS_PATH, false);

}  // namespace orvane
