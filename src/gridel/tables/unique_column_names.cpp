/*
 * Produces column names in which no two are equal. first_free_column_name appends ".1", ".2", ...
 * to a candidate until a given predicate no longer reports it taken. make_unique_column_names
 * feeds it occurrence counts, so a renamed duplicate gives up its old name. settle_column_names
 * reserves every given name before renaming and also names empty entries.
 */
#include <gridel/tables/unique_column_names.hpp>

#include <map>
#include <set>

namespace orvane {

std::string first_free_column_name(const std::string& candidate,
                                   const std::function<bool(const std::string&)>& taken) {
  if (!taken(candidate)) return candidate;
  // The loop ends only once taken rejects an attempt; with a and a.1 taken, a yields a.2.
  for (size_t n = 1;; ++n) {
    std::string attempt = candidate + "." + std::to_string(n);
    if (!taken(attempt)) return attempt;
  }
}

std::vector<std::string> make_unique_column_names(std::vector<std::string> names) {
  // How often each name occurs among the current names.
  std::map<std::string, size_t> current;
  for (const std::string& name : names) ++current[name];
  auto taken = [&current](const std::string& name) {
    auto found = current.find(name);
    return found != current.end() && found->second != 0;
  };
  std::set<std::string> seen;
  for (std::string& name : names) {
    if (seen.count(name)) {
      const std::string candidate = first_free_column_name(name, taken);
      // Moving one count keeps taken exact. For a, a, a.1 the counts are a:2, a.1:1; the second a
      // becomes a.2, leaving a:1, a.2:1, a.1:1.
      --current[name];
      ++current[candidate];
      name = candidate;
    }
    seen.insert(name);
  }
  return names;
}

std::vector<std::string> settle_column_names(const std::vector<std::string>& names) {
  // Every given name is reserved up front, so that a generated name cannot
  // take one that a later column was given.
  std::set<std::string> taken;
  for (const std::string& name : names) {
    if (!name.empty()) taken.insert(name);
  }
  auto is_taken = [&taken](const std::string& name) { return taken.count(name) != 0; };
  std::set<std::string> placed;
  std::vector<std::string> settled;
  settled.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    // Only a name's first occurrence is kept as given; an empty name and every repeat fall through
    // to renaming.
    if (!name.empty() && placed.insert(name).second) {
      settled.push_back(name);
      continue;
    }
    // Positions count from 1, so an empty third name starts from X3.
    const std::string candidate = name.empty() ? "X" + std::to_string(i + 1) : name;
    settled.push_back(first_free_column_name(candidate, is_taken));
    taken.insert(settled.back());
  }
  return settled;
}

}  // namespace orvane
