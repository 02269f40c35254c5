/*
 * Builds the test tables the header declares. The layout functions only fill names, types and rows
 * in memory. write_table passes a layout to the library's table writer, splits its rows over the
 * segments, and may rewrite the index record through edit_index before it opens the table again.
 * write_table_archive places that table as the one member of a directory archive, and
 * fresh_directory gives each test an empty directory of its own to write into.
 */
#include "common/table_fixtures.hpp"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <serialization/dir_archive.hpp>

namespace table_fixtures {

using orvane::flex_type_enum;
using orvane::flexible_type;

namespace {

flexible_type date_time(int64_t seconds, int32_t half_hours) {
  return flexible_type(orvane::flex_date_time(seconds, half_hours));
}

}  // namespace

flexible_type every_kind_value(size_t row, size_t column) {
  const int64_t r = static_cast<int64_t>(row);
  switch (column) {
    case 0:  // integer, with a missing value now and then
      // Rows 4, 9, 14, … are missing; every other row gives r * 7 - 3, so row 0 holds -3 and row 1
      // holds 4.
      if (row % 5 == 4) return orvane::FLEX_UNDEFINED;
      return flexible_type(r * 7 - 3);
    case 1:
      return flexible_type(r * 0.5 + 0.25);
    case 2:
      // The length 8 is passed explicitly so that the NUL in the middle is kept: rows 0, 3, 6, …
      // hold the full 8 bytes.
      if (row % 3 == 0) return flexible_type(std::string("nul\0byte", 8));
      return flexible_type("s" + std::to_string(row));
    case 3:
      return flexible_type(orvane::flex_vec{double(r), r + 0.5});
    case 4: {
      orvane::flex_list inner{date_time(r * 60, 2), orvane::FLEX_UNDEFINED};
      return flexible_type(orvane::flex_list{flexible_type(r), flexible_type("x"),
                                             flexible_type(inner)});
    }
    case 5: {
      orvane::flex_dict nested{{flexible_type("d"), flexible_type(orvane::flex_vec{1.5})}};
      return flexible_type(orvane::flex_dict{{flexible_type("k"), flexible_type(r)},
                                             {flexible_type("nested"), flexible_type(nested)}});
    }
    case 6:
      // The second field cycles -1, 0, 1, 2 as the row goes 0, 1, 2, 3.
      return date_time(1400000000 + r * 3600, static_cast<int32_t>(row % 4) - 1);
    case 7: {
      // Four pixel bytes that start at the row number; char(row) wraps for rows past the char
      // range.
      const char bytes[4] = {char(row), char(row + 1), char(row + 2), char(row + 3)};
      return flexible_type(orvane::image_type(bytes, 2, 2, 1, 4, 0, 2));
    }
    // Column 8, the "none" column, and any column past it read as undefined.
    default:
      return orvane::FLEX_UNDEFINED;
  }
}

table_layout every_kind_table(size_t num_rows, size_t num_segments) {
  table_layout layout;
  layout.names = {"int", "float", "str", "vec", "list", "dict", "datetime", "image", "none"};
  layout.types = {flex_type_enum::INTEGER,  flex_type_enum::FLOAT, flex_type_enum::STRING,
                flex_type_enum::VECTOR,   flex_type_enum::LIST,  flex_type_enum::DICT,
                flex_type_enum::DATETIME, flex_type_enum::IMAGE, flex_type_enum::UNDEFINED};
  layout.num_segments = num_segments;
  for (size_t r = 0; r < num_rows; ++r) {
    std::vector<flexible_type> row;
    for (size_t c = 0; c < layout.names.size(); ++c) row.push_back(every_kind_value(r, c));
    layout.rows.push_back(row);
  }
  return layout;
}

table_layout integer_table(size_t num_rows, size_t num_columns, size_t num_segments) {
  table_layout layout;
  for (size_t c = 0; c < num_columns; ++c) {
    layout.names.push_back("c" + std::to_string(c));
    layout.types.push_back(flex_type_enum::INTEGER);
  }
  layout.num_segments = num_segments;
  for (size_t r = 0; r < num_rows; ++r) {
    std::vector<flexible_type> row;
    for (size_t c = 0; c < num_columns; ++c) row.emplace_back(int64_t(r * 1000 + c));
    layout.rows.push_back(row);
  }
  return layout;
}

table_layout duplicate_names_table(size_t num_rows) {
  table_layout layout = integer_table(num_rows, 2);
  layout.edit_index = [](orvane::gridel_index_file_information& info) {
    info.column_names = {"x", "x"};
  };
  return layout;
}

table_layout no_columns_table(size_t num_rows) {
  table_layout layout;
  layout.edit_index = [num_rows](orvane::gridel_index_file_information& info) {
    info.nrows = num_rows;
  };
  return layout;
}

orvane::gridel write_table(const std::string& index_path, const table_layout& layout) {
  // A layout with zero segments is written as one segment.
  const size_t num_segments = layout.num_segments == 0 ? 1 : layout.num_segments;
  {
    // Scoped so the writing table object is destroyed before the table is opened again from
    // index_path.
    orvane::gridel table;
    table.open_for_write(layout.names, layout.types, index_path, num_segments, true);
    std::vector<orvane::gridel::iterator> outputs;
    for (size_t s = 0; s < num_segments; ++s) outputs.push_back(table.get_output_iterator(s));
    const size_t n = layout.rows.size();
    for (size_t s = 0; s < num_segments; ++s) {
      // Segment s gets rows from s * n / num_segments up to (s + 1) * n / num_segments: with n =
      // 10 and 3 segments that is 0–2, 3–5 and 6–9.
      for (size_t r = s * n / num_segments; r < (s + 1) * n / num_segments; ++r) {
        // Assigning a row through segment s's output iterator appends it to that segment.
        outputs[s] = layout.rows[r];
      }
    }
    // The output iterators are dropped before close(), and the index record is read only after
    // close().
    outputs.clear();
    table.close();
    if (layout.edit_index) {
      orvane::gridel_index_file_information info = table.get_index_info();
      layout.edit_index(info);
      // The edited record replaces the index file on disk, so later readers of index_path see the
      // edit.
      orvane::write_gridel_index_file(index_path, info);
      // Opened from the edited record: a table in memory may hold names
      // that repeat, which its index file read back may not.
      info.file_name = index_path;
      orvane::gridel edited;
      edited.open_for_read(info);
      return edited;
    }
  }
  // Without edit_index, the table is read back from the index file just written.
  return orvane::gridel(index_path);
}

std::string write_table_archive(const std::string& directory, const table_layout& layout) {
  orvane::dir_archive archive;
  archive.open_directory_for_write(directory, false);
  archive.set_metadata("contents", "gridel");
  // The member's table index is named from the archive's next write prefix plus ".frame_idx".
  const std::string index_path = archive.get_next_write_prefix() + ".frame_idx";
  write_table(index_path, layout);
  archive.close();
  return index_path;
}

std::string fresh_directory(const std::string& tag) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // "Suite.test" while a test runs, "fixture" outside any test.
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "fixture";
  for (char& c : name) {
    // Parameterized test names contain '/', which would otherwise make nested directories.
    if (c == '/') c = '_';
  }
  boost::filesystem::path dir = boost::filesystem::current_path() / (name + tag);
  // Removing first means a rerun of the same test starts from an empty directory.
  boost::filesystem::remove_all(dir);
  boost::filesystem::create_directories(dir);
  return dir.string();
}

}  // namespace table_fixtures
