#ifndef ORV_FUZZ_CSV_TOKENIZER_FUZZ_BODY_HPP
#define ORV_FUZZ_CSV_TOKENIZER_FUZZ_BODY_HPP

// One fuzz input for the CSV line tokenizer, shared by the libFuzzer target
// and the corpus test of the ordinary build.
//
// Input: byte 0 picks the dialect, byte 1 the column count and the writer's
// quoting, the next (column count) bytes the column kinds, the rest is the
// line. Besides not crashing, the three entry points must agree on the
// fields, and the fields written back by csv_writer must read back the same.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <gridel/csv/csv_line_tokenizer.hpp>
#include <gridel/csv/csv_writer.hpp>

namespace orv_fuzz {

inline void csv_expect(bool condition) {
  if (!condition) std::abort();
}

inline orvane::csv_line_tokenizer& csv_tokenizer_for(uint8_t dialect) {
  static const char delimiters[] = {',', '\t', ' ', ';', '\n', '|', '#', '"'};
  // Building the value parser is costly; one tokenizer per dialect.
  static std::map<uint8_t, orvane::csv_line_tokenizer> made;
  auto found = made.find(dialect);
  if (found != made.end()) return found->second;
  orvane::csv_line_tokenizer t;
  t.delimiter = delimiters[dialect & 7];
  t.doubled_quote_is_literal = dialect & 8;
  t.literal_quotes = dialect & 16;
  t.skip_leading_spaces = !(dialect & 32);
  if (dialect & 64) t.missing_value_texts = {"NA", ""};
  t.init();
  return made.emplace(dialect, t).first->second;
}

inline void csv_tokenizer_one_input(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const uint8_t dialect = data[0] & 127;
  const bool empty_as_undefined = data[0] & 128;
  const size_t num_columns = 1 + (data[1] & 7);
  const bool quote_strings = data[1] & 8;
  if (size < 2 + num_columns) return;
  static const orvane::flex_type_enum kinds[] = {
      orvane::flex_type_enum::INTEGER, orvane::flex_type_enum::FLOAT,
      orvane::flex_type_enum::STRING,  orvane::flex_type_enum::VECTOR,
      orvane::flex_type_enum::LIST,    orvane::flex_type_enum::DICT,
      orvane::flex_type_enum::DATETIME};
  std::vector<orvane::flexible_type> row;
  for (size_t i = 0; i < num_columns; ++i) row.emplace_back(kinds[data[2 + i] % 7]);
  const char* line = reinterpret_cast<const char*>(data + 2 + num_columns);
  const size_t len = size - 2 - num_columns;

  orvane::csv_line_tokenizer& t = csv_tokenizer_for(dialect);
  std::vector<std::string> fields;
  csv_expect(t.tokenize_line(line, len, fields));

  size_t calls = 0;
  t.tokenize_line(line, len, [&calls](std::string& s, size_t n) {
    csv_expect(s.size() == n);
    ++calls;
    return true;
  });
  csv_expect(calls == fields.size());

  csv_expect(t.tokenize_line(line, len, row, empty_as_undefined) <= row.size());

  // Into string values, field for field as the string form gives them.
  std::vector<orvane::flexible_type> strings(fields.size(),
                                             orvane::flexible_type(orvane::flex_type_enum::STRING));
  csv_expect(t.tokenize_line(line, len, strings, empty_as_undefined) == fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    if (strings[i].get_type() == orvane::flex_type_enum::UNDEFINED) {
      csv_expect(fields[i] == "NA" || fields[i].empty());
    } else {
      csv_expect(strings[i].get<std::string>() == fields[i]);
    }
  }

  // Written back as strings, the fields read back unchanged.
  if (t.literal_quotes || t.delimiter == '\n' || t.delimiter == '#' || t.delimiter == '"') return;
  orvane::csv_writer w;
  w.delimiter = t.delimiter;
  w.doubled_quote_is_literal = t.doubled_quote_is_literal;
  w.quote_strings = quote_strings;
  std::vector<orvane::flexible_type> values(fields.begin(), fields.end());
  std::ostringstream out;
  w.write(out, values);
  std::string written = out.str();
  written.pop_back();  // the line feed
  std::vector<std::string> again;
  t.tokenize_line(written.data(), written.size(), again);
  csv_expect(again == fields);
}

}  // namespace orv_fuzz

#endif
