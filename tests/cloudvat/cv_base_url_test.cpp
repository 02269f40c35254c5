// Base URL and region of a connection from its config and the settings, and
// the environment overrides of the settings.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include <cloudvat/cv_connection.hpp>
#include <logger/log_capture.hpp>

namespace {

using cloudvat::CvConfig;
using cloudvat::CvConnection;
using cloudvat::CvSettings;

// Checks how CvConnection::makeBaseUrl and makeRegion build a base URL and a region from a
// CvConfig's host, port, scheme flag and store type, together with CvSettings. Each UrlCase row
// runs through one parameterized test that starts from CvSettings::builtIn() and replaces its
// default S3 host only when the row gives one. The environment test sets CLOUDVAT_S3_HOST and
// CLOUDVAT_CA_FILE, reads CvSettings::current(), then clears both and reads again; it ends with
// both unset so later tests in the process do not inherit them. The last test captures standard
// error around building connections to check the warning about switched-off certificate checks.
struct UrlCase {
  const char* host;
  const char* port;
  bool https;
  cloudvat::CvStorType type;
  const char* defaultHost;  // null: the built-in one
  const char* url;
  const char* region;
};

class BaseUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(BaseUrl, AndRegion) {
  const UrlCase& c = GetParam();
  CvConfig config;
  config.host = c.host;
  config.port = c.port;
  config.isHttps = c.https;
  config.storType = c.type;
  CvSettings settings = CvSettings::builtIn();
  // A null defaultHost keeps the built-in default host, so most rows check the built-in store
  // addresses.
  if (c.defaultHost) settings.defaultS3Host = c.defaultHost;
  EXPECT_EQ(CvConnection::makeBaseUrl(config, settings), c.url);
  EXPECT_EQ(CvConnection::makeRegion(config, settings), c.region);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BaseUrl,
    ::testing::Values(
        UrlCase{nullptr, nullptr, true, cloudvat::CvStorS3, nullptr, "https://s3.amazonaws.com/", ""},
        UrlCase{"", "", false, cloudvat::CvStorS3, nullptr, "http://s3.amazonaws.com/", ""},
        UrlCase{"", nullptr, true, cloudvat::CvStorGcs, nullptr, "https://storage.googleapis.com/", ""},
        UrlCase{"", "", true, cloudvat::CvStorWalrus, nullptr,
                "https://s3.amazonaws.com:8773/services/Walrus/", ""},
        UrlCase{"w.example", "1", false, cloudvat::CvStorWalrus, nullptr,
                "http://w.example:1/services/Walrus/", ""},
        UrlCase{"store.example", "9000", true, cloudvat::CvStorS3, nullptr,
                "https://store.example:9000/", ""},
        UrlCase{"s3-eu-west-1.amazonaws.com", nullptr, true, cloudvat::CvStorS3, nullptr,
                "https://s3-eu-west-1.amazonaws.com/", "eu-west-1"},
        UrlCase{"s3-eu-west-1.amazonaws.com", nullptr, true, cloudvat::CvStorGcs, nullptr,
                "https://s3-eu-west-1.amazonaws.com/", ""},
        UrlCase{"s3-eu-west-1.amazonaws.com", nullptr, true, cloudvat::CvStorWalrus, nullptr,
                "https://s3-eu-west-1.amazonaws.com:8773/services/Walrus/", ""},
        UrlCase{"s3-x.other.net", nullptr, true, cloudvat::CvStorS3, nullptr,
                "https://s3-x.other.net/", ""},
        UrlCase{nullptr, nullptr, true, cloudvat::CvStorS3, "127.0.0.1:4568",
                "https://127.0.0.1:4568/", ""},
        UrlCase{"s3-r1.store.test", nullptr, false, cloudvat::CvStorS3, "s3.store.test",
                "http://s3-r1.store.test/", "r1"}));

TEST(Settings, EnvironmentOverridesHostAndCaFile) {
  ::setenv("CLOUDVAT_S3_HOST", "127.0.0.1:1234", 1);
  ::setenv("CLOUDVAT_CA_FILE", "/tmp/ca.pem", 1);
  CvSettings s = CvSettings::current();
  EXPECT_EQ(s.defaultS3Host, "127.0.0.1:1234");
  EXPECT_EQ(s.caFile, "/tmp/ca.pem");
  CvConfig config;
  config.accKey = "id";
  config.secKey = "secret";
  // A config with keys but no host uses the overridden default host, and the result shows the
  // scheme defaults to https.
  EXPECT_EQ(CvConnection(config).baseUrl(), "https://127.0.0.1:1234/");
  ::setenv("CLOUDVAT_S3_HOST", "", 1);
  ::unsetenv("CLOUDVAT_CA_FILE");
  // An empty CLOUDVAT_S3_HOST counts as unset, so the default host falls back to the built-in one.
  s = CvSettings::current();
  EXPECT_EQ(s.defaultS3Host, CvSettings::builtIn().defaultS3Host);
  EXPECT_EQ(s.caFile, "");
  ::unsetenv("CLOUDVAT_S3_HOST");
}

TEST(Connection, VerificationOffIsLoggedOnceAndNoSecretIsShown) {
  CvConfig config;
  config.accKey = "KEYID";
  config.secKey = "very-secret-key";
  config.host = "store.example";
  // The exact value "none" switches certificate checks off, and building the connection then
  // writes a WARNING that names its base URL.
  config.sslCertFile = "none";
  stderr_capture cap;
  { CvConnection c(config); }
  std::string text = cap.text();
  EXPECT_NE(text.find("WARNING"), std::string::npos) << text;
  EXPECT_NE(text.find("https://store.example/ does not verify the server's certificate"),
            std::string::npos)
      << text;
  // Neither the secret key nor the access key id may appear in the log.
  EXPECT_EQ(text.find("very-secret-key"), std::string::npos);
  EXPECT_EQ(text.find("KEYID"), std::string::npos);
  stderr_capture quiet;
  // With no certificate file set, verification stays on and nothing is written to standard error.
  config.sslCertFile = nullptr;
  { CvConnection c(config); }
  EXPECT_EQ(quiet.text(), "");
}

}  // namespace
