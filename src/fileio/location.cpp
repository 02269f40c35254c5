#include <fileio/location.hpp>

#include <algorithm>
#include <cctype>
#include <tuple>

#include <cloudvat/s3_names.hpp>
#include <fileio/fs_utils.hpp>

namespace orvane {
namespace fileio {

namespace {

const char* const HIDDEN = "***";

bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool is_digits(const std::string& text) {
  return text.find_first_not_of("0123456789") == std::string::npos;
}

std::string to_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "s3" in any letter case, perhaps with one more letter ("s3a", "S3S"): the
// spellings of an object-store scheme, written well or not.
bool is_object_store_word(const std::string& word) {
  const std::string lower = to_lower(word);
  return lower.compare(0, 2, "s3") == 0 && (lower.size() == 2 || (lower.size() == 3 && is_alpha(lower[2])));
}

// The scheme of a name and the separator after it: a word of letters,
// digits, '+', '-' and '.' that begins with a letter, then ':' and any run
// of '/' and '\'. A mistyped object-store scheme without its ':' ("s3//",
// "s3\\") counts too, though a relative path such as "s3/x" does not.
bool split_scheme(const std::string& body, std::string& scheme, std::string& separator) {
  if (body.empty() || !is_alpha(body[0])) return false;
  size_t end = 1;
  while (end < body.size() && (is_alnum(body[end]) || body[end] == '+' || body[end] == '-' ||
                               body[end] == '.')) {
    ++end;
  }
  size_t run = end;
  if (run < body.size() && body[run] == ':') ++run;
  const bool colon = run > end;
  // "://" is the whole separator of a URL: a third '/' begins its path.
  const bool url = colon && body.compare(run, 2, "//") == 0;
  if (url) {
    run += 2;
  } else {
    while (run < body.size() && (body[run] == '/' || body[run] == '\\')) ++run;
  }
  if (!colon && !(is_object_store_word(body.substr(0, end)) && run - end >= 2)) return false;
  scheme = body.substr(0, end);
  separator = body.substr(end, run - end);
  return true;
}

// Labels of letters, digits, '-' and '_' joined by '.', an IP address in
// brackets, or nothing.
bool is_valid_host(const std::string& host) {
  if (host.empty()) return true;
  if (host.front() == '[') {
    return host.size() > 2 && host.back() == ']' &&
           host.find_first_not_of("0123456789abcdefABCDEF:.", 1) == host.size() - 1;
  }
  size_t begin = 0;
  while (true) {
    size_t end = host.find('.', begin);
    if (end == std::string::npos) end = host.size();
    if (end == begin) return false;
    for (size_t i = begin; i < end; ++i) {
      if (!is_alnum(host[i]) && host[i] != '-' && host[i] != '_') return false;
    }
    if (end == host.size()) return true;
    begin = end + 1;
  }
}

// "host" or "host:port" with a valid host and a numeric (or empty) port.
bool split_host_port(const std::string& authority, std::string& host, std::string& port,
                     bool& has_port) {
  size_t host_end = authority.size();
  if (!authority.empty() && authority[0] == '[') {
    host_end = authority.find(']');
    if (host_end == std::string::npos) return false;
    ++host_end;
  } else {
    host_end = std::min(authority.find(':'), authority.size());
  }
  host = authority.substr(0, host_end);
  has_port = host_end < authority.size();
  if (has_port && authority[host_end] != ':') return false;
  port = has_port ? authority.substr(host_end + 1) : std::string();
  return is_valid_host(host) && is_digits(port);
}

bool is_plain_authority(const std::string& authority) {
  std::string host, port;
  bool has_port = false;
  return !authority.empty() && split_host_port(authority, host, port, has_port);
}

// The text with the values of secret-bearing parameters hidden, read as
// "name=value" pairs separated by '&' or ';'.
std::string hide_parameters(const std::string& text) {
  std::string out;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find_first_of("&;", begin);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(begin, end - begin);
    const size_t equals = pair.find('=');
    if (equals != std::string::npos && equals + 1 < pair.size() &&
        is_secret_parameter(pair.substr(0, equals))) {
      out += pair.substr(0, equals + 1) + HIDDEN;
    } else {
      out += pair;
    }
    if (end == text.size()) break;
    out += text[end];
    begin = end + 1;
  }
  return out;
}

// The query and fragment of a text shown whole, their secrets hidden.
std::string hide_query(const std::string& text) {
  const size_t question = text.find('?');
  if (question == std::string::npos) return text;
  const size_t hash = text.find('#', question);
  if (hash == std::string::npos) {
    return text.substr(0, question + 1) + hide_parameters(text.substr(question + 1));
  }
  return text.substr(0, question + 1) +
         hide_parameters(text.substr(question + 1, hash - question - 1)) + "#" +
         hide_parameters(text.substr(hash + 1));
}

// A "scheme://" name read strictly: [user[:password]@]host[:port] up to the
// first '/', '?' or '#', then the path, the query and the fragment.
struct url_parts {
  bool strict = false;
  bool has_port = false;
  bool has_user_info = false;
  std::string user, password, host, port;
  std::string authority_without_user;
  std::string after_authority;  // path, query and fragment as written
  std::string path, query;
  bool has_query = false;
  std::string fragment;
  bool has_fragment = false;
};

url_parts parse_url(const std::string& rest) {
  url_parts parts;
  const size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string authority = rest.substr(0, authority_end);
  parts.after_authority = rest.substr(authority_end);
  const size_t at = authority.rfind('@');
  parts.has_user_info = at != std::string::npos;
  if (at != std::string::npos) {
    const std::string user_info = authority.substr(0, at);
    const size_t colon = user_info.find(':');
    parts.user = user_info.substr(0, colon);
    if (colon != std::string::npos) parts.password = user_info.substr(colon + 1);
    authority = authority.substr(at + 1);
  }
  parts.authority_without_user = authority;
  parts.strict = split_host_port(authority, parts.host, parts.port, parts.has_port);
  const std::string& tail = parts.after_authority;
  const size_t hash = tail.find('#');
  const size_t question = tail.find('?');
  const size_t path_end = std::min(std::min(question, hash), tail.size());
  parts.path = tail.substr(0, path_end);
  if (question != std::string::npos && question < hash) {
    parts.has_query = true;
    parts.query = tail.substr(question + 1, hash == std::string::npos ? std::string::npos
                                                                      : hash - question - 1);
  }
  if (hash != std::string::npos) {
    parts.has_fragment = true;
    parts.fragment = tail.substr(hash + 1);
  }
  return parts;
}

std::string shown_url(const std::string& prefix, const url_parts& parts) {
  std::string shown = prefix + parts.host;
  if (parts.has_port) shown += ":" + parts.port;
  shown += parts.path;
  if (parts.has_query) shown += "?" + hide_parameters(parts.query);
  if (parts.has_fragment) shown += "#" + hide_parameters(parts.fragment);
  return shown;
}

// What may be shown of a name behind a scheme when it does not parse
// strictly: the scheme, "***" for everything that could be a credential,
// and what follows only where the end of the credentials is sure:
// - nothing credential-like (no ':' and no '@'): all of it;
// - behind the last '@', a host with an optional numeric port: from there
//   on ("user:pa/ss@host/t" shows "***@host/t");
// - behind colon-separated credentials ("key:secret:", neither empty, the
//   secret perhaps holding '/'), a path of no ':' or '@' before its first
//   '/': from there on ("key:sec/ret:bucket/t" shows "***:bucket/t");
// - anything else: nothing more.
std::string shown_unsure(const std::string& prefix, const std::string& rest) {
  if (rest.find_first_of(":@") == std::string::npos) return prefix + hide_query(rest);
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    const std::string tail = rest.substr(at + 1);
    if (is_plain_authority(tail.substr(0, tail.find_first_of("/?#")))) {
      return prefix + HIDDEN + "@" + hide_query(tail);
    }
  }
  const size_t first = rest.find(':');
  const size_t second = first == std::string::npos ? first : rest.find(':', first + 1);
  if (first != std::string::npos && first > 0 && second != std::string::npos &&
      second > first + 1) {
    const std::string tail = rest.substr(second + 1);
    const std::string head = tail.substr(0, tail.find('/'));
    if (!tail.empty() && head.find_first_of(":@") == std::string::npos) {
      return prefix + HIDDEN + ":" + hide_query(tail);
    }
  }
  return prefix + HIDDEN;
}

// A name of an object-store scheme whose credentials parse ("key:secret:"
// then a valid bucket path): the scheme as written and the bucket path.
bool shown_object_store(const std::string& prefix, const std::string& rest, std::string& shown,
                        cloudvat::s3url* parsed) {
  cloudvat::s3url s3;
  if (!cloudvat::parse_s3url("s3://" + rest, s3)) return false;
  // The parse proved that the key id and the secret end at the first two ':'.
  const size_t second = rest.find(':', rest.find(':') + 1);
  shown = prefix + rest.substr(second + 1);
  if (parsed) *parsed = std::move(s3);
  return true;
}

void parse_after_scheme(location& loc, const std::string& scheme, const std::string& separator,
                        const std::string& rest, bool exact) {
  const std::string prefix = scheme + separator;
  const bool well_separated = separator == "://";
  if (is_object_store_word(scheme)) {
    cloudvat::s3url s3;
    if (shown_object_store(prefix, rest, loc.shown, &s3)) {
      if (exact && scheme == "s3" && well_separated) {
        loc.kind = storage_kind::s3;
        loc.user = s3.access_key_id;
        loc.password = s3.secret_key;
        loc.endpoint = s3.endpoint;
        loc.bucket = s3.bucket;
        loc.path = s3.object_name;
      }
      return;
    }
    // A key id may hold '/': behind any ':' the first '/' is no sure end
    // of the credentials, so only names without one are read as URLs.
    if (!well_separated || rest.find(':') != std::string::npos) {
      loc.shown = shown_unsure(prefix, rest);
      return;
    }
  }
  if (!well_separated) {
    loc.shown = shown_unsure(prefix, rest);
    return;
  }
  if (scheme == "cache" && exact) {
    loc.kind = storage_kind::cache;
    loc.path = loc.name;
    loc.shown = loc.name;
    return;
  }
  const url_parts parts = parse_url(rest);
  if (!parts.strict) {
    loc.shown = shown_unsure(prefix, rest);
    return;
  }
  loc.shown = shown_url(prefix, parts);
  if (!exact) return;
  loc.user = parts.user;
  loc.password = parts.password;
  loc.has_user_info = parts.has_user_info;
  if (scheme == "s3") return;  // without credentials: no object-store name
  if (scheme == "file") {
    // "file://" names the local path after it, as written.
    loc.kind = storage_kind::local;
    loc.path = rest;
    return;
  }
  if (scheme == "hdfs") {
    loc.kind = storage_kind::hdfs;
    std::tie(loc.host, loc.port, loc.path) =
        parse_hdfs_url("hdfs://" + parts.authority_without_user + parts.after_authority);
    return;
  }
  loc.kind = storage_kind::web;
  loc.host = parts.host;
  loc.port = parts.port;
  loc.path = parts.path;
  loc.query = parts.query;
}

}  // namespace

bool is_secret_parameter(const std::string& name) {
  const std::string lower = to_lower(name);
  for (const char* part : {"secret", "key", "pass", "token", "sig", "credential"}) {
    if (lower.find(part) != std::string::npos) return true;
  }
  return lower == "googleaccessid";
}

location parse_location(const std::string& name) {
  location loc;
  loc.name = name;
  loc.kind = storage_kind::unparsed;
  // Leading white space is kept in what is shown and does not hide the
  // scheme behind it; such a name is opened as nothing but a plain path.
  size_t start = 0;
  while (start < name.size() && std::isspace(static_cast<unsigned char>(name[start]))) ++start;
  const std::string body = name.substr(start);
  std::string scheme, separator;
  if (!split_scheme(body, scheme, separator)) {
    loc.kind = storage_kind::local;
    loc.path = name;
    loc.shown = name;
    return loc;
  }
  parse_after_scheme(loc, scheme, separator, body.substr(scheme.size() + separator.size()),
                     start == 0);
  loc.shown = name.substr(0, start) + loc.shown;
  return loc;
}

}  // namespace fileio
}  // namespace orvane
