#ifndef ORVANE_INI_BOOST_PROPERTY_TREE_UTILS_HPP
#define ORVANE_INI_BOOST_PROPERTY_TREE_UTILS_HPP

// Sequence and dictionary sections of ini files held as property trees.
// A sequence section stores element i under "<section>.<i>" with i written
// with at least four digits ("0000", "0001", ...); a dictionary section
// stores entry (k, v) under "<section>.<k>". Empty sections are not written.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

namespace orvane {
namespace ini {

// Sequences larger than this are refused before anything is allocated.
constexpr size_t max_sequence_count = size_t(1) << 24;

// Returns exactly expected_count elements (T = std::string or size_t).
// With expected_count 0 the section may be missing or empty, but holds no
// entry. Every key must be a whole decimal number (leading zeros allowed)
// below expected_count, and every position from 0 to expected_count - 1
// must be named exactly once; anything
// else is a damaged file, refused with a message (thrown as std::string)
// naming the section and, when `file` is given, the file: `file` is how the
// message names it, such as "frame index file /d/t.frame_idx", already
// sanitised.
template <typename T>
std::vector<T> read_sequence_section(const boost::property_tree::ptree& tree, std::string section,
                                     size_t expected_count,
                                     const std::string& file = std::string());

template <typename T>
void write_sequence_section(boost::property_tree::ptree& tree, const std::string& section,
                            const std::vector<T>& values);

// A missing section gives an empty map.
template <typename T>
std::map<std::string, T> read_dictionary_section(const boost::property_tree::ptree& tree,
                                                 std::string section);

template <typename T>
void write_dictionary_section(boost::property_tree::ptree& tree, const std::string& section,
                              const std::map<std::string, T>& values);

// The key of element i: i with at least four digits, zero-filled.
std::string sequence_key(size_t i);

}  // namespace ini
}  // namespace orvane

#endif
