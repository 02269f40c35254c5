/*
 * Implements the dataframe_t operations so that each edit of names, types and values changes all
 * three together. set_column checks the length before touching anything, so a refused column
 * leaves the frame as it was. set_type builds the cast values in a separate vector and swaps them
 * in at the end. print walks the columns in map (name) order, not in the order of `names`.
 */
#include <gridel/dataframe/dataframe.hpp>

#include <algorithm>
#include <iostream>
#include <utility>

#include <gridel/dataframe/dataframe_cast.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>
#include <parallel/lambda_omp.hpp>
#include <util/tostr.hpp>

namespace orvane {

size_t dataframe_t::nrows() const { return values.empty() ? 0 : values.begin()->second.size(); }

void dataframe_t::clear() {
  names.clear();
  types.clear();
  values.clear();
}

void dataframe_t::check_column_length(const std::string& name, size_t length) const {
  // Any other column tells the frame's row count; a frame whose only column
  // is being replaced may change it.
  for (const auto& entry : values) {
    // The column being replaced is skipped: a frame whose only column is "a" with 3 rows accepts a
    // new "a" of 5 values. With another column of 3 rows, a new "b" of 5 values throws.
    if (entry.first == name) continue;
    if (entry.second.size() != length) {
      THROW_LOGGED(std::string("Cannot set column ") + name + ": it has " + tostr(length) +
                   " values but the dataframe has " + tostr(entry.second.size()) + " rows.");
    }
    // Since all columns have equal length, checking the first column not named `name` is enough.
    return;
  }
}

void dataframe_t::set_column(const std::string& name, std::vector<flexible_type>&& column,
                             flex_type_enum type) {
  // The length check comes before any change, so a throw leaves the frame untouched.
  check_column_length(name, column.size());
  auto found = values.find(name);
  // Only a new name is appended to `names`; a replaced column keeps its position there.
  if (found == values.end()) {
    names.push_back(name);
    values.emplace(name, std::move(column));
  } else {
    found->second = std::move(column);
  }
  types[name] = type;
}

void dataframe_t::set_column(const std::string& name, const std::vector<flexible_type>& column,
                             flex_type_enum type) {
  // Copies the vector and forwards to the moving overload, so both overloads follow the same
  // rules.
  set_column(name, std::vector<flexible_type>(column), type);
}

void dataframe_t::remove_column(const std::string& name_given) {
  // A copy: the name given may be the very entry of `names` erased below.
  const std::string name = name_given;
  auto found = std::find(names.begin(), names.end(), name);
  if (found == names.end()) return;
  names.erase(found);
  types.erase(name);
  values.erase(name);
}

void dataframe_t::set_type(const std::string& name, flex_type_enum type) {
  auto type_entry = types.find(name);
  // `types` serves as the existence check; `values.at` below relies on the invariant that both
  // maps hold the same names.
  if (type_entry == types.end()) THROW_LOGGED(std::string("Column ") + name + " not found.");
  if (type != flex_type_enum::INTEGER && type != flex_type_enum::FLOAT &&
      type != flex_type_enum::STRING) {
    THROW_LOGGED(std::string("Set column type into ") + flex_type_enum_to_name(type) +
                 " is not supported");
  }
  std::vector<flexible_type>& column = values.at(name);
  std::vector<flexible_type> cast(column.size());
  // Each index is written by exactly one iteration, so the parallel writes do not overlap. The
  // column is only swapped after the loop finishes.
  parallel_for(0, column.size(), [&](size_t i) { cast[i] = dataframe_cast(column[i], type); });
  column.swap(cast);
  type_entry->second = type;
}

void dataframe_t::print() const {
  for (const auto& entry : values) {
    auto typeiter = types.find(entry.first);
    // Enforces the invariant that every column in `values` has a declared type.
    CHECK_TRUE(typeiter != types.end());
    std::cerr << "column: " << entry.first << "| type: " << flex_type_enum_to_name(typeiter->second)
              << "\n";
    for (const flexible_type& value : entry.second) {
      switch (value.get_type()) {
        case flex_type_enum::UNDEFINED:
          // An undefined value prints as an empty cell; the tab after it still marks its place.
          break;
        case flex_type_enum::INTEGER:
          std::cerr << tostr(value.get<flex_int>());
          break;
        case flex_type_enum::FLOAT:
          std::cerr << tostr(value.get<flex_float>());
          break;
        default:
          std::cerr << value.apply_visitor(flexible_type_impl::get_string_visitor());
          break;
      }
      std::cerr << "\t";
    }
    std::cerr << "\n";
  }
}

}  // namespace orvane
