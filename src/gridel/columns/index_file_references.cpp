#include <gridel/columns/index_file_references.hpp>

#include <boost/algorithm/string/predicate.hpp>

#include <fileio/fs_utils.hpp>
#include <fileio/location.hpp>
#include <fileio/sanitize_url.hpp>
#include <gridel/columns/vellis_index_file.hpp>
#include <logger/assertions.hpp>

namespace orvane {

namespace {

using fileio::storage_kind;

// Host names and endpoints are compared without regard to letter case, as
// name resolution does.
bool same_host(const std::string& a, const std::string& b) {
  return boost::algorithm::iequals(a, b);
}

bool same_storage(const fileio::location& index, const fileio::location& file) {
  if (index.kind != file.kind) return false;
  switch (index.kind) {
    case storage_kind::local:
    case storage_kind::cache:
      return true;
    case storage_kind::s3:
      return same_host(index.endpoint, file.endpoint) && index.bucket == file.bucket;
    case storage_kind::hdfs:
    case storage_kind::web:
      return boost::algorithm::iequals(index.scheme, file.scheme) &&
             same_host(index.host, file.host) && index.port == file.port;
    case storage_kind::unparsed:
      return false;
  }
  return false;
}

}  // namespace

bool is_relative_stored_name(const std::string& name) {
  // A table's column files carry a ":N" column suffix, judged apart from
  // the file. Segment names carry none, and the rare one that ends in
  // ":<digits>" is judged by the text before it; that only chooses whether
  // the name is joined to the index's directory, and the storage check then
  // reads the joined name whole.
  const std::string file = parse_v2_segment_filename(name).first;
  if (file.empty()) return false;
  const fileio::location parsed = fileio::parse_location(file);
  // "file://" names keep their own meaning. A name the parse refuses only
  // because its first part holds ':' ("C:x.vidx", as a table saved under
  // such a name stores it) is a path beside the index too.
  if (fileio::is_plain_path(parsed)) return file[0] != '/';
  return parsed.kind == storage_kind::unparsed && parsed.colon_first_part;
}

std::string opened_file_name(const std::string& stored, stored_reference how) {
  switch (how) {
    case stored_reference::whole_file:
      return stored;
    case stored_reference::column_address:
      return parse_v2_segment_filename(stored).first;
    case stored_reference::group_segment:
      // Read back as the block manager reads a column's segment address;
      // the column number does not change the file part.
      return parse_v2_segment_filename(stored + ":0").first;
  }
  return stored;
}

bool may_open_from_index(const std::string& index_name, const std::string& opened) {
  return same_storage(fileio::parse_location(index_name), fileio::parse_location(opened));
}

void check_index_reference(const std::string& index_name, const std::string& referenced,
                           stored_reference how, const std::string& what,
                           const std::string& index_description) {
  if (may_open_from_index(index_name, opened_file_name(referenced, how))) return;
  THROW_LOGGED(what + " " + sanitize_url(referenced) + " named by " + index_description +
               " lies outside the storage of its index");
}

}  // namespace orvane
