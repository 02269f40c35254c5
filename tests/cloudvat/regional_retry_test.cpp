// The regional retry after "PermanentRedirect" answers, against a scripted
// HTTPS endpoint that listens on one port per host: the public service's
// default host, the seven regional endpoints, a private store and an
// endpoint written into names. It records the host of every request.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <cloudvat/cv_settings.hpp>
#include <cloudvat/file_download_cache.hpp>
#include <cloudvat/s3_api.hpp>
#include <fileio/general_fstream.hpp>

#include "cloudvat/cache_failure.hpp"
#include "cloudvat/local_server.hpp"
#include "cloudvat/loopback_endpoint.hpp"
#include "cloudvat/test_certs.hpp"
#include "fileio/fileio_test_util.hpp"

namespace {

using orv_test::local_server;
using orv_test::scoped_env;

class RegionalRetry : public ::testing::Test {
 protected:
  void SetUp() override {
    server.reset(new local_server({ORV_PYTHON3_EXE,
                                   std::string(ORV_SOURCE_DIR) + "/tests/cloudvat/servers/redirect_endpoint.py",
                                   "--cert", certs.cert(), "--key", certs.key(), "--log", log_name,
                                   "--ports", "10"}));
    std::istringstream ports(server->first_line().substr(5));
    for (std::string port; ports >> port;) hosts.push_back("127.0.0.1:" + port);
    ASSERT_EQ(hosts.size(), 10u);
    // hosts[0] stands in for the public service, hosts[1..7] for its regional
    // endpoints; hosts[8] is a private store, and names reach hosts[9] through
    // their endpoint field.
    named_endpoint = orv_test::loopback_endpoint_domain::endpoint(
        std::stoi(hosts.back().substr(hosts.back().find(':') + 1)));
    hosts.pop_back();
    private_store = hosts.back();
    hosts.pop_back();
    saved_public_host = cloudvat::publicS3Host();
    cloudvat::publicS3Host() = hosts[0];
    default_host.reset(new scoped_env("CLOUDVAT_S3_HOST", ""));
    ca_file.reset(new scoped_env("CLOUDVAT_CA_FILE", certs.ca_file()));
    saved_end_points = cloudvat::S3_END_POINTS;
    cloudvat::S3_END_POINTS.assign(hosts.begin() + 1, hosts.end());
  }
  void TearDown() override {
    cloudvat::S3_END_POINTS = saved_end_points;
    cloudvat::publicS3Host() = saved_public_host;
  }

  // The hosts asked so far, in order, with the method of each request.
  std::vector<std::string> asked() const {
    std::vector<std::string> out;
    std::istringstream log(orvane_test::read_file(log_name));
    for (std::string host, method, path; log >> host >> method >> path;) out.push_back(host + " " + method);
    return out;
  }
  std::vector<std::string> expected(const std::string& method, size_t attempts) const {
    std::vector<std::string> out;
    for (size_t i = 0; i < attempts; ++i) out.push_back(hosts[i] + " " + method);
    return out;
  }

  orv_test::test_certs certs;
  orvane_test::scratch_dir dir;
  std::string log_name = dir / "requests.log";
  std::unique_ptr<local_server> server;
  std::vector<std::string> hosts;
  std::string private_store, named_endpoint, saved_public_host;
  orv_test::loopback_endpoint_domain endpoint_domain;
  std::unique_ptr<scoped_env> default_host, ca_file;
  std::vector<std::string> saved_end_points;
};

std::string upload_failure(const std::string& name) {
  try {
    orvane::general_ofstream out(name);
    out << "a\n";
    out.close();
  } catch (std::ios_base::failure& e) {
    return e.what();
  }
  return "";
}

TEST_F(RegionalRetry, ListingFollowsTheRegionsInOrderUntilAnAnswer) {
  auto response = cloudvat::list_objects("s3://k:s:redirect-3-ok/obj", "");
  EXPECT_EQ(response.error, "");
  EXPECT_EQ(response.objects, std::vector<std::string>{"s3://k:s:redirect-3-ok/obj"});
  EXPECT_EQ(asked(), expected("GET", 4));
}

TEST_F(RegionalRetry, AtMostEightAttemptsAndTheLastAnswerCounts) {
  auto response = cloudvat::list_objects("s3://k:s:redirect-all/obj", "");
  EXPECT_NE(response.error.find("PermanentRedirect"), std::string::npos) << response.error;
  EXPECT_TRUE(response.objects.empty());
  EXPECT_EQ(asked(), expected("GET", 8));
}

TEST_F(RegionalRetry, AnotherErrorEndsTheRetry) {
  auto response = cloudvat::list_objects("s3://k:s:redirect-2-denied/obj", "");
  EXPECT_EQ(cloudvat::get_s3_error_code(response.error), "AccessDenied") << response.error;
  EXPECT_EQ(asked(), expected("GET", 3));
}

TEST_F(RegionalRetry, ANamedEndpointIsAskedFirstAndItsEntriesKeepIt) {
  // The first attempt goes to the endpoint the name holds, the next ones to
  // the regions; the entries keep the endpoint of the name.
  const std::string name = "s3://k:s:" + named_endpoint + "/redirect-1-ok/x";
  auto response = cloudvat::list_objects(name, "");
  EXPECT_EQ(response.error, "");
  EXPECT_EQ(response.objects, std::vector<std::string>{name});
  EXPECT_EQ(asked(), (std::vector<std::string>{named_endpoint + " GET", hosts[1] + " GET"}));
}

TEST_F(RegionalRetry, DeletionsAreRetriedToo) {
  EXPECT_EQ(cloudvat::delete_object("s3://k:s:redirect-1-ok/x", ""), "");
  EXPECT_EQ(asked(), expected("DELETE", 2));
}

TEST_F(RegionalRetry, PrefixDeletionGivesUpAfterTheLastRegion) {
  std::string error = cloudvat::delete_prefix("s3://k:s:redirect-all/dir", "");
  EXPECT_NE(error.find("PermanentRedirect"), std::string::npos) << error;
  EXPECT_EQ(asked(), expected("GET", 8));
}

TEST_F(RegionalRetry, DownloadsAndUploadsAreRetriedByTheirCallers) {
  std::string message = orv_test::cache_failure("s3://KEYID:SECRET:redirect-all/x.csv");
  EXPECT_EQ(message.rfind("Fail to download from s3://redirect-all/x.csv. ", 0), 0u) << message;
  EXPECT_NE(message.find("PermanentRedirect"), std::string::npos) << message;
  EXPECT_EQ(message.find("SECRET"), std::string::npos) << message;
  // The LastModified listing (eight attempts), then the download (eight).
  std::vector<std::string> want = expected("GET", 8);
  for (auto& e : expected("GET", 8)) want.push_back(e);
  EXPECT_EQ(asked(), want);

  std::string upload_message = upload_failure("s3://KEYID:SECRET:redirect-all/up.csv");
  EXPECT_EQ(upload_message.rfind("Fail uploading to s3://redirect-all/up.csv. ", 0), 0u)
      << upload_message;
  for (auto& e : expected("PUT", 8)) want.push_back(e);
  EXPECT_EQ(asked(), want);
}

// Only the error code of the reply calls for the regional endpoints: a
// missing object whose key holds the word is "not found" after one request.
TEST_F(RegionalRetry, TheWordInAKeyIsNoRedirect) {
  const std::string key = "t/PermanentRedirect-permanentredirect.csv";
  std::string message = orv_test::cache_failure("s3://KEYID:SECRET:missing/" + key);
  EXPECT_NE(message.find("not found"), std::string::npos) << message;
  std::vector<std::string> object_requests;
  for (const std::string& request : asked()) {
    EXPECT_EQ(request.rfind(hosts[0] + " ", 0), 0u) << request;
  }
  std::istringstream log(orvane_test::read_file(log_name));
  for (std::string host, method, path; log >> host >> method >> path;) {
    if (path != "/missing/") object_requests.push_back(method + " " + path);
  }
  EXPECT_EQ(object_requests, std::vector<std::string>{"GET /missing/t%2FPermanentRedirect-permanentredirect.csv"});

  auto listing = cloudvat::list_objects("s3://k:s:missing/" + key, "");
  EXPECT_EQ(listing.error, "");
  EXPECT_TRUE(cloudvat::calls_for_regional_retry(
      "The 'get' operation for 'k' failed. HTTP 301 (Code='PermanentRedirect')."));
  EXPECT_FALSE(cloudvat::calls_for_regional_retry(
      "The 'get' operation for 'a (Code='PermanentRedirect').' failed. HTTP 403 "
      "(Code='AccessDenied')."));
  EXPECT_FALSE(cloudvat::calls_for_regional_retry(
      "The 'get' operation for 'a (Code='PermanentRedirect').' failed. HTTP 301."));
  EXPECT_FALSE(cloudvat::calls_for_regional_retry("S3 location: bucket=b key=PermanentRedirect not found"));
}

// A store named by CLOUDVAT_S3_HOST that answers "PermanentRedirect" is not
// the public service: no signed request goes to the regional endpoints.
TEST_F(RegionalRetry, APrivateStoreKeepsEveryRequest) {
  scoped_env private_default("CLOUDVAT_S3_HOST", private_store);
  auto listing = cloudvat::list_objects("s3://k:s:redirect-all/obj", "");
  EXPECT_NE(listing.error.find("PermanentRedirect"), std::string::npos) << listing.error;
  EXPECT_NE(cloudvat::delete_object("s3://k:s:redirect-all/x", ""), "");
  EXPECT_NE(cloudvat::delete_prefix("s3://k:s:redirect-all/dir", ""), "");
  std::string read = orv_test::cache_failure("s3://KEYID:SECRET:redirect-all/x.csv");
  EXPECT_NE(read.find("PermanentRedirect"), std::string::npos) << read;
  std::string upload = upload_failure("s3://KEYID:SECRET:redirect-all/up.csv");
  EXPECT_NE(upload.find("PermanentRedirect"), std::string::npos) << upload;
  std::vector<std::string> requests = asked();
  EXPECT_GE(requests.size(), 5u);
  for (const std::string& request : requests) {
    EXPECT_EQ(request.rfind(private_store + " ", 0), 0u) << request;
  }
}

}  // namespace
