#include <cloudvat/s3_names.hpp>

#include <algorithm>
#include <cctype>

namespace cloudvat {

namespace {
const char* const S3_PREFIX = "s3://";

// Codes searched for in an error text, in this order.
const char* const S3_ERROR_CODES[] = {"AccessDenied",      "NoSuchBucket", "InvalidAccessKeyId",
                                      "InvalidBucketName", "KeyTooLong",   "NoSuchKey",
                                      "RequestTimeout"};

std::string to_lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}
}  // namespace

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
