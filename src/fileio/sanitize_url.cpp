#include <fileio/sanitize_url.hpp>

#include <algorithm>
#include <cctype>

#include <cloudvat/s3_names.hpp>

namespace orvane {

namespace {
bool starts_with_ignore_case(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

// Query parameters that carry a request signature or the credential behind it.
bool is_signature_parameter(std::string name) {
  static const char* const names[] = {"signature",        "x-amz-signature",
                                      "x-amz-credential", "x-amz-security-token",
                                      "x-goog-signature", "x-goog-credential",
                                      "awsaccesskeyid",   "googleaccessid",
                                      "sig"};
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* n : names) {
    if (name == n) return true;
  }
  return false;
}

// A query that carries a signature goes whole; the fragment stays.
std::string without_signed_query(const std::string& url) {
  size_t query = url.find('?');
  if (query == std::string::npos) return url;
  size_t fragment = url.find('#', query);
  size_t end = fragment == std::string::npos ? url.size() : fragment;
  size_t begin = query + 1;
  while (begin <= end) {
    size_t amp = url.find('&', begin);
    if (amp == std::string::npos || amp > end) amp = end;
    std::string parameter = url.substr(begin, amp - begin);
    if (is_signature_parameter(parameter.substr(0, parameter.find('=')))) {
      return url.substr(0, query) + url.substr(end);
    }
    begin = amp + 1;
  }
  return url;
}
}  // namespace

std::string sanitize_url(std::string url) {
  const std::string s3 = "s3://";
  if (starts_with_ignore_case(url, s3)) {
    // The scheme keeps the caller's spelling; the rest loses its credentials.
    std::string clean = cloudvat::sanitize_s3_url(s3 + url.substr(s3.size()));
    return url.substr(0, s3.size()) + clean.substr(s3.size());
  }
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  // "scheme://user:password@host/..." keeps only "scheme://host/...".
  size_t authority_begin = scheme_end + 3;
  size_t authority_end = url.find_first_of("/?#", authority_begin);
  if (authority_end == std::string::npos) authority_end = url.size();
  size_t at = url.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
  if (at != std::string::npos && at >= authority_begin && at < authority_end) {
    url.erase(authority_begin, at + 1 - authority_begin);
  }
  return without_signed_query(url);
}

}  // namespace orvane
