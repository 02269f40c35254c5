#include <fileio/sanitize_url.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <cloudvat/s3_names.hpp>

namespace orvane {

namespace {
const char* const HIDDEN = "***";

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

bool is_scheme_separator(char c) { return c == ':' || c == '/' || c == '\\'; }

// The length of the scheme and its separator when the name looks like an
// object-store name, written well or not: "s3" in any letter case, perhaps one
// more letter ("s3s", "s3a"), then a run of ':', '/' and '\' that holds a ':'
// or is at least two long ("s3://", "s3:/", "s3//", "s3:\\"). 0 otherwise, so
// a relative path such as "s3/data.csv" is not taken for one.
size_t object_store_scheme_length(const std::string& name) {
  if (!starts_with_ignore_case(name, "s3")) return 0;
  size_t end = 2;
  if (end < name.size() && std::isalpha(static_cast<unsigned char>(name[end]))) ++end;
  const size_t separator = end;
  bool has_colon = false;
  while (end < name.size() && is_scheme_separator(name[end])) has_colon |= name[end++] == ':';
  const size_t run = end - separator;
  return (has_colon || run >= 2) ? end : 0;
}

// Drops everything up to and including the last '@' before the first '/'.
std::string drop_user_part(const std::string& rest) {
  const size_t at = rest.rfind('@', rest.find('/'));
  return at == std::string::npos ? rest : rest.substr(at + 1);
}

// Drops everything up to and including the last ':' before the first '/'.
std::string drop_through_last_colon_before_path(const std::string& rest) {
  const size_t limit = std::min(rest.find('/'), rest.size());
  if (limit == 0) return rest;
  const size_t colon = rest.rfind(':', limit - 1);
  return colon == std::string::npos ? rest : rest.substr(colon + 1);
}

// Where colon-separated credentials ("key:secret:rest") end in the text
// after a scheme: behind the last ':' before the first '/', when at least two
// stand there. After a doubled first ':' ("key::secret:rest") the secret runs
// to the next ':', which may stand behind a '/'; without one there is no sure
// end. npos when no such credentials are found or their end is unsure.
size_t colon_credentials_end(const std::string& rest) {
  const std::string before_path = rest.substr(0, rest.find('/'));
  if (std::count(before_path.begin(), before_path.end(), ':') < 2) return std::string::npos;
  size_t end = before_path.rfind(':') + 1;
  const size_t first = before_path.find(':');
  if (before_path[first + 1] == ':') {
    const size_t next = rest.find(':', first + 2);
    if (next == std::string::npos) return std::string::npos;
    end = std::max(end, next + 1);
  }
  return end;
}

// An object-store name after its scheme, without anything that could be a
// key id or secret.
std::string hide_object_store_credentials(const std::string& rest) {
  const std::string prefix = "s3://";
  cloudvat::s3url parsed;
  if (cloudvat::parse_s3url(prefix + rest, parsed)) {
    // Well formed: the bucket path stays; an '@' that ends a user part before
    // the bucket goes with it.
    return drop_user_part(cloudvat::sanitize_s3_url(prefix + rest).substr(prefix.size()));
  }
  // Without a ':' nothing can be a key id ended by one; "key@bucket" loses
  // its user part.
  if (rest.find(':') == std::string::npos) return drop_user_part(rest);
  // Credentials ended by '@' ("key:secret@bucket", a '/' in the secret
  // included): what follows the last '@' is the bucket path, perhaps behind
  // an endpoint and ':'.
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) return drop_through_last_colon_before_path(rest.substr(at + 1));
  // "key::secret:bucket/t" and the like: the path behind the credentials.
  const size_t end = colon_credentials_end(rest);
  if (end < rest.size()) return rest.substr(end);
  // Anything else gives no sure end of the credentials (a secret may hold
  // '/'), so nothing of it is shown.
  return HIDDEN;
}

// "host", "host:port" or "[address]:port" with a port of digits (perhaps
// none): an authority that holds no credentials.
bool is_plain_authority(const std::string& authority) {
  size_t host_end = 0;
  if (!authority.empty() && authority[0] == '[') {
    host_end = authority.find(']');
    if (host_end == std::string::npos) return false;
    const std::string address = authority.substr(1, host_end - 1);
    if (address.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) return false;
    ++host_end;
  } else {
    host_end = std::min(authority.find(':'), authority.size());
  }
  if (host_end == authority.size()) return true;
  return authority[host_end] == ':' &&
         authority.find_first_not_of("0123456789", host_end + 1) == std::string::npos;
}

// Whether the text after a scheme begins with a plain authority; a ':' in a
// query or fragment before the first '/' makes it doubtful.
bool begins_with_plain_authority(const std::string& rest) {
  const std::string before_path = rest.substr(0, rest.find('/'));
  const size_t authority_end = std::min(before_path.find_first_of("?#"), before_path.size());
  return is_plain_authority(before_path.substr(0, authority_end)) &&
         before_path.find(':', authority_end) == std::string::npos;
}

// Any other name after its "scheme://", without its credentials:
// - "user:password@" before the host goes;
// - so does everything through a later '@' when a ':' stands before it (a
//   password that holds '/', '?' or '#');
// - an authority that is not a host and port but holds colon-separated
//   credentials ("key:secret:bucket/t", a mistyped object-store scheme) loses
//   them.
std::string hide_other_credentials(const std::string& rest) {
  size_t cut = 0;
  const size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  const size_t user_end = authority_end == 0 ? std::string::npos : rest.rfind('@', authority_end - 1);
  if (user_end != std::string::npos) cut = user_end + 1;
  const size_t last_at = rest.rfind('@');
  if (last_at != std::string::npos && rest.find(':') < last_at) cut = std::max(cut, last_at + 1);
  if (begins_with_plain_authority(rest.substr(cut))) return rest.substr(cut);
  // Colon-separated credentials may stand before the user part's '@'
  // ("key:sec@ret:bucket/t") or behind it.
  bool colon_credentials = false;
  size_t end = cut;
  for (const size_t from : {size_t(0), cut}) {
    const size_t found = colon_credentials_end(rest.substr(from));
    if (found == std::string::npos) continue;
    colon_credentials = true;
    end = std::max(end, from + found);
  }
  if (colon_credentials) return end < rest.size() ? rest.substr(end) : HIDDEN;
  return rest.substr(cut);
}

// Query parameters that carry a request signature, a credential, a token or
// a password (presigned object-store links, web services).
bool is_secret_parameter(const std::string& name) {
  static const char* const names[] = {
      "Signature",        "X-Amz-Signature",  "X-Amz-Credential", "X-Amz-Security-Token",
      "AWSAccessKeyId",   "X-Goog-Signature", "X-Goog-Credential", "GoogleAccessId",
      "sig",              "token",            "access_token",     "password",
      "api_key",
  };
  for (const char* n : names) {
    if (equals_ignore_case(name, n)) return true;
  }
  return false;
}

// Hides the values of secret-bearing parameters in the query of a name.
std::string hide_secret_parameters(std::string url) {
  const size_t question = url.find('?');
  if (question == std::string::npos) return url;
  size_t query_end = std::min(url.find('#', question), url.size());
  size_t begin = question + 1;
  while (begin < query_end) {
    size_t end = url.find_first_of("&;", begin);
    if (end == std::string::npos || end > query_end) end = query_end;
    const size_t equals = url.find('=', begin);
    if (equals != std::string::npos && equals < end &&
        is_secret_parameter(url.substr(begin, equals - begin)) && end > equals + 1) {
      const std::string hidden = HIDDEN;
      url.replace(equals + 1, end - equals - 1, hidden);
      const size_t shrink = end - (equals + 1 + hidden.size());
      end -= shrink;
      query_end -= shrink;
    }
    begin = end + 1;
  }
  return url;
}

std::string hide_in_name(std::string url) {
  const size_t object_store = object_store_scheme_length(url);
  if (object_store > 0) {
    // The scheme keeps the caller's spelling.
    return url.substr(0, object_store) + hide_object_store_credentials(url.substr(object_store));
  }
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  const size_t rest_begin = scheme_end + 3;
  return hide_secret_parameters(url.substr(0, rest_begin) +
                                hide_other_credentials(url.substr(rest_begin)));
}

// Control characters as escapes: a line feed or a terminal sequence in a name
// must not reach a log line as itself.
std::string escape_control_characters(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", u);
      out += escaped;
    }
  }
  return out;
}

}  // namespace

std::string hide_url_credentials(std::string url) {
  // Leading white space is kept, and does not hide the scheme behind it.
  size_t start = 0;
  while (start < url.size() && std::isspace(static_cast<unsigned char>(url[start]))) ++start;
  return url.substr(0, start) + hide_in_name(url.substr(start));
}

std::string sanitize_url(std::string url) {
  return escape_control_characters(hide_url_credentials(std::move(url)));
}

}  // namespace orvane
