#ifndef ORVANE_FILEIO_SANITIZE_URL_HPP
#define ORVANE_FILEIO_SANITIZE_URL_HPP

#include <string>

namespace orvane {

// Returns a form of the name that may be shown in a message or a log line:
// the credentials are hidden as by hide_url_credentials, and control
// characters are written as escapes ("\n", "\x1b"), so that a name cannot
// end a log line early or forge one. Never fails.
std::string sanitize_url(std::string url);

// The name without anything that could be a credential:
// - a well-formed object-store name (scheme in any letter case) loses its
//   key id and secret, also when the credentials end with '@' instead of ':';
// - a name that looks like an object-store name but does not parse (a
//   mistyped scheme such as "s3:/", "s3//" or "s3s://", a '/' or '\' where a
//   ':' belongs, a missing bucket) shows nothing between its scheme and its
//   bucket path: everything after the scheme is hidden unless an '@' or
//   colon-separated credentials ("key:secret:", "key::secret:") mark where
//   they end;
// - any other "scheme://user:password@host" name loses its user part, also
//   when the password holds a '/' (a later '@' behind a ':' ends it); one
//   whose authority is no host and port but holds colon-separated
//   credentials ("gs://key:secret:bucket/t") loses them; the values of
//   signature, credential, token and password parameters in its query are
//   hidden.
// Leading white space is kept and does not hide the scheme. Control
// characters are left as they are.
std::string hide_url_credentials(std::string url);

}  // namespace orvane

#endif
