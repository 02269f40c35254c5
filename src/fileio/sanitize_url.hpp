#ifndef ORVANE_FILEIO_SANITIZE_URL_HPP
#define ORVANE_FILEIO_SANITIZE_URL_HPP

#include <string>

namespace orvane {

// Returns a form of the name that may be shown in a message or a log line:
// the credentials are hidden as by hide_url_credentials, and control
// characters are written as escapes ("\n", "\x1b"), so that a name cannot
// end a log line early or forge one. Never fails.
std::string sanitize_url(std::string url);

// The name without anything that could be a credential: the shown form of
// its parsed location (fileio/location.hpp). A well-formed name shows its
// scheme, host, port, bucket and path and its query without the values of
// secret-bearing parameters and of parameters without '='; a name behind a
// scheme-like prefix that does not parse strictly shows its scheme, "***",
// and only what follows a sure end of the credentials; a name that holds a
// scheme mark ("://", "https//") further on shows up to the mark and "***";
// any other path shows whole. Control characters are left as they are.
std::string hide_url_credentials(std::string url);

// The bucket and object name of an object-store name, or its object name
// alone, as sanitize_url shows them within the whole name.
std::string sanitize_object_path(const std::string& text);

}  // namespace orvane

#endif
