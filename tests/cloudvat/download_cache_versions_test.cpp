// How the download cache tells a current copy of an "s3://" object from a
// stale one, against a scripted HTTPS store (servers/versioned_store.py) that
// can replace an object within the same LastModified second, replace it while
// it is being downloaded, or refuse listings.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <cloudvat/cv_connection.hpp>
#include <cloudvat/file_download_cache.hpp>

#include "cloudvat/local_server.hpp"
#include "cloudvat/test_certs.hpp"
#include "fileio/fileio_test_util.hpp"

namespace {

using orv_test::local_server;
using orv_test::scoped_env;
using orvane_test::read_file;

class DownloadCacheVersions : public ::testing::Test {
 protected:
  void SetUp() override {
    server.reset(new local_server({ORV_PYTHON3_EXE,
                                   std::string(ORV_SOURCE_DIR) +
                                       "/tests/cloudvat/servers/versioned_store.py",
                                   "--cert", certs.cert(), "--key", certs.key(), "--log", log_name}));
    default_host.reset(new scoped_env("CLOUDVAT_S3_HOST", server->host()));
    ca_file.reset(new scoped_env("CLOUDVAT_CA_FILE", certs.ca_file()));
    cloudvat::CvConfig config;
    config.accKey = "KEYID";
    config.secKey = "SECRET";
    connection.reset(new cloudvat::CvConnection(config));
  }
  void TearDown() override {
    for (const auto& name : cached) orvane::file_download_cache::get_instance().release_cache(name);
  }

  void put(const std::string& bucket, const std::string& key, const std::string& content) {
    connection->put(bucket.c_str(), key.c_str(), content.data(), content.size());
  }
  std::string name(const std::string& bucket, const std::string& key) {
    cached.push_back("s3://KEYID:SECRET:" + bucket + "/" + key);
    return cached.back();
  }
  std::string get(const std::string& name) {
    return orvane::file_download_cache::get_instance().get_file(name);
  }
  // Object downloads so far (listings are GETs of the bucket alone).
  size_t downloads(const std::string& bucket, const std::string& key) const {
    std::istringstream log(read_file(log_name));
    size_t n = 0;
    for (std::string method, path; log >> method >> path;) {
      n += method == "GET" && path == "/" + bucket + "/" + key;
    }
    return n;
  }

  orv_test::test_certs certs;
  orvane_test::scratch_dir dir;
  std::string log_name = dir / "requests.log";
  std::unique_ptr<local_server> server;
  std::unique_ptr<scoped_env> default_host, ca_file;
  std::unique_ptr<cloudvat::CvConnection> connection;
  std::vector<std::string> cached;
};

// A replacement within the LastModified second of the cached copy is seen by
// its size or its ETag.
TEST_F(DownloadCacheVersions, ReplacementWithinTheSameSecondIsSeen) {
  const std::string bucket = "same-second-store";
  const std::string object = name(bucket, "t.vidx");
  put(bucket, "t.vidx", "one");
  const std::string first = get(object);
  EXPECT_EQ(read_file(first), "one");
  EXPECT_EQ(get(object), first);  // unchanged: no second download
  EXPECT_EQ(downloads(bucket, "t.vidx"), 1u);

  struct {
    const char* content;
    const char* what;
  } replacements[] = {{"two", "same size, other ETag"}, {"three", "other size"}};
  for (const auto& r : replacements) {
    SCOPED_TRACE(r.what);
    put(bucket, "t.vidx", r.content);
    const std::string copy = get(object);
    EXPECT_EQ(read_file(copy), r.content);
    EXPECT_EQ(get(object), copy);
  }
  EXPECT_EQ(downloads(bucket, "t.vidx"), 3u);
}

// The version is read before the download: an object replaced while it was
// downloaded is downloaded again at the next request, not served stale.
TEST_F(DownloadCacheVersions, ObjectChangedDuringTheDownloadIsFetchedAgain) {
  const std::string bucket = "changing-store";
  const std::string object = name(bucket, "t.vidx");
  put(bucket, "t.vidx", "old");
  put(bucket + "-next", "t.vidx", "new");
  EXPECT_EQ(read_file(get(object)), "old");
  EXPECT_EQ(read_file(get(object)), "new");
  EXPECT_EQ(read_file(get(object)), "new");
  EXPECT_EQ(downloads(bucket, "t.vidx"), 2u);
}

// A listing refused at revalidation is logged. With nothing known of the
// object at download time either, the copy stays in use.
TEST_F(DownloadCacheVersions, FailedRevalidationIsLogged) {
  const std::string bucket = "unlisted-store";
  const std::string object = name(bucket, "t.vidx");
  put(bucket, "t.vidx", "data");
  const std::string first = get(object);
  testing::internal::CaptureStderr();
  EXPECT_EQ(get(object), first);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Could not revalidate the cached copy of s3://" + bucket + "/t.vidx: "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("AccessDenied"), std::string::npos) << log;
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
  EXPECT_EQ(log.find("KEYID"), std::string::npos) << log;
  EXPECT_EQ(downloads(bucket, "t.vidx"), 1u);
}

}  // namespace
