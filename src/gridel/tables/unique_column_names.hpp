#ifndef ORVANE_GRIDEL_UNIQUE_COLUMN_NAMES_HPP
#define ORVANE_GRIDEL_UNIQUE_COLUMN_NAMES_HPP

#include <string>
#include <vector>

namespace orvane {

/**
 * Makes the column names of a header unique, in order: a name seen before
 * becomes name + "." + k, k = 1, 2, ... the smallest for which the result
 * equals none of the names (later ones and those already changed included).
 * So a, a, a.1 becomes a, a.2, a.1.
 */
std::vector<std::string> make_unique_column_names(std::vector<std::string> names);

}  // namespace orvane

#endif
