#ifndef ORVANE_FILEIO_LOCATION_HPP
#define ORVANE_FILEIO_LOCATION_HPP

// A file name parsed once: which storage holds it, its credentials, host,
// port, bucket, path and query, and the form in which it may be shown. The
// shown form is built only from parts the parse proves to be no credential,
// and the storage that opens the name is chosen from the same parse, so what
// is shown and what is opened cannot disagree.

#include <string>

namespace orvane {
namespace fileio {

// Schemes are read in any letter case: "HTTPS://", "Cache://" and "S3://"
// are the kinds of "https://", "cache://" and "s3://".
enum class storage_kind {
  local,     // a plain path, or "file://" ("file://localhost") and an absolute path
  cache,     // "cache://": an in-memory file
  s3,        // a well-formed "s3://" name with its credentials
  hdfs,      // "hdfs://" with a valid host and a numeric (or empty) port
  web,       // any other "scheme://" name of a valid host: read-only input
  unparsed,  // a scheme-like prefix ("word:") that does not parse strictly,
             // or a name that holds a scheme mark ("://", "https//") further on
};

struct location {
  storage_kind kind = storage_kind::local;
  std::string name;    // as given
  std::string scheme;    // as written ("s3", "HTTPS"); empty for a plain path
  std::string protocol;  // the scheme in lower case, as every decision reads it
  // Credentials: the user information of a web or HDFS name, or the key id
  // and secret of an "s3://" name.
  std::string user;
  std::string password;
  bool has_user_info = false;  // a web or HDFS authority held an '@'
  // The name begins with a word and a ':' followed by neither '/' nor '\'
  // ("run:2024/table", "C:table"): no URL's form, so it may be meant as a
  // local path whose first part holds ':'.
  bool colon_first_part = false;
  // Web and HDFS names; for HDFS as the connection takes them (an authority
  // that is no host, as in "hdfs://a/b", is part of the path).
  std::string host;
  std::string port;
  // "s3://" names: the endpoint host written in the name (may be empty) and
  // the bucket.
  std::string endpoint;
  std::string bucket;
  // Local: the local path. Cache: the whole name with its scheme in lower
  // case (the key of the in-memory file). S3: the object name. HDFS: the path
  // on the connection. Web: the path part of the URL.
  std::string path;
  std::string query;  // web: without the '?'
  // Web: the offset in `name` where the path ends and its query or fragment
  // begins; npos when the path runs to the end of the name, as it does for
  // every other kind ('?' and '#' are ordinary there).
  size_t path_end = std::string::npos;
  // What messages and logs may show; control characters are not escaped
  // here (sanitize_url does that).
  std::string shown;
};

// Parses any name; never fails (a name it cannot read is `unparsed`).
location parse_location(const std::string& name);

// The text behind an object-store name's credentials (the bucket and the
// object name, or the object name alone) as the name's shown form shows it.
std::string shown_object_path(const std::string& text);

// True when the parameter of a query ("name=value") carries a secret: its
// name, percent-decoded, holds in any letter case "secret", "key", "pass",
// "token", "sig", "credential", "auth", "code" or "policy", or is one of the
// known signed-link parameters.
bool is_secret_parameter(const std::string& name);

}  // namespace fileio
}  // namespace orvane

#endif
