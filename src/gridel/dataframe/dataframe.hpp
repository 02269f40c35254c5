#ifndef ORVANE_GRIDEL_DATAFRAME_HPP
#define ORVANE_GRIDEL_DATAFRAME_HPP

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <flexible_type/flexible_type.hpp>

namespace orvane {

/**
 * A small in-memory table: named columns, each a vector of values with a
 * declared value type.
 *
 * The three fields always describe the same columns: every name in `names`
 * has one entry in `types` and one in `values`, and all value vectors have
 * the same length. The operations below keep that; code that edits the
 * fields directly must keep it too (the row iterator and the conversion to
 * a table refuse a frame that breaks it).
 *
 * Both maps iterate in byte-wise name order; `names` holds the column order.
 */
struct dataframe_t {
  std::vector<std::string> names;
  std::map<std::string, flex_type_enum> types;
  std::map<std::string, std::vector<flexible_type>> values;

  /// Rows: the length of the first column in name order (0 without columns).
  size_t nrows() const;
  size_t ncols() const { return names.size(); }
  bool contains(const std::string& name) const { return types.count(name) != 0; }
  /// Back to a frame without columns.
  void clear();

  /// Adds a column at the end of the column order, or replaces the values
  /// and type of the column of that name (keeping its position). Refuses a
  /// vector whose length differs from the other columns'.
  void set_column(const std::string& name, std::vector<flexible_type>&& column,
                  flex_type_enum type);
  void set_column(const std::string& name, const std::vector<flexible_type>& column,
                  flex_type_enum type);

  /// Removes the column; a name the frame does not hold is ignored.
  void remove_column(const std::string& name);

  /// Casts a column to integer, float or string (the dataframe's own cast
  /// rules, not the value type's soft assignment). The values are cast in
  /// parallel into a copy: a failing cast leaves the column as it was.
  void set_type(const std::string& name, flex_type_enum type);

  /// Writes every column, in name order, to standard error.
  void print() const;

  /// Replaces the frame by the contents of a delimited text file.
  /// With `use_header` the first non-blank line holds the column names;
  /// otherwise the columns are named X1, X2, ... and that line is data.
  void read_csv(const std::string& path, char delimiter = ',', bool use_header = true);

 private:
  void check_column_length(const std::string& name, size_t length) const;
};

}  // namespace orvane

#endif
