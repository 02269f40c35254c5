/*
 * Imports CSV files into a table, running the parse in parallel. The file list comes from a URL,
 * keeping regular files only. The column count, names and types come from the first file's first
 * line that has fields, combined with the type hints, and that happens before the table is opened
 * for writing. A single parallel_csv_parser, sized by the files' total byte count, then handles
 * each file in turn. For each file, its own header is re-read with the same tokenizer so the field
 * counts can be compared, and its bad lines can optionally be gathered into a string column of
 * their own.
 */
#include <gridel/csv/csv_import.hpp>

#include <cctype>
#include <sstream>
#include <utility>

#include <fileio/fs_utils.hpp>
#include <fileio/general_fstream.hpp>
#include <fileio/listing_error.hpp>
#include <fileio/sanitize_url.hpp>
#include <fileio/temp_files.hpp>
#include <gridel/csv/csv_input.hpp>
#include <gridel/csv/csv_line_tokenizer.hpp>
#include <gridel/csv/csv_printable.hpp>
#include <gridel/tables/gridel.hpp>
#include <gridel/tables/gridel_constants.hpp>
#include <gridel/tables/gridel_index_file.hpp>
#include <gridel/csv/parallel_csv_parser.hpp>
#include <gridel/tables/unique_column_names.hpp>
#include <gridel/columns/vellis.hpp>
#include <ini/ini_entry_text.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>
#include <timer/timer.hpp>

namespace orvane {

namespace {

// Sizes equal to this value are left out of the total in total_size_of.
constexpr uint64_t UNKNOWN_SIZE = ~uint64_t(0);

// Only entries reported as regular files are kept, in the order get_glob_files gives them. It
// throws when none remain.
std::vector<std::string> regular_files(const std::string& url) {
  std::vector<std::string> files;
  for (const auto& entry : fileio::get_glob_files(url)) {
    if (entry.second != fileio::file_status::REGULAR_FILE) continue;
    LOG_STREAM(LOG_INFO) << "Adding CSV file " << sanitize_url(entry.first)
                         << " to list of files to parse" << std::endl;
    files.push_back(entry.first);
  }
  if (files.empty()) {
    // A store that refused the listing lists nothing too: its own error
    // says more than that nothing was found.
    const std::string cause = fileio::listing_error(url);
    if (!cause.empty()) {
      // The listing error is shown truncated by printable_text to SHOWN_LINE_BYTES.
      THROW_LOGGED_STRING("Cannot list " + sanitize_url(url) + ": " +
                          printable_text(cause.data(), cause.size(), SHOWN_LINE_BYTES));
    }
    THROW_LOGGED_STRING("No files corresponding to the specified path (" + sanitize_url(url) +
                        ").");
  }
  return files;
}

// White space at both ends goes, except the delimiter itself: a header that
// ends in its delimiter keeps the empty last field, as its data lines do.
void trim_except_delimiter(std::string& line, char delimiter) {
  // With a tab delimiter, "a\tb\t " loses only the final space, so the trailing tab and its empty
  // field survive.
  const auto trimmable = [delimiter](char c) {
    return c != delimiter && std::isspace(static_cast<unsigned char>(c)) != 0;
  };
  // The back is trimmed first, so begin can never pass end, and a line of only white space becomes
  // empty.
  size_t end = line.size();
  while (end > 0 && trimmable(line[end - 1])) --end;
  size_t begin = 0;
  while (begin < end && trimmable(line[begin])) ++begin;
  line = line.substr(begin, end - begin);
}

// The fields of the first line that has one (blank and comment lines are
// skipped); empty at the end of the input. The one routine behind the column
// count and every file's own header check, so the two always agree.
// Every line read here is bounded like the data lines, with their message.
// lines_read, when given, counts the lines read.
std::vector<std::string> read_header_fields(std::istream& in, csv_line_tokenizer& tokenizer,
                                            const std::string& shown_name,
                                            uint64_t* lines_read = nullptr) {
  const size_t max_line_size = static_cast<size_t>(GRIDEL_CSV_PARSER_MAX_LINE_SIZE);
  std::vector<std::string> fields;
  std::string line;
  bool overlong = false;
  try {
    // The loop continues until a line yields fields or the stream stops being good, so blank lines
    // before the header are passed over.
    while (fields.empty() && in.good()) {
      // A false result means the line is overlong. The loop stops, keeping the first bytes of the
      // line for the message.
      overlong = !eol_safe_getline(in, line, max_line_size);
      if (in.bad() || overlong) break;
      // The final empty read that sets eofbit is not counted. A last line with no line end sets no
      // flag, so it is counted.
      if (lines_read != nullptr && !in.eof()) ++*lines_read;
      trim_except_delimiter(line, tokenizer.delimiter);
      tokenizer.tokenize_line(line.data(), line.size(), fields);
    }
  } catch (const std::exception& e) {
    // Any exception thrown while reading is reported as an I/O failure that names the file.
    THROW_LOGGED_IO_FAILURE("Error reading " + shown_name + ": " + e.what());
  }
  if (in.bad()) THROW_LOGGED_IO_FAILURE("Error reading " + shown_name);
  if (overlong) THROW_LOGGED_STRING(overlong_line_message(line.data(), line.size(), max_line_size));
  return fields;
}

// A name the table index file cannot hold would fail only when the table is
// closed, after every row was written: refused before anything is.
void check_storable_names(const std::vector<std::string>& names, const std::string& shown_name) {
  // column_name_flaw gives an empty string for a storable name. The first name that is not
  // storable stops the import.
  for (const std::string& name : names) {
    const std::string flaw = column_name_flaw(name);
    if (flaw.empty()) continue;
    THROW_LOGGED_STRING("Cannot store the column name \"" +
                        printable_text(name.data(), name.size(), SHOWN_LINE_BYTES) +
                        "\" of " + shown_name + ": a column name " + flaw);
  }
}

// Header fields are settled as the table index would give them back, white
// space trimmed ("a, b" names b, also in a dialect that keeps leading
// spaces), before they are made unique: " a" and "a" become a and a.1, never
// two columns of one name.
std::vector<std::string> unique_header_names(std::vector<std::string> names) {
  LOG_STREAM(LOG_INFO) << "Function entry" << std::endl;
  // Each name is trimmed the way the table index file would trim it, before the duplicates are
  // renamed.
  for (std::string& name : names) name = ini::trimmed_entry_text(name);
  return make_unique_column_names(std::move(names));
}

// Kinds that have no CSV text: a column of one would fail every line.
bool readable_from_csv_text(flex_type_enum type) {
  return type != flex_type_enum::DATETIME && type != flex_type_enum::UNDEFINED &&
         type != flex_type_enum::IMAGE;
}

// Refuses, before any data line is read, the first column whose type no
// field text can give.
void check_column_types(const csv_info& info, const std::vector<flex_type_enum>& types) {
  for (size_t i = 0; i < types.size(); ++i) {
    if (readable_from_csv_text(types[i])) continue;
    THROW_LOGGED_STRING(std::string("Column type hint ") + flex_type_enum_to_name(types[i]) +
                        " for column " + info.column_names[i] +
                        " cannot be read from CSV text");
  }
}

std::vector<flex_type_enum> hinted_column_types(const csv_info& info,
                                                std::map<std::string, flex_type_enum> hints) {
  // Every column defaults to string when no hint applies.
  std::vector<flex_type_enum> types(info.ncols, flex_type_enum::STRING);
  // This key overrides every other hint, and any other keys are ignored.
  if (hints.count("__all_columns__") != 0) {
    types.assign(info.ncols, hints["__all_columns__"]);
    return types;
  }
  // Positional hints require exactly ncols keys, __X0__ through __X(ncols-1)__. For example, with
  // 3 columns, {__X0__, __X2__, foo} has the right size but lacks __X1__, so it throws "Bad column
  // type hints".
  if (hints.count("__X0__") != 0) {
    if (hints.size() != info.ncols) {
      THROW_LOGGED_STRING(std::string("column_type_hints has different size from actual number "
                                      "of columns: ") +
                          "column_type_hints.size()=" + std::to_string(hints.size()) +
                          ";number of columns=" + std::to_string(info.ncols) + "\n");
    }
    for (size_t i = 0; i < info.ncols; ++i) {
      const auto found = hints.find("__X" + std::to_string(i) + "__");
      if (found == hints.end()) THROW_LOGGED("Bad column type hints");
      types[i] = found->second;
    }
    return types;
  }
  // Matched name hints are erased from this by-value copy, so whatever is left over is only logged
  // and not treated as an error.
  for (size_t i = 0; i < info.ncols; ++i) {
    const auto found = hints.find(info.column_names[i]);
    if (found == hints.end()) continue;
    if (found->second == flex_type_enum::UNDEFINED) {
      THROW_LOGGED("Cannot specify a column type as undefined");
    }
    types[i] = found->second;
    hints.erase(found);
  }
  if (!hints.empty()) {
    std::ostringstream unused;
    unused << "These column type hints were not used:";
    for (const auto& hint : hints) unused << " " << hint.first;
    LOG_STREAM(LOG_PROGRESS) << unused.str() << std::endl;
  }
  return types;
}

std::vector<flex_type_enum> get_column_types(const csv_info& info,
                                             const std::map<std::string, flex_type_enum>& hints) {
  std::vector<flex_type_enum> types = hinted_column_types(info, hints);
  check_column_types(info, types);
  return types;
}

// The column layout comes from the first file only. The other files are checked only by their
// header's field count.
csv_info get_csv_info(const std::string& first_file, csv_line_tokenizer& tokenizer,
                      bool has_header, const std::map<std::string, flex_type_enum>& hints) {
  timer clock;
  const std::string shown = sanitize_url(first_file);
  general_ifstream in(first_file);
  if (!in.good()) THROW_LOGGED_STRING("Fail reading " + shown);
  skip_utf8_bom(in);
  const std::vector<std::string> fields = read_header_fields(in, tokenizer, shown);
  // A file whose lines all tokenize to nothing has no columns, so the import stops here.
  if (fields.empty()) THROW_LOGGED("First line is empty. Invalid CSV File?");

  csv_info info;
  info.ncols = fields.size();
  if (has_header) {
    info.column_names = unique_header_names(fields);
    check_storable_names(info.column_names, shown);
  } else {
    // Without a header, names are 1-based, so 3 columns give X1, X2 and X3. Positional hints are
    // 0-based, so __X0__ types X1.
    for (size_t i = 0; i < info.ncols; ++i) info.column_names.push_back("X" + std::to_string(i + 1));
  }
  info.column_types = get_column_types(info, hints);
  LOG_STREAM(LOG_INFO) << "Type Determination in " << clock.elapsed_seconds() << std::endl;
  LOG_STREAM(LOG_INFO) << "CSV num. columns: " << info.ncols << std::endl;
  return info;
}

// Each file is opened only to ask its size. Unknown sizes add nothing, so the parser receives the
// sum of the sizes that are known.
uint64_t total_size_of(const std::vector<std::string>& files) {
  uint64_t total = 0;
  for (const auto& file : files) {
    general_ifstream in(file);
    const uint64_t size = in.file_size();
    if (size != UNKNOWN_SIZE) total += size;
  }
  return total;
}

// Closing after a failure must not hide the failure itself.
template <typename Closable>
void close_quietly(Closable& target) {
  try {
    target.close();
  } catch (...) {
    LOG_STREAM(LOG_ERROR) << "Closing after a failed CSV import failed too" << std::endl;
  }
}

}  // namespace

// npos acts as no limit, since no line's size can exceed it. The stream is returned so the call
// can be tested in a loop condition.
std::istream& eol_safe_getline(std::istream& in, std::string& line) {
  eol_safe_getline(in, line, std::string::npos);
  return in;
}

// Passing true to the sentry keeps leading white space. If the stream is not good, it returns true
// with an empty line and changes no flags.
bool eol_safe_getline(std::istream& in, std::string& line, size_t max_length) {
  line.clear();
  const std::istream::sentry guard(in, true);
  if (!guard) return true;
  std::streambuf* buffer = in.rdbuf();
  for (;;) {
    const int c = buffer->sbumpc();
    switch (c) {
      case '\n':
        return true;
      case '\r':
        // A lone CR ends the line, and CR LF is consumed as a single line end.
        if (buffer->sgetc() == '\n') buffer->sbumpc();
        return true;
      case std::streambuf::traits_type::eof():
        // A last line with no line end comes back without any flag set, so the next call is the
        // one that sets eofbit.
        if (line.empty()) in.setstate(std::ios_base::eofbit);
        return true;
      default:
        line += static_cast<char>(c);
        // The size is checked after the byte is appended. With max_length 4, "abcdef" leaves
        // "abcde" in line, returns false, and leaves "f" unread.
        if (line.size() > max_length) return false;
    }
  }
}

csv_errors_map parse_csvs_to_gridel(const std::string& url, csv_line_tokenizer& tokenizer,
                                    bool has_header, bool skip_bad_lines, bool collect_bad_lines,
                                    std::map<std::string, flex_type_enum> column_type_hints,
                                    uint64_t row_limit, gridel& table, std::string index_path) {
  const std::vector<std::string> files = regular_files(url);
  // The tokenizer is shared between the header reads and the parser.
  const csv_info info = get_csv_info(files.front(), tokenizer, has_header, column_type_hints);

  // The parser tolerates failed lines when bad lines are either skipped or collected.
  parallel_csv_parser parser(tokenizer, info.column_types, row_limit,
                             skip_bad_lines || collect_bad_lines, collect_bad_lines,
                             total_size_of(files));
  // A table that is already open is written into as it stands. Otherwise it is opened with one
  // segment per temporary directory, and at least one.
  if (!table.is_opened_for_write()) {
    const size_t ntemp = num_temp_directories();
    table.open_for_write(info.column_names, info.column_types, index_path, ntemp == 0 ? 1 : ntemp,
                         true);
  }
  parser.start_timer();

  csv_errors_map errors_by_file;
  for (const std::string& file : files) {
    // A row_limit of 0 means no limit. Once the limit is reached, no further files are opened.
    if (row_limit != 0 && parser.get_lines_parsed() >= row_limit) break;
    const std::string shown = sanitize_url(file);
    LOG_STREAM(LOG_INFO) << "Loading gridel from " << shown << std::endl;
    general_ifstream in(file);
    if (!in.good()) THROW_LOGGED_STRING("Cannot open " + shown);
    skip_utf8_bom(in);
    uint64_t header_lines = 0;
    // header_lines counts the blank lines and the header itself. For example, two blank lines plus
    // a header give 3, so 4 is passed on as header_lines + 1.
    if (has_header) {
      const size_t nfields = read_header_fields(in, tokenizer, shown, &header_lines).size();
      // When collect_bad_lines is set, a file whose header does not match is still parsed.
      if (nfields != info.ncols && !collect_bad_lines) {
        LOG_STREAM(LOG_PROGRESS) << "Unexpected number of columns found in " << shown
                                 << ". Skipping this file." << std::endl;
        continue;
      }
    }
    // Each file gets its own errors column. It is opened only when bad lines are collected, and
    // otherwise is passed along unopened.
    auto errors = std::make_shared<vellis<flexible_type>>();
    if (collect_bad_lines) {
      errors->open_for_write(static_cast<uint64_t>(GRIDEL_DEFAULT_NUM_SEGMENTS));
      errors->set_type(flex_type_enum::STRING);
    }
    try {
      parser.parse(in, table, *errors, header_lines + 1);
    } catch (const std::string& message) {
      // A failure reported as a string closes the table, and the errors column if it was opened,
      // before the message is rethrown.
      close_quietly(table);
      if (collect_bad_lines) close_quietly(*errors);
      THROW_LOGGED_STRING(message);
    }
    if ((skip_bad_lines || collect_bad_lines) && parser.get_num_failures() != 0) {
      LOG_STREAM(LOG_PROGRESS) << parser.get_num_failures() << " lines failed to parse correctly"
                               << std::endl;
    }
    if (collect_bad_lines) {
      errors->close();
      // Only files with at least one bad line enter the map, keyed by their unsanitized name.
      if (errors->size() > 0) errors_by_file[file] = errors;
    }
    LOG_STREAM(LOG_PROGRESS) << "Finished parsing file " << shown << std::endl;
  }
  LOG_STREAM(LOG_PROGRESS) << "Parsing completed. Parsed " << parser.get_lines_parsed()
                           << " lines in " << parser.elapsed_seconds() << " secs." << std::endl;
  if (table.is_opened_for_write()) table.close();
  return errors_by_file;
}

// An empty index path makes the table be opened under temporary names.
csv_errors_map gridel::init_from_csvs(const std::string& path, csv_line_tokenizer& tokenizer,
                                      bool has_header, bool skip_bad_lines,
                                      bool collect_bad_lines,
                                      std::map<std::string, flex_type_enum> column_type_hints,
                                      uint64_t row_limit) {
  return parse_csvs_to_gridel(path, tokenizer, has_header, skip_bad_lines, collect_bad_lines,
                              std::move(column_type_hints), row_limit, *this, std::string());
}

}  // namespace orvane
