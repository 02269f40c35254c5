#ifndef ORVANE_GRIDEL_DATAFRAME_INSERTER_HPP
#define ORVANE_GRIDEL_DATAFRAME_INSERTER_HPP

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include <flexible_type/flexible_type_registry.hpp>
#include <gridel/dataframe/dataframe.hpp>

namespace orvane {

/**
 * Appends rows to a frame whose column names are fields of a registry,
 * addressing the columns by field id:
 *
 *   dataframe_inserter ins(frame, registry);
 *   ins.insert({{registry.get_field_id("a"), 1}, {registry.get_field_id("b"), "x"}});
 *
 * Every column of the frame must be a registered field. Valid only while
 * no one else changes the frame.
 */
class dataframe_inserter {
 public:
  using field_id_type = flexible_type_registry::field_id_type;
  using field_value = std::pair<field_id_type, flexible_type>;

  dataframe_inserter(dataframe_t& frame, const flexible_type_registry& registry);

  /// Appends one row: each column takes the value given for its field id,
  /// columns not named in the row take the undefined value. A field id that
  /// is not a column of the frame, or given twice, refuses the whole row.
  void insert(const std::vector<field_value>& row);

  /// Rows the frame holds.
  size_t num_rows() const { return nrows; }

 private:
  dataframe_t& frame;
  const flexible_type_registry& registry;
  std::vector<std::pair<field_id_type, std::vector<flexible_type>*>> columns;
  std::map<field_id_type, size_t> column_of_field;
  size_t nrows = 0;
};

}  // namespace orvane

#endif
