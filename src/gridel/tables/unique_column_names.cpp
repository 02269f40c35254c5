#include <gridel/tables/unique_column_names.hpp>

#include <map>
#include <set>

namespace orvane {

std::vector<std::string> make_unique_column_names(std::vector<std::string> names) {
  // How often each name occurs among the current names.
  std::map<std::string, size_t> current;
  for (const std::string& name : names) ++current[name];
  std::set<std::string> seen;
  for (std::string& name : names) {
    if (seen.count(name)) {
      std::string candidate;
      for (size_t k = 1;; ++k) {
        candidate = name + "." + std::to_string(k);
        auto found = current.find(candidate);
        if (found == current.end() || found->second == 0) break;
      }
      --current[name];
      ++current[candidate];
      name = candidate;
    }
    seen.insert(name);
  }
  return names;
}

}  // namespace orvane
