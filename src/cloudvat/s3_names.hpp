#ifndef ORVANE_CLOUDVAT_S3_NAMES_HPP
#define ORVANE_CLOUDVAT_S3_NAMES_HPP

// Object-store names ("s3://" + key id + ":" + secret + ":" + path) and the
// pure text functions over them and over error texts.

#include <cstdint>
#include <string>
#include <vector>

namespace cloudvat {

// Regional endpoints tried in order after a "PermanentRedirect" answer:
// us-west-2, us-west-1, eu-west-1, ap-southeast-1, ap-southeast-2,
// ap-northeast-1, sa-east-1. Built at start-up; a host may carry ":port", so
// tests can point the list at servers of their own.
extern std::vector<std::string> S3_END_POINTS;

// The public domain of the service. A first path token that is a host
// name beginning "s3" and ending in this domain is an endpoint host, not a
// bucket.
extern std::string S3_ENDPOINT_DOMAIN;

// A parsed "s3://" name.
struct s3url {
  std::string access_key_id;
  std::string secret_key;
  std::string bucket;
  std::string object_name;  // without leading or trailing '/'; may be empty
  std::string endpoint;     // empty when the name holds none
};

// True when `url` is a well-formed name, its scheme in any letter case;
// fills `parsed`. Empty path tokens are dropped, so leading, trailing and
// doubled '/' have no effect. A name whose bucket is not a valid bucket
// name, whose key id is followed by an empty secret ("key::..."), whose key
// id or secret holds a blank or a control byte (a byte below 0x21, or DEL),
// or whose key id begins with '/' ("s3:///KEY:..."), is malformed.
bool parse_s3url(const std::string& url, s3url& parsed);

// True when `bucket` is made only of letters, digits, '.', '-' and '_', the
// characters some store allows in a bucket name; never ':', white space,
// '@', '?', '#', '\\' or control characters.
bool is_valid_bucket_name(const std::string& bucket);

// The canonical form of a parsed name; it keeps the credentials.
std::string string_from_s3url(const s3url& parsed);

// True when the whole token names a service endpoint host: a host name
// (labels of letters, digits and '-', joined by '.') whose first label
// begins "s3" and whose last labels are S3_ENDPOINT_DOMAIN, with an optional
// port of 1 to 65535. A token with anything else (a user part, '?', '#')
// is no endpoint.
bool is_s3_endpoint(const std::string& token);

// False when the host of "host[:port]" is longer than DNS allows (253
// characters, 63 between dots).
bool is_valid_host_length(const std::string& host_and_port);

// The name without its access key id and secret key; a name that does not
// begin "s3://" comes back unchanged.
std::string sanitize_s3_url(const std::string& url);

// The first known object-store error code found in the message (compared
// case-insensitively), else the message itself.
std::string get_s3_error_code(const std::string& msg);

// True when `text` contains `pattern`, ignoring letter case.
bool contains_ignore_case(const std::string& text, const std::string& pattern);

// A byte count as "%.2f" and the largest unit ("B" to "TB") that keeps the
// value at most 1024.
std::string get_readable_size_string(int64_t bytes);

}  // namespace cloudvat

#endif
