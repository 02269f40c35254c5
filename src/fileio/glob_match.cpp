#include <fileio/glob_match.hpp>

namespace orvane {
namespace fileio {

// Greedy matching with one resume point, the last '*' seen. When a later
// piece of the pattern fails, only that last star takes one more character:
// every earlier star already matched as little as it could while the part of
// the pattern between the stars still matched, and giving it more would
// never help the rest. So the name is scanned once per resume at most.
bool glob_match(const std::string& name, const std::string& pattern) {
  constexpr size_t none = std::string::npos;
  size_t n = 0;
  size_t p = 0;
  size_t star = none;  // position of the last '*' in the pattern
  size_t resume = 0;   // name position that star currently stops before
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != none) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace fileio
}  // namespace orvane
