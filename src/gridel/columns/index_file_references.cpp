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
  const std::string file = parse_v2_segment_filename(name).first;
  if (file.empty()) return false;
  const fileio::location parsed = fileio::parse_location(file);
  // "file://" names keep their own meaning. A name the parse refuses only
  // because its first part holds ':' ("C:x.vidx", as a table saved under
  // such a name stores it) is a path beside the index too.
  if (fileio::is_plain_path(parsed)) return file[0] != '/';
  return parsed.kind == storage_kind::unparsed && parsed.colon_first_part;
}

bool may_open_from_index(const std::string& index_name, const std::string& referenced) {
  const std::string file = parse_v2_segment_filename(referenced).first;
  return same_storage(fileio::parse_location(index_name), fileio::parse_location(file));
}

void check_index_reference(const std::string& index_name, const std::string& referenced,
                           const std::string& what, const std::string& index_description) {
  if (may_open_from_index(index_name, referenced)) return;
  THROW_LOGGED(what + " " + sanitize_url(referenced) + " named by " + index_description +
               " lies outside the storage of its index");
}

}  // namespace orvane
