// Conversions between tables and in-memory dataframes.

#include <gridel/tables/gridel.hpp>

#include <iterator>
#include <set>

#include <gridel/dataframe/dataframe.hpp>
#include <gridel/tables/gridel_constants.hpp>
#include <gridel/columns/vellis.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace orvane {

gridel::gridel(const dataframe_t& frame) {
  LOG_STREAM(LOG_DEBUG) << "Function entry" << std::endl;
  // Before any value is copied.
  for (const std::string& name : frame.names) check_storable_column_name(name);
  std::vector<column_ptr> new_columns;
  new_columns.reserve(frame.names.size());
  for (const std::string& name : frame.names) {
    const flex_type_enum type = frame.types.at(name);
    auto column = std::make_shared<vellis<flexible_type>>();
    column->open_for_write(static_cast<uint64_t>(GRIDEL_DEFAULT_NUM_SEGMENTS));
    column->set_type(type);
    new_columns.push_back(std::move(column));
  }
  // Each column is filled from the frame's vector of the same name and closed before the table
  // opens all the columns for reading.
  for (size_t j = 0; j < new_columns.size(); ++j) {
    const std::vector<flexible_type>& column_values = frame.values.at(frame.names[j]);
    orvane::copy(column_values.begin(), column_values.end(), *new_columns[j]);
    new_columns[j]->close();
  }
  open_for_read(new_columns, frame.names, true);
}

dataframe_t gridel::to_dataframe() const {
  LOG_STREAM(LOG_INFO) << "Function entry" << std::endl;
  dataframe_t frame;
  // A table with no columns gives an empty frame and skips the duplicate-name check.
  if (num_columns() == 0) return frame;
  // A frame holds one column per name: a repeated name would drop a column.
  std::set<std::string> seen;
  for (size_t i = 0; i < num_columns(); ++i) {
    if (!seen.insert(column_name(i)).second) {
      THROW_LOGGED(std::string("Cannot make a dataframe of a table with two columns named ") +
                   column_name(i));
    }
  }
  for (size_t i = 0; i < num_columns(); ++i) {
    std::vector<flexible_type> column_values;
    // size() rows are reserved for each column before copying, which spares the vector repeated
    // regrowth.
    column_values.reserve(size());
    orvane::copy(*select_column(i), std::back_inserter(column_values));
    // set_column stores the copied values under the column's name, with the type the table gives
    // that column.
    frame.set_column(column_name(i), std::move(column_values), column_type(i));
  }
  return frame;
}

}  // namespace orvane
