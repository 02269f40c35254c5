/*
 * Appends rows to a frame by field id. The constructor maps the registered field id of each of the
 * frame's columns to a position in columns, which holds a pointer to that column's value vector.
 * insert looks up every field of a row through that map before pushing one value onto each column.
 */
#include <gridel/dataframe/dataframe_inserter.hpp>

#include <logger/assertions.hpp>
#include <logger/logger.hpp>
#include <util/tostr.hpp>

namespace orvane {

dataframe_inserter::dataframe_inserter(dataframe_t& frame, const flexible_type_registry& registry)
    : frame(frame), registry(registry) {
  for (auto& entry : frame.values) {
    field_id_type fid = registry.get_field_id(entry.first);
    CHECK_NE(fid, (field_id_type)(-1));
    column_of_field[fid] = columns.size();
    columns.emplace_back(fid, &entry.second);
    // nrows takes the size of the last column in the frame's map order; with no columns it stays
    // 0.
    nrows = entry.second.size();
  }
}

void dataframe_inserter::insert(const std::vector<field_value>& row) {
  // Check the whole row first, so that a refused row leaves the frame as it was.
  std::vector<const flexible_type*> cells(columns.size(), nullptr);
  for (const field_value& field : row) {
    auto found = column_of_field.find(field.first);
    if (found == column_of_field.end()) {
      THROW_LOGGED(std::string("Field ") + tostr(field.first) + " (" +
                   registry.get_field_name(field.first) + ") is not a column of the dataframe");
    }
    if (cells[found->second] != nullptr) {
      THROW_LOGGED(std::string("Field ") + tostr(field.first) + " (" +
                   registry.get_field_name(field.first) + ") is given twice in one row");
    }
    cells[found->second] = &field.second;
  }
  for (size_t c = 0; c < columns.size(); ++c) {
    // A column with no value in the row gets FLEX_UNDEFINED, so every column grows by exactly one.
    columns[c].second->push_back(cells[c] ? *cells[c] : FLEX_UNDEFINED);
  }
  ++nrows;
}

}  // namespace orvane
