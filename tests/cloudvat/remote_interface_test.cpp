// The remote-storage interface as the file access layer sees it: local names
// pass through the download cache unchanged, and object-store, HDFS and web
// names that cannot be reached fail through their normal error surfaces.
// CTest points the default object store at a closed loopback port.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <ios>
#include <utility>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>

#include <cloudvat/file_download_cache.hpp>
#include <fileio/hdfs.hpp>
#include <cloudvat/s3_api.hpp>
#include <fileio/fs_utils.hpp>
#include <fileio/general_fstream.hpp>

namespace {

class DownloadCache : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (boost::filesystem::temp_directory_path() / "orv_cv_XXXXXX").string();
    ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
    dir = pattern;
    file = dir + "/data.csv";
    std::ofstream(file) << "a,b\n";
  }
  void TearDown() override { boost::filesystem::remove_all(dir); }
  std::string dir, file;
};

TEST_F(DownloadCache, LocalNamesPassThrough) {
  auto& cache = orvane::file_download_cache::get_instance();
  EXPECT_EQ(cache.get_file(file), file);
  EXPECT_EQ(cache.get_file("relative/missing.csv"), "relative/missing.csv");
  EXPECT_EQ(cache.get_file("file://" + file), file);
  EXPECT_EQ(cache.get_file("file://" + dir), dir);
}

std::string failure_of(const std::string& name) {
  try {
    orvane::file_download_cache::get_instance().get_file(name);
  } catch (std::ios_base::failure& e) {
    return e.what();
  }
  return "";
}

TEST_F(DownloadCache, RemoteNamesFailWithSanitisedMessage) {
  std::string s3 = failure_of("s3://AKID:SECRET:bucket/key.csv");
  EXPECT_EQ(s3.rfind("Fail to download from s3://bucket/key.csv. ", 0), 0u) << s3;
  EXPECT_EQ(s3.find("SECRET"), std::string::npos);

  std::string web = failure_of("https://user:pw@example.invalid/x.csv");
  EXPECT_EQ(web.rfind("Fail to download from https://example.invalid/x.csv. ", 0), 0u) << web;
  EXPECT_EQ(web.find("pw@"), std::string::npos);

  // A "file://" name that cannot be read in place fails; it is never fetched.
  EXPECT_EQ(failure_of("file://" + dir + "/missing").rfind("Fail to download from ", 0), 0u);
}

// Careless location arguments: neither the error nor anything on standard
// error shows the secret.
TEST_F(DownloadCache, CarelessNamesKeepTheirSecrets) {
  for (const std::string name :
       {" s3://KEY:SECRET:bucket/t", "s3://KEY:SECRET@bucket/t",
        "https://example.invalid/t?Signature=SECRET&Expires=1",
        "https://example.invalid/t?X-Amz-Signature=SECRET&X-Amz-Credential=SECRET"}) {
    SCOPED_TRACE(name);
    testing::internal::CaptureStderr();
    const std::string error = failure_of(name);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error.find("Fail to download from "), 0u) << error;
    EXPECT_EQ(error.find("SECRET"), std::string::npos) << error;
    EXPECT_EQ(logged.find("SECRET"), std::string::npos) << logged;
  }
}

// A doubled ':' or a bucket no store accepts is refused before any request:
// the error names the sanitised name, and nothing shows the secret.
TEST_F(DownloadCache, MalformedBucketsAreRefusedBeforeAnyRequest) {
  const std::pair<std::string, std::string> cases[] = {
      {"s3://KEY::SECRET:bucket/t", "s3://***"},
      {"s3://KEY::SEC/RET:bucket/t", "s3://***"},
      {"s3://KEY:SECRET:user@bucket/t", "s3://***@bucket/t"},
      {"s3://KEY:SECRET:bu:cket/t", "s3://***"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    testing::internal::CaptureStderr();
    const std::string error = failure_of(c.first);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "Fail to download from " + c.second + ". Malformed URL");
    EXPECT_EQ(logged.find("Downloading from"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("SEC"), std::string::npos) << logged;
    EXPECT_EQ(cloudvat::list_objects(c.first, "").error, "Malformed URL");
    EXPECT_EQ(cloudvat::delete_object(c.first, ""), "Malformed URL");
  }
}

TEST(RemoteUnreachable, ObjectStoreAndHdfsAreUnavailable) {
  EXPECT_EQ(cloudvat::is_directory("s3://k:s:bucket/x", ""), std::make_pair(false, false));
  EXPECT_FALSE(cloudvat::delete_object("s3://k:s:bucket/x", "").empty());
  EXPECT_FALSE(orvane::hdfs::get_hdfs().good());
  EXPECT_FALSE(orvane::hdfs::get_hdfs("nn", 8020).good());
  // The same cached connection comes back.
  EXPECT_EQ(&orvane::hdfs::get_hdfs("nn", 8020), &orvane::hdfs::get_hdfs("nn", 8020));

  using orvane::fileio::file_status;
  EXPECT_EQ(orvane::fileio::get_file_status("s3://k:s:bucket/x"), file_status::MISSING);
  EXPECT_EQ(orvane::fileio::get_file_status("hdfs://nn:8020/x"), file_status::MISSING);
  EXPECT_TRUE(orvane::fileio::get_directory_listing("s3://k:s:bucket/").empty());
  EXPECT_TRUE(orvane::fileio::get_directory_listing("hdfs://nn:8020/x").empty());
}

std::string open_failure(const std::string& name, bool write) {
  try {
    if (write) {
      orvane::general_ofstream out(name);
    } else {
      orvane::general_ifstream in(name);
    }
  } catch (std::ios_base::failure& e) {
    return e.what();
  }
  return "";
}

// The sanitised name, then the client's reason (which names no credential).
TEST(RemoteUnreachable, StreamsReportCannotOpen) {
  const std::string s3 = open_failure("s3://AKID:SECRET:bucket/obj", false);
  EXPECT_TRUE(boost::algorithm::starts_with(s3, "Cannot open s3://bucket/obj: ")) << s3;
  EXPECT_NE(s3.find("Couldn't connect to server"), std::string::npos) << s3;
  EXPECT_EQ(s3.find("SECRET"), std::string::npos) << s3;
  EXPECT_EQ(open_failure("hdfs://nn:8020/x", false), "Cannot open hdfs://nn:8020/x");
  EXPECT_EQ(open_failure("hdfs://nn:8020/x", true), "Cannot open hdfs://nn:8020/x");
  const std::string web = open_failure("https://example.invalid/a.csv", false);
  EXPECT_TRUE(boost::algorithm::starts_with(web, "Cannot open https://example.invalid/a.csv: ")) << web;
}

}  // namespace
