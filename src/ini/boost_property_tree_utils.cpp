#include <ini/boost_property_tree_utils.hpp>

#include <cstdio>

#include <boost/property_tree/ptree.hpp>

#include <logger/assertions.hpp>

namespace orvane {
namespace ini {

using boost::property_tree::ptree;

std::string sequence_key(size_t i) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%04zu", i);
  return buf;
}

namespace {

template <typename T>
T element_value(const ptree& child);

template <>
std::string element_value<std::string>(const ptree& child) {
  return child.data();
}

template <>
size_t element_value<size_t>(const ptree& child) {
  return child.get_value<size_t>();
}

std::string element_text(const std::string& v) { return v; }
std::string element_text(size_t v) { return std::to_string(v); }

}  // namespace

template <typename T>
std::vector<T> read_sequence_section(const ptree& tree, std::string section, size_t expected_count) {
  if (expected_count == 0) return std::vector<T>();
  if (expected_count > max_sequence_count) {
    THROW_LOGGED("Invalid element count " + std::to_string(expected_count) + " for the " +
                 section + " section.");
  }
  const ptree& child = tree.get_child(section);
  std::vector<T> result(expected_count);
  for (const auto& entry : child) {
    const int id = std::stoi(entry.first);
    const size_t index = static_cast<size_t>(static_cast<int64_t>(id));
    if (index >= expected_count) {
      THROW_LOGGED("Invalid ID in " + section +
                   " section.Segment IDs are expected to be sequential.");
    }
    result[index] = element_value<T>(entry.second);
  }
  return result;
}

template <typename T>
void write_sequence_section(ptree& tree, const std::string& section, const std::vector<T>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    tree.put(section + "." + sequence_key(i), element_text(values[i]));
  }
}

template <typename T>
std::map<std::string, T> read_dictionary_section(const ptree& tree, std::string section) {
  std::map<std::string, T> result;
  auto found = tree.find(section);
  if (found == tree.not_found()) return result;
  for (const auto& entry : found->second) {
    result.emplace(entry.first, entry.second.template get_value<T>());
  }
  return result;
}

template <typename T>
void write_dictionary_section(ptree& tree, const std::string& section,
                              const std::map<std::string, T>& values) {
  for (const auto& entry : values) tree.put(section + "." + entry.first, entry.second);
}

template std::vector<std::string> read_sequence_section<std::string>(const ptree&, std::string, size_t);
template std::vector<size_t> read_sequence_section<size_t>(const ptree&, std::string, size_t);
template void write_sequence_section<std::string>(ptree&, const std::string&,
                                                  const std::vector<std::string>&);
template void write_sequence_section<size_t>(ptree&, const std::string&, const std::vector<size_t>&);
template std::map<std::string, std::string> read_dictionary_section<std::string>(const ptree&,
                                                                                 std::string);
template void write_dictionary_section<std::string>(ptree&, const std::string&,
                                                    const std::map<std::string, std::string>&);

}  // namespace ini
}  // namespace orvane
