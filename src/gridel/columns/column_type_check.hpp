#ifndef ORVANE_GRIDEL_COLUMN_TYPE_CHECK_HPP
#define ORVANE_GRIDEL_COLUMN_TYPE_CHECK_HPP

// Whether the values a column's files hold are of the kind its index names.
// The export picks how to turn a column's values into Python objects by that
// kind, so a stored kind that contradicts the values must end the read, not
// reach the conversion.

#include <flexible_type/flexible_type_base_types.hpp>
#include <gridel/columns/vellis_index_file.hpp>

namespace orvane {

/// The kind stored under __type__ in the column's metadata, UNDEFINED when
/// there is none. A kind number out of range is refused naming the index.
flex_type_enum indexed_column_kind(const index_file_information& column);

/// Whether values of kind `held` may stand in a column of kind `column`:
/// missing values fit every column, and a column of UNDEFINED kind (one
/// written without a kind) takes values of every kind.
inline bool kind_fits_column(flex_type_enum column, flex_type_enum held) {
  return held == column || held == flex_type_enum::UNDEFINED ||
         column == flex_type_enum::UNDEFINED;
}

/// Refuses a version-2 column whose group index lists another number of
/// columns than its segment file holds (`held`, from the file's footer): a
/// column entry repeated or dropped puts every later column's index beside
/// another column's blocks. Nothing is checked for a record that was not
/// read from a group index.
void check_group_column_count(const index_file_information& column, size_t held);

}  // namespace orvane

#endif
