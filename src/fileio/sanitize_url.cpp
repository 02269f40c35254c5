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
  return url;
}

}  // namespace orvane
