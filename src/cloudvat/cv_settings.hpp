#ifndef ORVANE_CLOUDVAT_CV_SETTINGS_HPP
#define ORVANE_CLOUDVAT_CV_SETTINGS_HPP

// The object-store client's own settings: the endpoints used when a
// connection names no host, and the CA file that verifies them.
//
// A process can point the client, and so every "s3://" name without an
// endpoint, at its own S3-compatible store through the environment:
//   CLOUDVAT_S3_HOST  default S3 host, may carry ":port" (e.g. "127.0.0.1:9000")
//   CLOUDVAT_CA_FILE  PEM file of CA certificates trusted for HTTPS, in
//                     addition to the system's store and the built-in roots
// Both are read when a connection is made.

#include <string>

namespace cloudvat {

struct CvSettings {
  // Host of the default S3 endpoint, "s3.amazonaws.com" unless overridden.
  std::string defaultS3Host;
  // Host of the default Google storage endpoint.
  std::string googleHost;
  // Extra CA file for HTTPS verification; empty: none.
  std::string caFile;

  // The built-in values with the environment overrides applied.
  static CvSettings current();
  // The built-in values alone.
  static CvSettings builtIn();

  // Whether the default S3 host is the public service's, to which the
  // regional endpoints belong (CLOUDVAT_S3_HOST names no other store).
  bool defaultIsPublic() const;

  // The suffix of the default S3 host from its first dot (".amazonaws.com"),
  // which regional host names share; empty when the host has no dot.
  std::string defaultS3Suffix() const;
};

// Host of the public S3 service, the default S3 host unless
// CLOUDVAT_S3_HOST names another store. Tests point it at a loopback store
// that stands in for the service.
std::string& publicS3Host();

// Names of the environment overrides.
extern const char* const CV_ENV_S3_HOST;
extern const char* const CV_ENV_CA_FILE;

}  // namespace cloudvat

#endif
