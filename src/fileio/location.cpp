#include <fileio/location.hpp>

#include <arpa/inet.h>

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

// Decimal digits, at least one, of a value no greater than 65535.
bool is_port_number(const std::string& text) {
  if (text.empty() || !is_digits(text)) return false;
  const size_t first = std::min(text.find_first_not_of('0'), text.size());
  return text.size() - first <= 5 &&
         (first == text.size() || std::stoul(text.substr(first)) <= 65535);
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

// The schemes this system reads, and those a web name is written with: a
// name that holds one of them followed by "//" further on is a pasted or
// mistyped name, not a path.
const char* const SCHEME_WORDS[] = {"s3",   "s3a",   "s3n",  "gs",   "hdfs",   "webhdfs",
                                    "file", "cache", "http", "https", "ftp",   "ftps",
                                    "sftp", "webdav", "dav", "davs"};

bool is_scheme_word(const std::string& word) {
  if (word.size() > 7) return false;  // longer than every scheme word
  const std::string lower = to_lower(word);
  for (const char* known : SCHEME_WORDS) {
    if (lower == known) return true;
  }
  return is_object_store_word(word);
}

bool is_slash(char c) { return c == '/' || c == '\\'; }

// The end of the first scheme mark in a name that does not begin with a
// clean scheme, or npos: "://" anywhere, or a scheme word that no path
// character runs into, then at most four bytes of neither letters, digits
// nor slashes (" ", ";", a no-break space), then two slashes ("s3;//",
// "https//", "s3 ://"). What follows a mark may be credentials.
size_t scheme_mark_end(const std::string& name) {
  size_t end = name.find("://");
  if (end != std::string::npos) end += 3;
  for (size_t begin = 0; begin < name.size() && begin < end; ++begin) {
    if (!is_alpha(name[begin])) continue;
    if (begin > 0) {
      const char before = name[begin - 1];
      if (is_alnum(before) || is_slash(before) || before == '-' || before == '_' ||
          before == '.' || before == '+') {
        continue;
      }
    }
    size_t word_end = begin;
    while (word_end < name.size() && is_alnum(name[word_end])) ++word_end;
    if (!is_scheme_word(name.substr(begin, word_end - begin))) {
      begin = word_end - 1;
      continue;
    }
    size_t run = word_end;
    while (run < name.size() && run - word_end < 4 && !is_alnum(name[run]) && !is_slash(name[run])) {
      ++run;
    }
    if (run + 1 < name.size() && is_slash(name[run]) && is_slash(name[run + 1])) {
      end = std::min(end, run + 2);
    }
    begin = word_end - 1;
  }
  return end;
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

// An IPv6 address in brackets ("[::1]"), as curl and the HDFS client take
// it: the brackets keep its ':' apart from the port.
bool is_bracketed_address(const std::string& host) {
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  in6_addr address;
  return ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address) == 1;
}

// Labels of letters, digits, '-' and '_' joined by '.', or an IPv6 address
// in brackets. An empty host is no host.
bool is_valid_host(const std::string& host) {
  if (host.empty()) return false;
  if (host.front() == '[') return is_bracketed_address(host);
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
  // A ':' must be followed by a port: "host:" (a pasted "https://https://")
  // and a number no port can have are no address to connect to.
  return is_valid_host(host) && (!has_port || is_port_number(port));
}

bool is_plain_authority(const std::string& authority) {
  std::string host, port;
  bool has_port = false;
  return split_host_port(authority, host, port, has_port);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text with every "%XX" replaced by its byte, as a server reads a
// parameter name; repeated while it changes, so that "%2573" is "s" too.
std::string percent_decoded(std::string text) {
  for (int round = 0; round < 4; ++round) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
          hex_value(text[i + 2]) >= 0) {
        out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
        i += 2;
      } else {
        out += text[i];
      }
    }
    if (out == text) break;
    text = std::move(out);
  }
  return text;
}

// A part of a name that could be, or begin, a credential or another name:
// it holds an '@' or a scheme mark "://".
bool holds_name_mark(const std::string& part) {
  return part.find('@') != std::string::npos || part.find("://") != std::string::npos;
}

// The text with the values of secret-bearing parameters hidden, read as
// "name=value" pairs separated by '&' or ';'; a value without a name may be
// anything and is hidden too. A parameter without '=' may be a bare token
// and shows as "***" where `bare` says so. A parameter that holds '@' or
// "://", or whose value begins with "//", may hold a whole name with its
// credentials, whose own query could run on behind it: from there on
// nothing shows (`stopped` is set).
enum class bare_parameters { hidden, shown };

std::string hide_parameters(const std::string& text, bare_parameters bare, bool& stopped) {
  std::string out;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find_first_of("&;", begin);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(begin, end - begin);
    const size_t equals = pair.find('=');
    const std::string name = pair.substr(0, equals);
    if (holds_name_mark(pair) ||
        (equals != std::string::npos && pair.compare(equals + 1, 2, "//") == 0)) {
      stopped = true;
      return out + (equals == std::string::npos || holds_name_mark(name) ? "" : name + "=") +
             HIDDEN;
    }
    if (equals == std::string::npos) {
      out += pair.empty() || bare == bare_parameters::shown ? pair : HIDDEN;
    } else if (equals + 1 < pair.size() && (equals == 0 || is_secret_parameter(name))) {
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

// Where a path stops being shown: at the part that holds an '@' or begins a
// scheme mark "://", or behind a "//" that something follows (a name pasted
// after a path, its scheme perhaps lost); npos when every part shows.
size_t unsure_path_part(const std::string& path) {
  const auto part_start = [&](size_t at) {
    const size_t slash = at == 0 ? std::string::npos : path.rfind('/', at - 1);
    return slash == std::string::npos ? 0 : slash + 1;
  };
  size_t cut = std::string::npos;
  const size_t at = path.find('@');
  if (at != std::string::npos) cut = part_start(at);
  const size_t mark = path.find("://");
  if (mark != std::string::npos) cut = std::min(cut, part_start(mark));
  const size_t doubled = path.find("//");
  if (doubled != std::string::npos && doubled + 2 < path.size()) cut = std::min(cut, doubled + 1);
  return cut;
}

// What may be shown of the path, query and fragment of a name (the text
// behind its host, bucket or credentials): the path up to its first unsure
// part, the query with its secrets hidden, and of a fragment, which a
// server never sees, only that there is one. Behind a hidden part nothing
// more shows.
std::string shown_tail(const std::string& tail, bare_parameters bare) {
  const size_t path_end = std::min(tail.find_first_of("?#"), tail.size());
  const std::string path = tail.substr(0, path_end);
  const size_t cut = unsure_path_part(path);
  if (cut != std::string::npos) return path.substr(0, cut) + HIDDEN;
  std::string shown = path;
  size_t hash = path_end;
  if (path_end < tail.size() && tail[path_end] == '?') {
    hash = std::min(tail.find('#', path_end), tail.size());
    bool stopped = false;
    shown += "?" + hide_parameters(tail.substr(path_end + 1, hash - path_end - 1), bare, stopped);
    if (stopped) return shown;
  }
  if (hash < tail.size()) shown += hash + 1 < tail.size() ? std::string("#") + HIDDEN : "#";
  return shown;
}

// A "scheme://" name read strictly: [user[:password]@]host[:port] up to the
// first '/', '?' or '#', then the path, the query and the fragment. The
// authority is a valid host with an optional numeric port, or nothing at
// all ("hdfs:///p", "file:///p"); what an empty one means is the scheme's.
struct url_parts {
  bool strict = false;
  bool no_authority = false;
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
  parts.no_authority = authority.empty();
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
  parts.strict =
      parts.no_authority || split_host_port(authority, parts.host, parts.port, parts.has_port);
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

// An '@' anywhere behind the authority may end user information that holds
// '/', '?' or '#' ("https://TOK/EN@host/t", "https://user:2024#pw@host/t"):
// then the host and port shown could be part of the secret, so nothing
// after the scheme shows.
std::string shown_url(const std::string& prefix, const url_parts& parts) {
  if (parts.after_authority.find('@') != std::string::npos) return prefix + HIDDEN;
  std::string shown = prefix + parts.host;
  if (parts.has_port) shown += ":" + parts.port;
  return shown + shown_tail(parts.after_authority, bare_parameters::hidden);
}

// An authority that holds '%' (an encoded ':' or '@' may separate
// credentials from a host) or a bracket around no IPv6 address: nothing in
// it is known to be no credential.
bool is_unreadable_authority(const std::string& authority) {
  if (authority.find('%') != std::string::npos) return true;
  if (authority.find_first_of("[]") == std::string::npos) return false;
  const size_t at = authority.rfind('@');
  const size_t host = at == std::string::npos ? 0 : at + 1;
  if (authority.find_first_of("[]") < host || authority.compare(host, 1, "[") != 0) return true;
  const size_t close = authority.find(']', host);
  return close == std::string::npos ||
         !is_bracketed_address(authority.substr(host, close + 1 - host)) ||
         authority.find_first_of("[]", close + 1) != std::string::npos;
}

// What may be shown of a name behind a scheme when it does not parse
// strictly: the scheme, "***" for everything that could be a credential,
// and what follows only where the end of the credentials is sure, and then
// only as far as its parts show (shown_tail):
// - an unreadable authority ('%', a bracket around no address): nothing;
// - nothing credential-like (no ':' and no '@'): all of it;
// - behind the last '@', a host with an optional numeric port: from there
//   on ("user:pa/ss@host/t" shows "***@host/t");
// - behind colon-separated credentials ("key:secret:", neither empty, the
//   secret perhaps holding '/'), a path of no ':' or '@' before its first
//   '/': from there on ("key:sec/ret:bucket/t" shows "***:bucket/t");
// - anything else: nothing more.
std::string shown_unsure(const std::string& prefix, const std::string& rest) {
  if (is_unreadable_authority(rest.substr(0, rest.find_first_of("/?#")))) return prefix + HIDDEN;
  if (rest.find_first_of(":@") == std::string::npos) {
    return prefix + shown_tail(rest, bare_parameters::hidden);
  }
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    const std::string tail = rest.substr(at + 1);
    const size_t authority_end = std::min(tail.find_first_of("/?#"), tail.size());
    if (is_plain_authority(tail.substr(0, authority_end))) {
      return prefix + HIDDEN + "@" + tail.substr(0, authority_end) +
             shown_tail(tail.substr(authority_end), bare_parameters::hidden);
    }
  }
  const size_t first = rest.find(':');
  const size_t second = first == std::string::npos ? first : rest.find(':', first + 1);
  if (first != std::string::npos && first > 0 && second != std::string::npos &&
      second > first + 1) {
    const std::string tail = rest.substr(second + 1);
    const std::string head = tail.substr(0, tail.find('/'));
    if (!tail.empty() && head.find_first_of(":@") == std::string::npos) {
      return prefix + HIDDEN + ":" + shown_tail(tail, bare_parameters::hidden);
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
  // In an object name '?' and '#' are ordinary characters, so a bare word
  // after a '?' is no token and shows.
  shown = prefix + shown_tail(rest.substr(second + 1), bare_parameters::shown);
  if (parsed) *parsed = std::move(s3);
  return true;
}

// A name whose authority names no host but whose path holds an '@': what
// stands before it could be user information typed after one '/' too many
// ("http:///user:secret@host/t"), so nothing after the scheme shows.
bool holds_misplaced_user_info(const std::string& path) {
  return path.find('@') != std::string::npos;
}

// "hdfs://" names: the host, port and path the connection takes. A bracketed
// address is the host, with the port after "]:"; otherwise an authority that
// is no host, as in "hdfs://a/b", is part of the path on the default file
// system.
void split_hdfs(const url_parts& parts, std::string& host, std::string& port, std::string& path) {
  if (is_bracketed_address(parts.host)) {
    host = parts.host;
    port = parts.port;
    path = parts.after_authority;
    return;
  }
  std::tie(host, port, path) =
      parse_hdfs_url("hdfs://" + parts.authority_without_user + parts.after_authority);
}

// The kind of a web or HDFS name and what its storage reaches.
void reach(location& loc, storage_kind kind, const url_parts& parts, const std::string& host,
           const std::string& port, const std::string& path) {
  loc.kind = kind;
  loc.user = parts.user;
  loc.password = parts.password;
  loc.has_user_info = parts.has_user_info;
  loc.host = host;
  loc.port = port;
  loc.path = path;
}

void parse_hdfs(location& loc, const std::string& prefix, const std::string& rest,
                const url_parts& parts, bool exact) {
  std::string host, port, path;
  split_hdfs(parts, host, port, path);
  if (host.empty() && holds_misplaced_user_info(path)) {
    loc.shown = prefix + HIDDEN;
    return;
  }
  if (parts.no_authority && !path.empty() && path.front() != '/') {
    loc.shown = shown_unsure(prefix, rest);
    return;
  }
  loc.shown = shown_url(prefix, parts);
  if (exact) reach(loc, storage_kind::hdfs, parts, host, port, path);
}

// "file://" names a local absolute path: "file:///p" and "file://localhost/p"
// (the host in any letter case) both name "/p". Another host, a port or user
// information names a file elsewhere, which nothing here can open.
void parse_file(location& loc, const std::string& prefix, const url_parts& parts, bool exact) {
  const std::string& path = parts.after_authority;
  if (holds_misplaced_user_info(path)) {
    loc.shown = prefix + HIDDEN;
    return;
  }
  loc.shown = shown_url(prefix, parts);
  const bool this_host = parts.host.empty() || to_lower(parts.host) == "localhost";
  if (!exact || !this_host || parts.has_port || parts.has_user_info ||
      (!path.empty() && path.front() != '/')) {
    return;
  }
  loc.kind = storage_kind::local;
  loc.path = path;
}

// Any other scheme names a read-only web input, which needs a host.
void parse_web(location& loc, const std::string& prefix, const std::string& rest,
               const url_parts& parts, bool exact) {
  if (parts.host.empty()) {
    loc.shown = holds_misplaced_user_info(parts.after_authority) ? prefix + HIDDEN
                                                                 : shown_unsure(prefix, rest);
    return;
  }
  loc.shown = shown_url(prefix, parts);
  if (!exact) return;
  reach(loc, storage_kind::web, parts, parts.host, parts.port, parts.path);
  loc.query = parts.query;
  if (parts.has_query || parts.has_fragment) {
    loc.path_end = loc.name.size() - parts.after_authority.size() + parts.path.size();
  }
}

// "cache://" names an in-memory file by the whole name, the scheme in lower
// case. The system's own names hold no '@' and no ':' before their first '/';
// a name that does could hold credentials, and opens nothing.
void parse_cache(location& loc, const std::string& prefix, const std::string& rest, bool exact) {
  const std::string first_segment = rest.substr(0, rest.find('/'));
  if (rest.find('@') != std::string::npos || first_segment.find(':') != std::string::npos) {
    loc.shown = shown_unsure(prefix, rest);
    return;
  }
  // As in an object name, '?' and '#' are ordinary characters of the name.
  loc.shown = prefix + shown_tail(rest, bare_parameters::shown);
  if (!exact) return;
  loc.kind = storage_kind::cache;
  loc.path = "cache://" + rest;
}

void parse_after_scheme(location& loc, const std::string& separator, const std::string& rest,
                        bool exact) {
  const std::string prefix = loc.scheme + separator;
  const bool well_separated = separator == "://";
  if (is_object_store_word(loc.scheme)) {
    cloudvat::s3url s3;
    if (shown_object_store(prefix, rest, loc.shown, &s3)) {
      if (exact && loc.protocol == "s3" && well_separated) {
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
  if (loc.protocol == "cache") {
    parse_cache(loc, prefix, rest, exact);
    return;
  }
  const url_parts parts = parse_url(rest);
  if (!parts.strict) {
    loc.shown = shown_unsure(prefix, rest);
    return;
  }
  if (loc.protocol == "hdfs") {
    parse_hdfs(loc, prefix, rest, parts, exact);
  } else if (loc.protocol == "file") {
    parse_file(loc, prefix, parts, exact);
  } else if (loc.protocol == "s3") {
    // Without credentials: no object-store name.
    loc.shown = shown_url(prefix, parts);
  } else {
    parse_web(loc, prefix, rest, parts, exact);
  }
}

}  // namespace

std::string shown_object_path(const std::string& text) {
  return shown_tail(text, bare_parameters::shown);
}

bool is_secret_parameter(const std::string& name) {
  const std::string lower = to_lower(percent_decoded(name));
  for (const char* part :
       {"secret", "key", "pass", "token", "sig", "credential", "auth", "code", "policy"}) {
    if (lower.find(part) != std::string::npos) return true;
  }
  return lower == "googleaccessid";
}

location parse_location(const std::string& name) {
  location loc;
  loc.name = name;
  loc.kind = storage_kind::unparsed;
  // Leading white space is kept in what is shown and does not hide the
  // scheme behind it: a name with a scheme after white space is opened by
  // nothing, and any other such name is the local path exactly as written,
  // white space included.
  size_t start = 0;
  while (start < name.size() && std::isspace(static_cast<unsigned char>(name[start]))) ++start;
  const std::string body = name.substr(start);
  std::string separator;
  if (split_scheme(body, loc.scheme, separator)) {
    loc.protocol = to_lower(loc.scheme);
    // A scheme this system reads followed by a ':' alone ("s3:KEY:...",
    // "s3:://") is a slipped scheme, not a path's first part.
    loc.colon_first_part = start == 0 && separator == ":" && !is_scheme_word(loc.scheme);
    parse_after_scheme(loc, separator, body.substr(loc.scheme.size() + separator.size()),
                       start == 0);
    loc.shown = name.substr(0, start) + loc.shown;
    return loc;
  }
  // A name pasted with what stood around it ('"', "--table=", a byte-order
  // mark) or with a mistyped separator ("s3;//", "https//"): what follows
  // the mark may be credentials.
  const size_t mark_end = scheme_mark_end(name);
  if (mark_end != std::string::npos) {
    loc.shown = name.substr(0, mark_end) + HIDDEN;
    return loc;
  }
  loc.kind = storage_kind::local;
  loc.path = name;
  loc.shown = name;
  return loc;
}

}  // namespace fileio
}  // namespace orvane
