#ifndef ORVANE_LAMBDA_EXPORT_ROWS_HPP
#define ORVANE_LAMBDA_EXPORT_ROWS_HPP

// Pieces of rowcaster's export road: the range line, the row dict, and the
// pickled base64 line written for every row.

#include <lambda/byte_buffer.hpp>
#include <lambda/py_object.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <flexible_type/flexible_type.hpp>

namespace orvane {
namespace lambda {

// "first:end": pieces cut at ':' with empty pieces dropped, the first two read
// as signed 32-bit decimals (std::stoi) and widened to unsigned 64-bit row
// numbers, so a negative end means "up to the last row". Fewer than two
// pieces fail the check with "Range format is wrong"; std::stoi's
// invalid_argument and out_of_range errors ("stoi") pass through.
std::pair<uint64_t, uint64_t> parse_range_line(const std::string& line);

// Rewrites a command-line argument in place so the process list no longer
// shows credentials it carries: the argument becomes its sanitised form,
// padded with NUL bytes. Arguments without credentials are left alone.
void hide_credentials_in_place(char* argument);

// Whether converting the value calls the image class: an image, or a list or
// dict holding one at any depth.
bool holds_image(const flexible_type& value);

// The Python dict of one row: column name -> cell, in column order, a later
// column with the same name replacing an earlier one. Date-time cells become
// their text form; every other cell goes through PyObject_FromFlex.
py_object row_to_dict(const std::vector<std::string>& column_names,
                      const std::vector<flexible_type>& row);

// Where a row lies in its table, for the error of a cell that cannot be
// converted.
struct row_place {
  std::string table_file;  // the table's index file, sanitised
  uint64_t row = 0;
};

// The same from cell_at(i), the cell of column i, so that a caller can hand
// out cells where they lie without copying the row first. With a place, a
// cell that has no Python value (a date-time without a text form) fails
// with its error's message followed by " (<table file>, column <name>, row
// <n>)", as the same kind of error.
template <typename CellAt>
py_object row_to_dict_from(const std::vector<std::string>& column_names, CellAt&& cell_at,
                           const row_place* place = nullptr);

// Raises `error` again with the cell's place added to its message.
[[noreturn]] void fail_naming_cell(const std::out_of_range& error, const row_place& place,
                                   const std::string& column_name);

// The Python value of one top-level cell of a row dict.
py_object row_cell_to_python(const flexible_type& cell);

// Appends the standard base64 text (RFC 4648 alphabet, "=" padding, no line
// breaks) of `size` bytes to `out`: the text base64.b64encode gives.
void append_base64(const char* data, size_t size, std::string& out);
void append_base64(const char* data, size_t size, byte_buffer& out);
// The same for the bytes of `data`, given zeroed room past its end (not
// added to it) so that the text is made in whole wide rounds.
void append_base64_of(byte_buffer& data, byte_buffer& out);

// Pickles row dicts with cPickle protocol 2 and base64-encodes the pickle.
// "cPickle" and "base64" are imported once, and "dumps" and "b64encode"
// looked up once. The standard b64encode is done here, in C++; another one
// is called.
class row_encoder {
 public:
  row_encoder();
  // Appends the base64 text of the dict's pickle to `out`.
  void encode(const py_object& dict, std::string& out) const;
  void encode(const py_object& dict, byte_buffer& out) const;

  // Whether dumps is cPickle's own and b64encode the standard one, so that
  // a pickle written without the interpreter gives the same line.
  bool uses_builtin_functions() const { return builtin_dumps && standard_b64encode; }

 private:
  template <typename Out>
  void encode_into(const py_object& dict, Out& out) const;

  py_object dumps;
  py_object b64encode;
  bool builtin_dumps;
  bool standard_b64encode;
};

template <typename CellAt>
py_object row_to_dict_from(const std::vector<std::string>& column_names, CellAt&& cell_at,
                           const row_place* place) {
  py_object dict = py_dict();
  for (size_t i = 0; i < column_names.size(); ++i) {
    // The cell is converted before its key, so a cell that cannot be
    // converted fails the row before its key is made.
    py_object value;
    try {
      value = row_cell_to_python(cell_at(i));
    } catch (const std::out_of_range& e) {
      if (place == nullptr) throw;
      fail_naming_cell(e, *place, column_names[i]);
    }
    py_object key = py_str(column_names[i].c_str());  // cut at a NUL, like a string value
    dict_set(dict, key, value);
  }
  return dict;
}

}  // namespace lambda
}  // namespace orvane

#endif
