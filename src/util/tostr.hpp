#ifndef ORVANE_UTIL_TOSTR_HPP
#define ORVANE_UTIL_TOSTR_HPP

#include <sstream>
#include <string>

namespace orvane {

// The text a default-formatted string stream writes for x (six significant
// digits for doubles, "inf" and "nan" as the stream writes them).
template <typename T>
std::string tostr(const T& x) {
  std::stringstream strm;
  strm << x;
  return strm.str();
}

}  // namespace orvane

#endif
