#ifndef ORVANE_GRIDEL_UNIQUE_COLUMN_NAMES_HPP
#define ORVANE_GRIDEL_UNIQUE_COLUMN_NAMES_HPP

#include <functional>
#include <string>
#include <vector>

namespace orvane {

/**
 * The first of candidate, candidate + ".1", candidate + ".2", ... that
 * `taken` does not hold.
 */
std::string first_free_column_name(const std::string& candidate,
                                   const std::function<bool(const std::string&)>& taken);

/**
 * Makes the column names of a header unique, in order: a name seen before
 * becomes name + "." + k, k = 1, 2, ... the smallest for which the result
 * equals none of the names (later ones and those already changed included).
 * So a, a, a.1 becomes a, a.2, a.1.
 */
std::vector<std::string> make_unique_column_names(std::vector<std::string> names);

/**
 * The names of a new table whose columns are given `names`, one per column:
 * the first non-empty name of each text is kept; an empty name becomes "X" +
 * its position counted from 1, and a name given again its first free "." + n
 * form, where free means equal to no name given (later ones included) and to
 * no name settled before. So "", X1 becomes X1.1, X1, and a, a, a.1 becomes
 * a, a.2, a.1: no two columns ever share a name.
 */
std::vector<std::string> settle_column_names(const std::vector<std::string>& names);

}  // namespace orvane

#endif
