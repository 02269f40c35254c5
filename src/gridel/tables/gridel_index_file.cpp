#include <gridel/tables/gridel_index_file.hpp>

#include <cstdint>
#include <set>
#include <sstream>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <fileio/general_fstream.hpp>
#include <fileio/index_text.hpp>
#include <fileio/location_join.hpp>
#include <fileio/sanitize_url.hpp>
#include <gridel/columns/vellis_index_file.hpp>
#include <ini/boost_property_tree_utils.hpp>
#include <ini/ini_entry_text.hpp>
#include <ini/whole_number.hpp>
#include <logger/assertions.hpp>
#include <logger/logger.hpp>

namespace orvane {

namespace {

// A column file read beside the index is a column reference "<file>:<N>":
// the file is joined to the directory, and the column number stays at the
// end of the whole name, where parse_v2_segment_filename finds it
// ("m_1f.vidx:0" beside "http://h/t?k=v" is "http://h/t/m_1f.vidx?k=v:0").
std::string resolve_column_reference(const std::string& directory, const std::string& reference) {
  const size_t colon = reference.rfind(':');
  const bool numbered = colon != std::string::npos &&
                        parse_v2_segment_filename("f" + reference.substr(colon)).first == "f";
  if (!numbered || fileio::split_at_path_end(directory).rest.empty()) {
    return resolve_against_directory(directory, reference);
  }
  return resolve_against_directory(directory, reference.substr(0, colon)) +
         reference.substr(colon);
}

// The writer refuses a carriage return anywhere too, not only where the
// reader would trim it, so no tool that ends lines there sees a torn entry.
constexpr const char* FRAME_INDEX_LINE_BREAKS = "\r\n";

bool has_line_break(const std::string& s) {
  return s.find_first_of(FRAME_INDEX_LINE_BREAKS) != std::string::npos;
}

// What the ini reader would not give back unchanged, refused before the
// output is opened so that an existing index file is never truncated.
void check_writable(const gridel_index_file_information& info) {
  auto refuse_line_break = [](const std::string& where) {
    THROW_LOGGED(std::string("Cannot write a line break into the frame index file entry ") +
                 where);
  };
  for (const auto& kv : info.metadata) {
    const std::string& key = kv.first;
    if (has_line_break(key)) refuse_line_break("metadata key");
    if (key.empty() || key.find('=') != std::string::npos || key[0] == '[' || key[0] == '#' ||
        key[0] == ';') {
      THROW_LOGGED(std::string("Invalid metadata key for a frame index file: \"") + key + "\"");
    }
    if (has_line_break(kv.second)) refuse_line_break("metadata." + key);
  }
  for (size_t i = 0; i < info.column_names.size(); ++i) {
    if (has_line_break(info.column_names[i])) {
      refuse_line_break("column_names." + std::to_string(i));
    }
  }
  for (size_t i = 0; i < info.column_files.size(); ++i) {
    if (has_line_break(info.column_files[i])) {
      refuse_line_break("column_files." + std::to_string(i));
    }
  }
}

// Columns are looked up by name: an empty name, or one that two columns
// share, would hide a column.
void check_column_names(const std::vector<std::string>& names, const std::string& file) {
  std::set<std::string> seen;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) {
      THROW_LOGGED("Column " + std::to_string(i) + " has an empty name in " + file);
    }
    if (!seen.insert(names[i]).second) {
      THROW_LOGGED("Column name \"" + ini::shown_entry_text(names[i]) + "\" appears twice in " +
                   file);
    }
  }
}

}  // namespace

std::string column_name_flaw(const std::string& name) {
  return ini::value_text_flaw(name, FRAME_INDEX_LINE_BREAKS);
}

void check_storable_column_name(const std::string& name) {
  const std::string flaw = column_name_flaw(name);
  if (!flaw.empty()) {
    THROW_LOGGED("Column name '" + ini::shown_entry_text(name) + "' " + flaw);
  }
}

void check_storable_metadata(const std::string& key, const std::string& value) {
  const std::string problem = ini::metadata_entry_problem(key, value, FRAME_INDEX_LINE_BREAKS);
  if (!problem.empty()) THROW_LOGGED(problem);
}

gridel_index_file_information read_gridel_index_file(std::string index_path) {
  gridel_index_file_information ret;
  const std::string shown = sanitize_url(index_path);

  const std::string text = fileio::read_index_text(index_path);

  boost::property_tree::ptree data;
  try {
    std::istringstream in(text);
    boost::property_tree::ini_parser::read_ini(in, data);
  } catch (boost::property_tree::ini_parser_error&) {
    THROW_LOGGED(std::string("Unable to parse frame index file ") + shown);
  }

  const std::string parse_error = std::string("Unable to parse gridel index file ") + shown;
  try {
    int64_t version = 0;
    if (!ini::parse_whole_number(data.get<std::string>("gridel.version"), INT32_MIN, INT32_MAX,
                                 version) ||
        !ini::parse_whole_number(data.get<std::string>("gridel.num_columns"), UINT64_MAX,
                                 ret.ncolumns) ||
        !ini::parse_whole_number(data.get<std::string>("gridel.nrows"), UINT64_MAX, ret.nrows)) {
      throw std::invalid_argument("number");
    }
    ret.version = static_cast<uint64_t>(version);
    ret.nsegments = uint64_t(-1);
    // Every column takes at least a byte of the file in any table that can
    // be opened; a larger count is a damaged file, not an allocation to try.
    if (ret.ncolumns > text.size()) throw std::invalid_argument("num_columns");
    const std::string file = "frame index file " + shown;
    ret.column_names =
        ini::read_sequence_section<std::string>(data, "column_names", ret.ncolumns, file);
    ret.column_files =
        ini::read_sequence_section<std::string>(data, "column_files", ret.ncolumns, file);
  } catch (std::string& error) {
    LOG_STREAM(LOG_ERROR) << error << std::endl;
    throw;
  } catch (...) {
    THROW_LOGGED(parse_error);
  }

  check_column_names(ret.column_names, "frame index file " + shown);
  ret.metadata = ini::read_dictionary_section<std::string>(data, "metadata");

  const std::string directory = index_directory_of(index_path);
  for (auto& file : ret.column_files) {
    file = resolve_column_reference(directory, file);
  }
  ret.file_name = index_path;
  return ret;
}

void write_gridel_index_file(std::string index_path, const gridel_index_file_information& info) {
  if (info.ncolumns != info.column_names.size() || info.ncolumns != info.column_files.size()) {
    THROW_LOGGED(std::string("Malformed index_file_information. ncolumns mismatch"));
  }
  check_writable(info);

  const std::string directory = index_directory_of(index_path);
  boost::property_tree::ptree data;
  data.put("gridel.version", info.version);
  data.put("gridel.num_segments", info.nsegments);
  data.put("gridel.num_columns", info.ncolumns);
  data.put("gridel.nrows", info.nrows);
  ini::write_dictionary_section(data, "metadata", info.metadata);
  ini::write_sequence_section(data, "column_names", info.column_names);
  std::vector<std::string> stored_files;
  stored_files.reserve(info.column_files.size());
  for (const auto& file : info.column_files) {
    stored_files.push_back(relative_to_directory(directory, file));
  }
  ini::write_sequence_section(data, "column_files", stored_files);

  // Render first: a tree the ini writer refuses never truncates the file.
  std::ostringstream rendered;
  boost::property_tree::ini_parser::write_ini(rendered, data);
  const std::string text = rendered.str();

  general_ofstream fout(index_path);
  fout.write(text.data(), static_cast<std::streamsize>(text.size()));
  finish_index_write(fout);
}

}  // namespace orvane
