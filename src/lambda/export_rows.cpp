/*
 * Builds the pieces of each exported line: it reads the range line, masks credentials in the
 * command line, finds image values, turns a row's cells into a Python dict, and writes base64 text
 * into a std::string or a byte_buffer. row_encoder pickles a dict with the looked-up dumps. It
 * then base64-encodes the pickle in C++ when b64encode is the standard one, or calls the looked-up
 * b64encode otherwise. append_base64_of requires the slack room past both buffers' ends, which it
 * reserves itself.
 */
#include <lambda/export_rows.hpp>

#include <algorithm>
#include <cstring>

#include <boost/tokenizer.hpp>

#include <fileio/sanitize_url.hpp>
#include <lambda/base64_text.hpp>
#include <lambda/pickled_classes.hpp>
#include <lambda/pyflex.hpp>
#include <logger/assertions.hpp>

namespace orvane {
namespace lambda {

std::pair<uint64_t, uint64_t> parse_range_line(const std::string& line) {
  // char_separator drops empty pieces: "::5::10" is 5 and 10.
  boost::char_separator<char> sep(":");
  boost::tokenizer<boost::char_separator<char>> tok(line, sep);
  auto beg = tok.begin();
  CHECK_MESSAGE(beg != tok.end(), "Range format is wrong");
  // Widen with the sign first, then reinterpret: -1 becomes all ones.
  uint64_t first_row = static_cast<uint64_t>(static_cast<int64_t>(std::stoi(*beg)));
  ++beg;
  CHECK_MESSAGE(beg != tok.end(), "Range format is wrong");
  uint64_t end_row = static_cast<uint64_t>(static_cast<int64_t>(std::stoi(*beg)));
  // Pieces after the second are ignored, so "1:5:9" gives 1 and 5.
  return {first_row, end_row};
}

void hide_credentials_in_place(char* argument) {
  if (argument == nullptr) return;
  const size_t length = std::strlen(argument);
  const std::string original(argument, length);
  const std::string safe = hide_url_credentials(original);
  if (safe == original) return;
  // The argument keeps its length: a hidden part shown as "***" may be
  // longer than what it hides, and is then cut.
  const size_t kept = std::min(safe.size(), length);
  std::memcpy(argument, safe.data(), kept);
  // Example: a 20-character argument whose masked form has 14 characters keeps those 14 and has
  // its last 6 set to NUL, so the process list shows the shorter text.
  std::memset(argument + kept, 0, length - kept);
}

bool holds_image(const flexible_type& value) {
  switch (value.get_type()) {
    case flex_type_enum::IMAGE:
      return true;
    case flex_type_enum::LIST:
      // A list is searched element by element, and a dict through both its keys and its values.
      for (const auto& v : value.get<flex_list>())
        if (holds_image(v)) return true;
      return false;
    case flex_type_enum::DICT:
      for (const auto& kv : value.get<flex_dict>())
        if (holds_image(kv.first) || holds_image(kv.second)) return true;
      return false;
    default:
      return false;
  }
}

py_object row_cell_to_python(const flexible_type& cell) {
  // A date-time becomes its text form, a str up to its first NUL byte as a
  // string value would, without building one first.
  if (cell.get_type() == flex_type_enum::DATETIME)
    return py_str(flexible_type_impl::get_string_visitor()(cell.get<flex_date_time>()).c_str());
  return PyObject_FromFlex(cell);
}

void fail_naming_cell(const std::out_of_range& error, const row_place& place,
                      const std::string& column_name) {
  // The rethrown error is still an out_of_range, so handlers for that type keep catching it.
  throw std::out_of_range(std::string(error.what()) + " (" + place.table_file + ", column " +
                          column_name + ", row " + std::to_string(place.row) + ")");
}

py_object row_to_dict(const std::vector<std::string>& column_names,
                      const std::vector<flexible_type>& row) {
  CHECK_EQ(column_names.size(), row.size());
  // The CHECK above means every index the lambda is asked for lies inside the row.
  return row_to_dict_from(column_names, [&](size_t i) -> const flexible_type& { return row[i]; });
}

void append_base64(const char* data, size_t size, std::string& out) {
  const size_t start = out.size();
  // The string grows to the exact text length, and the text is written into it in place: 4 bytes
  // give (4+2)/3*4 = 8 characters.
  out.resize(start + base64_length(size));
  write_base64(data, size, &out[start]);
}

void append_base64(const char* data, size_t size, byte_buffer& out) {
  const size_t length = base64_length(size);
  write_base64(data, size, out.room(length));
  out.commit(length);
}

void append_base64_of(byte_buffer& data, byte_buffer& out) {
  // The wide rounds read these bytes past the pickle. They are zeroed but not committed, so the
  // pickle's size stays the same.
  std::memset(data.room(BASE64_SLACK), 0, BASE64_SLACK);
  const size_t length = base64_length(data.size());
  // The writer may overwrite up to BASE64_SLACK characters past the text. Only the text's length
  // is committed, so whatever lands in that tail stays outside the line.
  write_base64_with_slack(data.data(), data.size(), out.room(length + BASE64_SLACK));
  out.commit(length);
}

row_encoder::row_encoder()
    : dumps(import_module("cPickle").attr("dumps")),
      b64encode(import_module("base64").attr("b64encode")),
      builtin_dumps(is_builtin_dumps(dumps)),
      standard_b64encode(is_standard_b64encode(b64encode)) {}

template <typename Out>
void row_encoder::encode_into(const py_object& dict, Out& out) const {
  py_object pickle = dumps(dict, py_long(2));
  // With a replaced b64encode, its result replaces the pickle, so the bytes read below are already
  // the line's text.
  if (!standard_b64encode) pickle = b64encode(pickle);
  char* data = nullptr;
  Py_ssize_t len = 0;
  // A result that is not a str makes this call fail, and the interpreter's error is raised as a
  // python_error.
  if (PyString_AsStringAndSize(pickle.get(), &data, &len) < 0) throw python_error();
  if (standard_b64encode)
    append_base64(data, size_t(len), out);
  else
    out.append(data, size_t(len));
}

// One template serves both kinds of output, so the two encode overloads always write the same
// text.
void row_encoder::encode(const py_object& dict, std::string& out) const { encode_into(dict, out); }

void row_encoder::encode(const py_object& dict, byte_buffer& out) const { encode_into(dict, out); }

}  // namespace lambda
}  // namespace orvane
