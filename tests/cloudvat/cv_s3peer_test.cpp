// The client against a real S3 server (s3rver over TLS, verified against the
// test CA): objects, listings walked page by page, buckets and errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <cloudvat/cv_connection.hpp>
#include <common/s3_peer.hpp>

namespace {

using cloudvat::CvConnection;
using cloudvat::CvException;

// Runs the client against a live S3 peer supplied by orv_test::s3_peer_test; each test returns
// early when the base class marks it skipped. SetUp makes the peer the process's default store, so
// a connection built from a config with only keys reaches it, and then creates a new lowercase
// bucket named from a running counter and the test name. The helpers put, get and list on that
// bucket through one connection built on first use. Tests that build connections with an explicit
// host, CA file or environment changes call use_as_default_store again so later steps and tests
// reach the peer as before.
class S3Client : public orv_test::s3_peer_test {
 protected:
  void SetUp() override {
    orv_test::s3_peer_test::SetUp();
    // When the peer is unavailable the test is skipped and no bucket is made.
    if (IsSkipped()) return;
    // The default store of the process is the peer: no host in the config.
    peer().use_as_default_store();
    // The counter keeps bucket names distinct even if a test name repeats within one process.
    bucket = "b" + std::to_string(counter()++) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // S3 bucket names must be lowercase, and test names hold capitals.
    std::transform(bucket.begin(), bucket.end(), bucket.begin(), ::tolower);
    conn().createBucket(bucket.c_str());
  }
  static int& counter() {
    static int n = 0;
    return n;
  }
  // The default key is the peer's own; WrongKeyIdIsRefused passes another one.
  cloudvat::CvConfig config(const char* accKey = orv_test::s3_peer::access_key) {
    cloudvat::CvConfig c;
    c.accKey = accKey;
    c.secKey = orv_test::s3_peer::secret_key;
    return c;
  }
  CvConnection& conn() {
    // Built on first use, after SetUp has pointed the default store at the peer.
    if (!conn_) conn_.reset(new CvConnection(config()));
    return *conn_;
  }
  void put(const std::string& key, const std::string& body) {
    conn().put(bucket.c_str(), key.c_str(), body.data(), body.size());
  }
  // The body, or "<missing>" when the object does not exist.
  std::string get(const std::string& key, cloudvat::CvGetResponse* response = nullptr) {
    // One 1 MiB buffer; larger bodies would come back truncated.
    std::string buffer(1 << 20, '\0');
    cloudvat::CvGetResponse r;
    conn().get(bucket.c_str(), key.c_str(), &buffer[0], buffer.size(), &r);
    if (response) *response = r;
    // A negative loaded length means the object does not exist.
    if (r.loadedContentLength < 0) return "<missing>";
    buffer.resize(static_cast<size_t>(r.loadedContentLength));
    return buffer;
  }
  std::vector<std::string> keys(const char* prefix = nullptr, const char* delimiter = nullptr,
                                int page = 1000) {
    std::vector<cloudvat::CvObject> objects;
    conn().listAllObjects(bucket.c_str(), prefix, delimiter, objects, page);
    std::vector<std::string> out;
    // Common prefixes come back as entries with isDir set and get a " (dir)" suffix here.
    for (auto& o : objects) out.push_back(o.isDir ? o.key + " (dir)" : o.key);
    return out;
  }
  std::string bucket;
  std::unique_ptr<CvConnection> conn_;
};

TEST_F(S3Client, BaseUrlComesFromTheEnvironment) {
  EXPECT_EQ(conn().baseUrl(), "https://" + peer().host() + "/");
}

TEST_F(S3Client, PutGetRoundTripsBytesAndEtag) {
  // The explicit length keeps the embedded NUL, so all 22 bytes are sent.
  std::string body("line 1\nline 2\n\0binary\xff", 22);
  cloudvat::CvPutResponse put_response;
  conn().put(bucket.c_str(), "dir/a b&c.csv", body.data(), body.size(), "text/csv",
             cloudvat::CV_NO_CACHE_CONTROL, false, false, &put_response);
  // The returned ETag is a 32-character value, so its quotes were stripped.
  EXPECT_EQ(put_response.etag.size(), 32u) << put_response.etag;
  cloudvat::CvGetResponse got;
  EXPECT_EQ(get("dir/a b&c.csv", &got), body);
  EXPECT_EQ(got.etag, put_response.etag);
  EXPECT_FALSE(got.isTruncated);
}

TEST_F(S3Client, EmptyObjectRoundTrips) {
  put("empty", "");
  cloudvat::CvGetResponse got;
  EXPECT_EQ(get("empty", &got), "");
  EXPECT_EQ(got.loadedContentLength, 0);
}

TEST_F(S3Client, MissingKeyGivesMinusOne) {
  EXPECT_EQ(get("no/such/key"), "<missing>");
}

TEST_F(S3Client, LoaderThatRefusesBytesTruncatesWithoutError) {
  put("big", std::string(100000, 'x'));
  char small[10];
  cloudvat::CvGetResponse got;
  // The 10-byte buffer takes only the first bytes; get marks the response truncated instead of
  // throwing.
  conn().get(bucket.c_str(), "big", small, sizeof(small), &got);
  EXPECT_TRUE(got.isTruncated);
  EXPECT_EQ(got.loadedContentLength, 10);
  // The connection stays usable.
  EXPECT_EQ(get("big").size(), 100000u);
}

TEST_F(S3Client, UploaderStreamsTheBody) {
  struct Counting : cloudvat::CvPutRequestUploader {
    // 3,000,007 bytes, so uploads span many calls and the last one returns fewer bytes than asked
    // for.
    size_t left = 3 * 1000 * 1000 + 7;
    size_t onUpload(void* buffer, size_t size) override {
      size_t n = std::min(size, left);
      std::memset(buffer, 'z', n);
      left -= n;
      return n;
    }
  } uploader;
  size_t total = uploader.left;
  conn().put(bucket.c_str(), "streamed", &uploader, total);
  // Ten spare bytes make room for the whole object without truncation.
  std::string back(total + 10, '\0');
  cloudvat::CvGetResponse got;
  conn().get(bucket.c_str(), "streamed", &back[0], back.size(), &got);
  EXPECT_EQ(got.loadedContentLength, static_cast<int64_t>(total));
  EXPECT_EQ(back.substr(0, total), std::string(total, 'z'));
}

TEST_F(S3Client, UploaderExceptionFailsThePut) {
  struct Failing : cloudvat::CvPutRequestUploader {
    size_t onUpload(void*, size_t) override { throw std::runtime_error("disk gone"); }
  } uploader;
  try {
    conn().put(bucket.c_str(), "k", &uploader, 100);
    FAIL() << "no exception";
  } catch (const CvException& e) {
    // The uploader's exception is wrapped with the operation and key, like any other failure.
    EXPECT_STREQ(e.what(), "The 'put' operation for 'k' failed. disk gone");
  }
}

TEST_F(S3Client, DeleteRemovesAndMissingKeySucceeds) {
  put("k", "v");
  conn().del(bucket.c_str(), "k");
  EXPECT_EQ(get("k"), "<missing>");
  // Deleting a key that is gone or never existed does not throw.
  EXPECT_NO_THROW(conn().del(bucket.c_str(), "k"));
  EXPECT_NO_THROW(conn().del(bucket.c_str(), "never/was"));
}

// Nine keys under "d/" in pages of 2 take five pages (2+2+2+2+1); "q&a.txt" checks that "&"
// survives the XML listing, and "other" lies outside the prefix.
TEST_F(S3Client, ListingsWalkEveryPageInOrder) {
  std::vector<std::string> expected;
  for (int i = 0; i < 7; ++i) expected.push_back("d/k" + std::to_string(i));
  expected.push_back("d/q&a.txt");
  expected.push_back("d/sub/x");
  put("other", "o");
  for (auto& k : expected) put(k, k);
  // Pages of 2 entries: five pages, each continued from its last key.
  EXPECT_EQ(keys("d/", nullptr, 2), expected);
  EXPECT_EQ(keys("d/", nullptr, 1000), expected);
  std::vector<std::string> all = expected;
  all.push_back("other");
  // All ten keys in pages of 3 take four pages, still in key order.
  EXPECT_EQ(keys(nullptr, nullptr, 3), all);
}

TEST_F(S3Client, DelimiterGivesCommonPrefixes) {
  for (const char* k : {"top/a", "top/b/1", "top/b/2", "top/c&d/1", "top/z"}) put(k, "x");
  // "top/b/1" and "top/b/2" fold into one prefix entry; both lists are sorted because objects and
  // prefixes are collected separately.
  std::vector<std::string> expected = {"top/a", "top/z", "top/b/ (dir)", "top/c&d/ (dir)"};
  std::vector<std::string> got = keys("top/", "/", 1000);
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

TEST_F(S3Client, ListedObjectsCarrySizeDateAndEtag) {
  cloudvat::CvPutResponse put_response;
  conn().put(bucket.c_str(), "one", "12345", 5, nullptr, cloudvat::CV_NO_CACHE_CONTROL, false,
             false, &put_response);
  std::vector<cloudvat::CvObject> objects;
  conn().listAllObjects(bucket.c_str(), nullptr, nullptr, objects);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].key, "one");
  EXPECT_EQ(objects[0].size, 5);
  EXPECT_EQ(objects[0].etag, put_response.etag);
  EXPECT_FALSE(objects[0].lastModified.empty());
  EXPECT_FALSE(objects[0].isDir);
}

TEST_F(S3Client, DelAllDeletesOnlyThePrefix) {
  for (int i = 0; i < 5; ++i) put("gone/" + std::to_string(i), "x");
  put("kept", "x");
  // A page size of 2 makes the five keys under "gone/" span three listing pages.
  conn().delAll(bucket.c_str(), "gone/", 2);
  EXPECT_EQ(keys(), std::vector<std::string>{"kept"});
}

TEST_F(S3Client, BucketListHoldsTheBucket) {
  std::vector<cloudvat::CvBucket> buckets;
  conn().listAllBuckets(buckets);
  auto it = std::find_if(buckets.begin(), buckets.end(),
                         [&](const cloudvat::CvBucket& b) { return b.name == bucket; });
  ASSERT_NE(it, buckets.end());
  EXPECT_FALSE(it->creationDate.empty());
}

TEST_F(S3Client, BucketCanBeDeleted) {
  std::string other = bucket + "-2";
  conn().createBucket(other.c_str());
  conn().delBucket(other.c_str());
  std::vector<cloudvat::CvBucket> buckets;
  conn().listAllBuckets(buckets);
  for (auto& b : buckets) EXPECT_NE(b.name, other);
}

TEST_F(S3Client, MultipartUploadJoinsItsParts) {
  cloudvat::CvInitiateMultipartUploadResponse init;
  conn().initiateMultipartUpload(bucket.c_str(), "multi/part", nullptr,
                                 cloudvat::CV_NO_CACHE_CONTROL, false, false, &init);
  ASSERT_FALSE(init.uploadId.empty());
  // The first part is 5 MiB, the smallest size S3 accepts for a part that is not the last one.
  std::string first(5 * 1024 * 1024, 'a'), second = "tail";
  cloudvat::CvPutResponse parts[2];
  conn().putPart(bucket.c_str(), "multi/part", init.uploadId.c_str(), 1, first.data(),
                 first.size(), &parts[0]);
  conn().putPart(bucket.c_str(), "multi/part", init.uploadId.c_str(), 2, second.data(),
                 second.size(), &parts[1]);
  EXPECT_EQ(parts[1].partNumber, 2u);
  EXPECT_FALSE(parts[1].etag.empty());
  cloudvat::CvCompleteMultipartUploadResponse done;
  conn().completeMultipartUpload(bucket.c_str(), "multi/part", init.uploadId.c_str(), parts, 2,
                                 &done);
  EXPECT_FALSE(done.etag.empty());
  std::string back(first.size() + 100, '\0');
  cloudvat::CvGetResponse got;
  conn().get(bucket.c_str(), "multi/part", &back[0], back.size(), &got);
  back.resize(static_cast<size_t>(got.loadedContentLength));
  EXPECT_TRUE(back == first + second);
}

std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const CvException& e) {
    return e.what();
  }
  return "";
}

TEST_F(S3Client, MissingBucketFailsWithTheServersCode) {
  // The summary names the key for a put, but the bucket for a listing, as the check below shows.
  std::string text = failure([&] { conn().put("no-such-bucket", "k", "v", 1); });
  EXPECT_EQ(text.rfind("The 'put' operation for 'k' failed. ", 0), 0u) << text;
  EXPECT_NE(text.find("failed. HTTP 404 (Code='NoSuchBucket')."), std::string::npos) << text;
  text = failure([&] {
    char buffer[4];
    conn().get("no-such-bucket", "k", buffer, sizeof(buffer));
  });
  EXPECT_NE(text.find("Code='NoSuchBucket'"), std::string::npos) << text;
  text = failure([&] {
    std::vector<cloudvat::CvObject> objects;
    conn().listAllObjects("no-such-bucket", nullptr, nullptr, objects);
  });
  EXPECT_EQ(text.rfind("The 'listObjects' operation for 'no-such-bucket' failed. ", 0), 0u) << text;
  EXPECT_NE(text.find("Code='NoSuchBucket'"), std::string::npos) << text;
}

TEST_F(S3Client, WrongKeyIdIsRefused) {
  CvConnection wrong(config("NOT-A-KEY"));
  std::string text = failure([&] { wrong.put(bucket.c_str(), "k", "v", 1); });
  EXPECT_NE(text.find("Code='InvalidAccessKeyId'"), std::string::npos) << text;
  EXPECT_EQ(text.find(orv_test::s3_peer::secret_key), text.find("S3RVER"));
}

TEST_F(S3Client, ExplicitHostAndCaFileWork) {
  ::unsetenv("CLOUDVAT_S3_HOST");
  ::unsetenv("CLOUDVAT_CA_FILE");
  // The host and CA come only from the config, with both environment variables unset.
  std::string ca = peer().ca_file();
  std::string host = "127.0.0.1";
  std::string port = std::to_string(peer().port());
  cloudvat::CvConfig c = config();
  c.host = host.c_str();
  c.port = port.c_str();
  c.sslCertFile = ca.c_str();
  CvConnection explicit_conn(c);
  explicit_conn.put(bucket.c_str(), "k", "v", 1);
  // Restores the default store so the helper's connection reaches the peer.
  peer().use_as_default_store();
  EXPECT_EQ(get("k"), "v");
}

TEST_F(S3Client, UnknownCaIsRefusedAndNoneSkipsVerification) {
  ::unsetenv("CLOUDVAT_CA_FILE");
  // With no CA file, the peer's certificate is not trusted and the put fails.
  std::string text = failure([&] { CvConnection(config()).put(bucket.c_str(), "k", "v", 1); });
  EXPECT_NE(text, "");
  cloudvat::CvConfig c = config();
  // Only the exact word switches verification off; anything else names a CA file.
  for (const char* file : {"None", "none ", "/nonexistent/ca.pem"}) {
    c.sslCertFile = file;
    EXPECT_NE(failure([&] { CvConnection(c).put(bucket.c_str(), "k", "v", 1); }), "") << file;
  }
  c.sslCertFile = "none";
  EXPECT_NO_THROW(CvConnection(c).put(bucket.c_str(), "k", "v", 1));
  peer().use_as_default_store();
}

TEST_F(S3Client, ConnectionsOnSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so errors need no lock.
  std::vector<std::string> errors(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      try {
        // Each thread builds and uses its own connection.
        CvConnection own(config());
        for (int i = 0; i < 5; ++i) {
          std::string key = "t" + std::to_string(t) + "/" + std::to_string(i);
          own.put(bucket.c_str(), key.c_str(), key.data(), key.size());
          char back[16];
          cloudvat::CvGetResponse got;
          own.get(bucket.c_str(), key.c_str(), back, sizeof(back), &got);
          if (std::string(back, static_cast<size_t>(got.loadedContentLength)) != key)
            errors[t] = "wrong body for " + key;
        }
      } catch (const std::exception& e) {
        errors[t] = e.what();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (auto& e : errors) EXPECT_EQ(e, "");
  // Four threads each put five keys, giving 20.
  EXPECT_EQ(keys().size(), 20u);
}

TEST_F(S3Client, PlainHttpToTheTlsPortFails) {
  cloudvat::CvConfig c = config();
  c.isHttps = false;
  CvConnection plain(c);
  // The timeout bounds how long the failed plain request can wait.
  plain.setTimeout(5000);
  EXPECT_NE(failure([&] { plain.put(bucket.c_str(), "k", "v", 1); }), "");
}

}  // namespace
