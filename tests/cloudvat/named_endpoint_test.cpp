// Every request of an "s3://" name goes to the endpoint the name holds:
// listings, status queries, downloads, uploads and deletions, through the
// transfer functions and through the file layer. The named endpoint is a
// scripted store that records the host of each request; the default host
// (CLOUDVAT_S3_HOST) is a port that counts the connections made to it.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <cloudvat/s3_api.hpp>
#include <fileio/fs_utils.hpp>
#include <fileio/general_fstream.hpp>

#include "cloudvat/connection_counter.hpp"
#include "cloudvat/local_server.hpp"
#include "cloudvat/loopback_endpoint.hpp"
#include "cloudvat/test_certs.hpp"
#include "fileio/fileio_test_util.hpp"

namespace {

using orv_test::scoped_env;
using file_status = orvane::fileio::file_status;

class NamedEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    server.reset(new orv_test::local_server(
        {ORV_PYTHON3_EXE, std::string(ORV_SOURCE_DIR) + "/tests/cloudvat/servers/redirect_endpoint.py",
         "--cert", certs.cert(), "--key", certs.key(), "--log", log_name, "--ports", "1"}));
    endpoint = orv_test::loopback_endpoint_domain::endpoint(std::stoi(server->first_line().substr(5)));
    orvane_test::write_file(local, "a,b\n");
  }

  // A key of a bucket where every request succeeds, named through the endpoint.
  std::string name(const std::string& key) const {
    return "s3://AKID:SECRET:" + endpoint + "/redirect-0-ok/" + key;
  }

  // The hosts of the requests the named endpoint saw, in order.
  std::vector<std::string> hosts_asked() const {
    std::vector<std::string> out;
    std::istringstream log(orvane_test::read_file(log_name));
    for (std::string host, method, path; log >> host >> method >> path;) out.push_back(host);
    return out;
  }

  orv_test::test_certs certs;
  orvane_test::scratch_dir dir;
  std::string log_name = dir / "requests.log";
  std::string local = dir / "local.csv";
  std::unique_ptr<orv_test::local_server> server;
  orv_test::loopback_endpoint_domain endpoint_domain;
  std::string endpoint;
  orv_test::connection_counter default_host;
  scoped_env store{"CLOUDVAT_S3_HOST", default_host.host()};
  scoped_env ca_file{"CLOUDVAT_CA_FILE", certs.ca_file()};
};

TEST_F(NamedEndpoint, EveryRequestOfTheNameGoesThere) {
  const std::pair<bool, bool> object{true, false};
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"listing",
       [&] { EXPECT_EQ(cloudvat::list_objects(name("t"), "").objects,
                       std::vector<std::string>{name("t")}); }},
      {"status", [&] { EXPECT_EQ(cloudvat::is_directory(name("t"), ""), object); }},
      {"directory listing",
       [&] { EXPECT_EQ(cloudvat::list_directory(name("t"), "").objects,
                       std::vector<std::string>{name("t")}); }},
      {"download", [&] { EXPECT_EQ(cloudvat::download_from_s3(name("t"), dir / "copy").get(), ""); }},
      {"upload", [&] { EXPECT_EQ(cloudvat::upload_to_s3(local, name("up")).get(), ""); }},
      {"deletion", [&] { EXPECT_EQ(cloudvat::delete_object(name("t"), ""), ""); }},
      {"prefix deletion", [&] { EXPECT_EQ(cloudvat::delete_prefix(name("dir"), ""), ""); }},
      {"file status",
       [&] { EXPECT_EQ(orvane::fileio::get_file_status(name("s")), file_status::REGULAR_FILE); }},
      {"file listing",
       [&] { EXPECT_EQ(orvane::fileio::get_directory_listing(name("l")).size(), 1u); }},
      {"read",
       [&] {
         orvane::general_ifstream in(name("r"));
         std::string line;
         EXPECT_TRUE(std::getline(in, line));
       }},
      {"write",
       [&] {
         orvane::general_ofstream out(name("w"));
         out << "a,b\n";
         out.close();
       }},
      {"file deletion", [&] { EXPECT_TRUE(orvane::fileio::delete_path(name("d"))); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.first);
    const size_t before = hosts_asked().size();
    step.second();
    const std::vector<std::string> hosts = hosts_asked();
    EXPECT_GT(hosts.size(), before);
    for (size_t i = before; i < hosts.size(); ++i) EXPECT_EQ(hosts[i], endpoint);
    EXPECT_EQ(default_host.count(), 0);
  }
}

// A name without an endpoint still goes to the default host.
TEST_F(NamedEndpoint, ANameWithoutOneGoesToTheDefaultHost) {
  EXPECT_NE(cloudvat::list_objects("s3://AKID:SECRET:redirect-0-ok/t", "").error, "");
  EXPECT_NE(cloudvat::delete_object("s3://AKID:SECRET:redirect-0-ok/t", ""), "");
  EXPECT_GE(default_host.count(), 2);
  EXPECT_TRUE(hosts_asked().empty());
}

}  // namespace
