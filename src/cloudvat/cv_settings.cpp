/*
 * Builds the client's settings from fixed defaults, then lets two environment variables replace
 * the default S3 host and add a CA file. The public host lives in one mutable static, so tests can
 * repoint it and defaultIsPublic follows.
 */
#include <cloudvat/cv_settings.hpp>

#include <cstdlib>

namespace cloudvat {

const char* const CV_ENV_S3_HOST = "CLOUDVAT_S3_HOST";
const char* const CV_ENV_CA_FILE = "CLOUDVAT_CA_FILE";

std::string& publicS3Host() {
  static std::string host = "s3.amazonaws.com";
  return host;
}

CvSettings CvSettings::builtIn() {
  CvSettings s;
  s.defaultS3Host = publicS3Host();
  s.googleHost = "storage.googleapis.com";
  return s;
}

CvSettings CvSettings::current() {
  CvSettings s = builtIn();
  const char* host = std::getenv(CV_ENV_S3_HOST);
  if (host && *host) s.defaultS3Host = host;
  const char* ca = std::getenv(CV_ENV_CA_FILE);
  if (ca && *ca) s.caFile = ca;
  return s;
}

bool CvSettings::defaultIsPublic() const { return defaultS3Host == publicS3Host(); }

std::string CvSettings::defaultS3Suffix() const {
  // Example: "s3.amazonaws.com" gives ".amazonaws.com", while "localhost:9000" has no dot and
  // gives an empty suffix.
  size_t dot = defaultS3Host.find('.');
  return dot == std::string::npos ? std::string() : defaultS3Host.substr(dot);
}

}  // namespace cloudvat
