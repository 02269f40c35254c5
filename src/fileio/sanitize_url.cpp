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

bool equals_ignore_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && starts_with_ignore_case(a, b);
}

// Drops everything up to and including the last '@' before the first '/'.
std::string drop_user_part(const std::string& rest) {
  const size_t at = rest.rfind('@', rest.find('/'));
  return at == std::string::npos ? rest : rest.substr(at + 1);
}

// The object-store name after its scheme, without credentials. Besides the
// well-formed "key:secret:bucket", a careless name may end its credentials
// with '@' ("key:secret@bucket", "key@bucket"); with a single ':' the secret,
// which may itself hold '/', runs up to the last '@'.
std::string sanitize_s3_rest(const std::string& rest) {
  const std::string prefix = "s3://";
  const std::string clean = cloudvat::sanitize_s3_url(prefix + rest).substr(prefix.size());
  if (std::count(rest.begin(), rest.end(), ':') == 1) {
    const size_t at = clean.rfind('@');
    return at == std::string::npos ? clean : clean.substr(at + 1);
  }
  return drop_user_part(clean);
}

// Query parameters that carry a request signature or credential (presigned
// object-store and web links).
bool is_signature_parameter(const std::string& name) {
  static const char* const names[] = {
      "Signature",        "X-Amz-Signature",   "X-Amz-Credential", "X-Amz-Security-Token",
      "AWSAccessKeyId",   "X-Goog-Signature",  "X-Goog-Credential", "GoogleAccessId",
      "sig",
  };
  for (const char* n : names) {
    if (equals_ignore_case(name, n)) return true;
  }
  return false;
}

// Hides the values of signature-bearing parameters in the query of a name.
std::string hide_signatures(std::string url) {
  const size_t question = url.find('?');
  if (question == std::string::npos) return url;
  size_t query_end = std::min(url.find('#', question), url.size());
  size_t begin = question + 1;
  while (begin < query_end) {
    size_t end = url.find_first_of("&;", begin);
    if (end == std::string::npos || end > query_end) end = query_end;
    const size_t equals = url.find('=', begin);
    if (equals != std::string::npos && equals < end &&
        is_signature_parameter(url.substr(begin, equals - begin)) && end > equals + 1) {
      const std::string hidden = "***";
      url.replace(equals + 1, end - equals - 1, hidden);
      const size_t shrink = end - (equals + 1 + hidden.size());
      end -= shrink;
      query_end -= shrink;
    }
    begin = end + 1;
  }
  return url;
}

std::string sanitize_name(std::string url) {
  const std::string s3 = "s3://";
  if (starts_with_ignore_case(url, s3)) {
    // The scheme keeps the caller's spelling; the rest loses its credentials.
    return url.substr(0, s3.size()) + sanitize_s3_rest(url.substr(s3.size()));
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
  return hide_signatures(url);
}

}  // namespace

std::string sanitize_url(std::string url) {
  // Leading white space is kept, and does not hide the scheme behind it.
  size_t start = 0;
  while (start < url.size() && std::isspace(static_cast<unsigned char>(url[start]))) ++start;
  return url.substr(0, start) + sanitize_name(url.substr(start));
}

}  // namespace orvane
