// Readers handed out by a table, and its diagnostic dump.
#include <gridel/tables/gridel.hpp>

#include <iostream>
#include <sstream>

#include <gridel/tables/gridel_reader.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace orvane {

// With no segment count, the reader takes the first column's own segmentation, as chosen in
// gridel_reader::init.
std::unique_ptr<gridel_reader> gridel::get_reader() const {
  return get_reader(size_t(-1));
}

// Only an inited table that is not open for writing can hand out a reader.
std::unique_ptr<gridel_reader> gridel::get_reader(size_t num_segments) const {
  LOG_STREAM(LOG_DEBUG) << "Function entry" << std::endl;
  CHECK_MESSAGE(inited, "Invalid Gridel");
  CHECK_MESSAGE(!writing, "Gridel not opened for reading");
  auto reader = std::make_unique<gridel_reader>();
  reader->init(*this, num_segments);
  return reader;
}

std::unique_ptr<gridel_reader> gridel::get_reader(const std::vector<size_t>& segment_lengths) const {
  LOG_STREAM(LOG_DEBUG) << "Function entry" << std::endl;
  CHECK_MESSAGE(inited, "Invalid Gridel");
  CHECK_MESSAGE(!writing, "Gridel not opened for reading");
  auto reader = std::make_unique<gridel_reader>();
  reader->init(*this, segment_lengths);
  return reader;
}

// Prints the column names, the types, the row count and every row to standard error.
void gridel::debug_print() const {
  CHECK_MESSAGE(inited, "Invalid Gridel");
  CHECK_MESSAGE(!writing, "Gridel not opened for reading");
  std::ostringstream text;
  text << "column_names:\n";
  for (const auto& name : column_names()) text << name << "\t";
  text << "\n";
  text << "column_types:\n";
  for (size_t i = 0; i < num_columns(); ++i) text << flex_type_enum_to_name(column_type(i)) << "\t";
  text << "\n";
  text << "num_rows:" << size() << "\ndata:\n";
  std::vector<std::vector<flexible_type>> rows;
  // Reads the whole table into memory in one call, through a reader made just for this.
  get_reader()->read_rows(0, size(), rows);
  for (const auto& row : rows) {
    for (const auto& value : row) {
      // Undefined values print as empty cells, so each row still has one tab per column.
      if (value.get_type() != flex_type_enum::UNDEFINED) text << value;
      text << "\t";
    }
    text << "\n";
  }
  std::cerr << text.str() << std::endl;
}

}  // namespace orvane
