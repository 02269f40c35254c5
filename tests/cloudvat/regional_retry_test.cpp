// The regional retry after "PermanentRedirect" answers, against a scripted
// HTTPS endpoint that listens on one port per host: the default host and the
// seven regional endpoints. It records the host of every request.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <cloudvat/file_download_cache.hpp>
#include <cloudvat/s3_api.hpp>
#include <fileio/general_fstream.hpp>

#include "cloudvat/local_server.hpp"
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
                                   "--cert", certs.cert(), "--key", certs.key(), "--log", log_name}));
    std::istringstream ports(server->first_line().substr(5));
    for (std::string port; ports >> port;) hosts.push_back("127.0.0.1:" + port);
    ASSERT_EQ(hosts.size(), 8u);
    default_host.reset(new scoped_env("CLOUDVAT_S3_HOST", hosts[0]));
    ca_file.reset(new scoped_env("CLOUDVAT_CA_FILE", certs.ca_file()));
    saved_end_points = cloudvat::S3_END_POINTS;
    cloudvat::S3_END_POINTS.assign(hosts.begin() + 1, hosts.end());
  }
  void TearDown() override { cloudvat::S3_END_POINTS = saved_end_points; }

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
  std::unique_ptr<scoped_env> default_host, ca_file;
  std::vector<std::string> saved_end_points;
};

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

TEST_F(RegionalRetry, EntriesKeepTheEndpointOfTheName) {
  // The first attempt goes to the default host, not to the endpoint the name holds.
  const std::string name = "s3://k:s:s3-us-west-2.amazonaws.com/redirect-1-ok/x";
  auto response = cloudvat::list_objects(name, "");
  EXPECT_EQ(response.error, "");
  EXPECT_EQ(response.objects, std::vector<std::string>{name});
  EXPECT_EQ(asked(), expected("GET", 2));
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
  std::string message;
  try {
    orvane::file_download_cache::get_instance().get_file("s3://KEYID:SECRET:redirect-all/x.csv");
  } catch (std::ios_base::failure& e) {
    message = e.what();
  }
  EXPECT_EQ(message.rfind("Fail to download from s3://redirect-all/x.csv. ", 0), 0u) << message;
  EXPECT_NE(message.find("PermanentRedirect"), std::string::npos) << message;
  EXPECT_EQ(message.find("SECRET"), std::string::npos) << message;
  // The LastModified listing (eight attempts), then the download (eight).
  std::vector<std::string> want = expected("GET", 8);
  for (auto& e : expected("GET", 8)) want.push_back(e);
  EXPECT_EQ(asked(), want);

  std::string upload_message;
  try {
    orvane::general_ofstream out("s3://KEYID:SECRET:redirect-all/up.csv");
    out << "a\n";
    out.close();
  } catch (std::ios_base::failure& e) {
    upload_message = e.what();
  }
  EXPECT_EQ(upload_message.rfind("Fail uploading to s3://redirect-all/up.csv. ", 0), 0u)
      << upload_message;
  for (auto& e : expected("PUT", 8)) want.push_back(e);
  EXPECT_EQ(asked(), want);
}

}  // namespace
