#include <cloudvat/s3_names.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace cloudvat {

std::vector<std::string> S3_END_POINTS = {
    "s3-us-west-2.amazonaws.com",      "s3-us-west-1.amazonaws.com",
    "s3-eu-west-1.amazonaws.com",      "s3-ap-southeast-1.amazonaws.com",
    "s3-ap-southeast-2.amazonaws.com", "s3-ap-northeast-1.amazonaws.com",
    "s3-sa-east-1.amazonaws.com"};

std::string S3_ENDPOINT_DOMAIN = "amazonaws.com";

namespace {
const char* const S3_PREFIX = "s3://";

// The longest host name and the longest label between dots that DNS allows.
const size_t MAX_HOST_NAME_LENGTH = 253;
const size_t MAX_HOST_LABEL_LENGTH = 63;

// Codes searched for in an error text, in this order.
const char* const S3_ERROR_CODES[] = {"AccessDenied",      "NoSuchBucket", "InvalidAccessKeyId",
                                      "InvalidBucketName", "KeyTooLong",   "NoSuchKey",
                                      "RequestTimeout"};

std::string to_lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Labels of letters, digits and '-', joined by single dots.
bool is_host_name(const std::string& host) {
  if (host.empty() || host.front() == '.' || host.back() == '.') return false;
  char previous = '.';
  for (char c : host) {
    const bool label_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-';
    if (!label_char && !(c == '.' && previous != '.')) return false;
    previous = c;
  }
  return true;
}

// 1 to 65535 in decimal digits.
bool is_port_number(const std::string& port) {
  if (port.empty() || port.size() > 5) return false;
  if (port.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long value = std::stoul(port);
  return value >= 1 && value <= 65535;
}

// No blank and no control byte (space, tab, CR, LF, NUL, any byte below
// 0x20, DEL): the key id is sent as written in the Authorization header,
// where a line break would start a header of the name's choosing, and such a
// byte in a key id or secret is a pasted or mistyped name.
bool is_visible_text(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
}

std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> tokens;
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    if (end > begin) tokens.push_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  return tokens;
}
}  // namespace

bool is_s3_endpoint(const std::string& token) {
  // A host name and an optional port, nothing else: a user part, a query or
  // a fragment would let the name send its signed requests to another host
  // than the one the check saw.
  const size_t colon = token.find(':');
  const std::string host = token.substr(0, colon);
  if (colon != std::string::npos && !is_port_number(token.substr(colon + 1))) return false;
  if (!is_host_name(host)) return false;
  // The service's own hosts: the first label begins "s3", and the domain is
  // whole labels at the end ("s3.notamazonaws.com" belongs to another).
  const std::string suffix = "." + S3_ENDPOINT_DOMAIN;
  return host.compare(0, 2, "s3") == 0 && host.size() > suffix.size() &&
         host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool is_valid_host_length(const std::string& host_and_port) {
  const std::string host = host_and_port.substr(0, host_and_port.find(':'));
  if (host.size() > MAX_HOST_NAME_LENGTH) return false;
  size_t begin = 0;
  while (begin <= host.size()) {
    size_t end = host.find('.', begin);
    if (end == std::string::npos) end = host.size();
    if (end - begin > MAX_HOST_LABEL_LENGTH) return false;
    begin = end + 1;
  }
  return true;
}

bool is_valid_bucket_name(const std::string& bucket) {
  if (bucket.empty()) return false;
  return std::all_of(bucket.begin(), bucket.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-' || c == '_';
  });
}

bool parse_s3url(const std::string& url, s3url& parsed) {
  // The scheme is read in any letter case ("S3://").
  const std::string prefix(S3_PREFIX);
  if (to_lower(url.substr(0, prefix.size())) != prefix) return false;
  std::string rest = url.substr(prefix.size());
  size_t first = rest.find(':');
  if (first == std::string::npos) return false;
  size_t second = rest.find(':', first + 1);
  if (second == std::string::npos) return false;
  s3url out;
  out.access_key_id = rest.substr(0, first);
  out.secret_key = rest.substr(first + 1, second - first - 1);
  // A key id with an empty secret is a doubled ':' ("key::secret:bucket"):
  // the secret would be sent as the bucket and object path.
  if (!out.access_key_id.empty() && out.secret_key.empty()) return false;
  if (!is_visible_text(out.access_key_id) || !is_visible_text(out.secret_key)) return false;
  // "s3:///KEY:..." has one '/' too many: the key id would be signed as "/KEY".
  if (!out.access_key_id.empty() && out.access_key_id.front() == '/') return false;
  std::vector<std::string> tokens = split_path(rest.substr(second + 1));
  size_t next = 0;
  if (next < tokens.size() && is_s3_endpoint(tokens[next])) {
    // No name server accepts a longer host name: the name is malformed.
    if (!is_valid_host_length(tokens[next])) return false;
    out.endpoint = tokens[next++];
  }
  if (next >= tokens.size()) return false;
  // A bucket no store accepts is a mistyped name, perhaps holding a part of
  // the credentials: it is refused before any request.
  if (!is_valid_bucket_name(tokens[next])) return false;
  out.bucket = tokens[next++];
  for (; next < tokens.size(); ++next) {
    if (!out.object_name.empty()) out.object_name += '/';
    out.object_name += tokens[next];
  }
  parsed = std::move(out);
  return true;
}

std::string string_from_s3url(const s3url& parsed) {
  std::string text = std::string(S3_PREFIX) + parsed.access_key_id + ":" + parsed.secret_key + ":";
  if (!parsed.endpoint.empty()) text += parsed.endpoint + "/";
  text += parsed.bucket;
  if (!parsed.object_name.empty()) text += "/" + parsed.object_name;
  return text;
}

std::string get_readable_size_string(int64_t bytes) {
  static const char* const units[] = {"B", "kB", "MB", "GB", "TB"};
  const size_t num_units = sizeof(units) / sizeof(units[0]);
  float value = static_cast<float>(bytes);
  size_t unit = 0;
  while (value > 1024 && unit + 1 < num_units) {
    value *= 1.0f / 1024;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof(text), "%.2f %s", static_cast<double>(value), units[unit]);
  return text;
}

bool contains_ignore_case(const std::string& text, const std::string& pattern) {
  return to_lower(text).find(to_lower(pattern)) != std::string::npos;
}

std::string sanitize_s3_url(const std::string& url) {
  const std::string prefix(S3_PREFIX);
  if (url.compare(0, prefix.size(), prefix) != 0) return url;
  std::string rest = url.substr(prefix.size());
  // Access key id, then secret key, each ended by the first ':'.
  for (int i = 0; i < 2; ++i) {
    size_t colon = rest.find(':');
    if (colon != std::string::npos) rest = rest.substr(colon + 1);
  }
  // Whatever still stands before the bucket path and ends with ':' goes too.
  size_t slash = rest.find('/');
  size_t limit = (slash == std::string::npos) ? rest.size() : slash;
  size_t last_colon = rest.rfind(':', limit == 0 ? 0 : limit - 1);
  if (limit > 0 && last_colon != std::string::npos && last_colon < limit) {
    rest = rest.substr(last_colon + 1);
  }
  return prefix + rest;
}

std::string get_s3_error_code(const std::string& msg) {
  for (const char* code : S3_ERROR_CODES) {
    if (contains_ignore_case(msg, code)) return code;
  }
  return msg;
}

}  // namespace cloudvat
