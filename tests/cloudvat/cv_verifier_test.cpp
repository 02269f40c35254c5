// Signatures checked exactly by an independent verifier (sig_verifier.py):
// it rebuilds the string to sign from the raw request, so a wrong secret,
// a wrongly escaped key or a Date that differs from the signed one fails.
// It also captures the header lines exactly as they were sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <cloudvat/cv_connection.hpp>
#include <common/s3_peer.hpp>
#include <common/server_process.hpp>

namespace {

using cloudvat::CvConnection;

// One verifier process serves the whole suite. SetUpTestSuite fills the static server_, dir_ and
// port_ once, every test connects to that port, and TearDownTestSuite stops the process and
// deletes the directory.
class Verifier : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    // When the peer is unavailable, server_ stays null and SetUp skips every test instead of
    // failing it.
    if (!orv_test::s3_peer::available(&why)) return;
    dir_ = orv_test::make_temp_dir("orv_sigverifier");
    orv_test::s3_peer::make_certs(dir_);
    server_.reset(new orv_test::server_process());
    // The verifier gets its certificate, key, the accepted access key and secret, and the capture
    // file path. The verifier log and the prefix "PORT " go to start, and its result is used as
    // the port.
    port_ = server_->start({ORV_PYTHON3, ORV_SIG_VERIFIER, dir_ + "/server.pem",
                            dir_ + "/server.key", "AKIDEXAMPLE", "right/secret+key",
                            dir_ + "/capture.jsonl"},
                           dir_ + "/verifier.log", "PORT ");
  }
  // Resetting server_ first stops the process before its directory is removed.
  static void TearDownTestSuite() {
    server_.reset();
    if (!dir_.empty()) orv_test::remove_tree(dir_);
    dir_.clear();
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "openssl was not found when the build was configured";
  }

  // The port text and CA path are members because CvConfig is given c_str() pointers into them,
  // which must stay valid while the connection is used.
  std::unique_ptr<CvConnection> connect(const char* secret,
                                        cloudvat::CvStorType type = cloudvat::CvStorS3) {
    port_text_ = std::to_string(port_);
    ca_ = dir_ + "/ca.pem";
    cloudvat::CvConfig c;
    c.accKey = "AKIDEXAMPLE";
    c.secKey = secret;
    c.host = "127.0.0.1";
    c.port = port_text_.c_str();
    c.sslCertFile = ca_.c_str();
    c.storType = type;
    return std::unique_ptr<CvConnection>(new CvConnection(c));
  }

  // capture.jsonl holds one line per request. Starting rfind at size()-2 skips the final newline,
  // so the result is the last line. With a single line, npos makes it the whole text.
  std::string last_capture() {
    std::string text = orv_test::read_text_file(dir_ + "/capture.jsonl");
    size_t start = text.rfind('\n', text.size() - 2);
    return text.substr(start == std::string::npos ? 0 : start + 1);
  }

  // Request line of the last request the verifier saw.
  std::string last_request() {
    std::string line = last_capture();
    // 12 is the length of "request": " including the opening quote of the value.
    size_t at = line.find("\"request\": \"") + 12;
    return line.substr(at, line.find('"', at) - at);
  }

  // Client port of the last request: the same port means the same connection.
  int last_client_port() {
    std::string line = last_capture();
    // 8 is the length of "port": followed by its space; atoi stops at the first non-digit.
    return std::atoi(line.c_str() + line.find("\"port\": ") + 8);
  }

  // Header lines of the last request the verifier saw, as "Name: value".
  std::vector<std::string> last_headers() {
    std::string line = last_capture();
    std::vector<std::string> out;
    // The line is {"request": ..., "headers": [["Name", "value"], ...], "body": n}.
    size_t at = line.find("\"headers\": [");
    size_t end = line.find("]], \"body\"");
    // Starts after the 12 characters of "headers": [ and ends just past the first ']' of "]]". The
    // list thus holds every ["Name", "value"] pair.
    std::string list = line.substr(at + 12, end + 1 - (at + 12));
    size_t pos = 0;
    // Each pair becomes "Name: value". The +2 and +4 skip [" and ", ", and pos moves to the pair's
    // close so the search continues after it.
    while ((pos = list.find("[\"", pos)) != std::string::npos) {
      size_t mid = list.find("\", \"", pos);
      size_t close = list.find("\"]", mid);
      out.push_back(list.substr(pos + 2, mid - pos - 2) + ": " +
                    list.substr(mid + 4, close - mid - 4));
      pos = close;
    }
    return out;
  }

  static std::unique_ptr<orv_test::server_process> server_;
  static std::string dir_;
  static int port_;
  std::string port_text_, ca_;
};

std::unique_ptr<orv_test::server_process> Verifier::server_;
std::string Verifier::dir_;
int Verifier::port_ = 0;

// One key containing a blank, &, =, +, ~ and % goes through every request kind. Any signature the
// verifier rejects throws and fails the test. The verifier answers the get with "verified" and the
// initiation with upload id U1.
TEST_F(Verifier, EveryKindOfRequestVerifies) {
  auto c = connect("right/secret+key");
  const char* key = "dir/a b&c=d+e~%.csv";
  c->put("bk", key, "12345", 5, "text/csv", 0, true, true);
  char buffer[16] = {0};
  cloudvat::CvGetResponse got;
  c->get("bk", key, buffer, sizeof(buffer), &got);
  // loadedContentLength is the number of body bytes written into buffer.
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(got.loadedContentLength)), "verified");
  c->del("bk", key);
  std::vector<cloudvat::CvObject> objects;
  c->listAllObjects("bk", "dir/", "/", objects);
  cloudvat::CvInitiateMultipartUploadResponse init;
  c->initiateMultipartUpload("bk", key, nullptr, cloudvat::CV_NO_CACHE_CONTROL, false, false, &init);
  EXPECT_EQ(init.uploadId, "U1");
  c->putPart("bk", key, "U1", 3, "xy", 2);
  c->createBucket("bk2");
}

// The rejection surfaces as CvException carrying the HTTP status and error code. Because the wrong
// secret itself contains "secret", the second check shows the message does not echo it.
TEST_F(Verifier, WrongSecretIsRejected) {
  auto c = connect("wrong/secret+key");
  try {
    c->put("bk", "k", "v", 1);
    FAIL() << "accepted";
  } catch (const cloudvat::CvException& e) {
    std::string text = e.what();
    EXPECT_NE(text.find("HTTP 403 (Code='SignatureDoesNotMatch')."), std::string::npos)
        << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
}

// cacheMaxAge 60 with both flags set produces every optional header. Host and Content-Length come
// from libcurl, so the signed headers must sit between them in requestHeaders' order.
TEST_F(Verifier, HeaderListIsExactlyTheSignedOne) {
  auto c = connect("right/secret+key");
  c->put("bk", "k", "12345", 5, "text/csv", 60, true, true);
  std::vector<std::string> h = last_headers();
  ASSERT_GE(h.size(), 8u);
  // libcurl's own Host and Content-Length around ours; no Accept, Expect or
  // Transfer-Encoding at all.
  std::vector<std::string> names;
  for (auto& line : h) names.push_back(line.substr(0, line.find(':')));
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Cache-Control", "Content-Type", "Date",
                                             "x-amz-acl", "x-amz-server-side-encryption",
                                             "Authorization", "Connection", "Content-Length"}));
  EXPECT_EQ(h[1], "Cache-Control: public, max-age=60");
  EXPECT_EQ(h[2], "Content-Type: text/csv");
  EXPECT_EQ(h[4], "x-amz-acl: public-read");
  EXPECT_EQ(h[5], "x-amz-server-side-encryption: AES256");
  EXPECT_EQ(h[6].rfind("Authorization: AWS AKIDEXAMPLE:", 0), 0u) << h[6];
  // 28 is the signature length, the same as the literal checked in the signing test.
  EXPECT_EQ(h[6].size(), std::string("Authorization: AWS AKIDEXAMPLE:").size() + 28);
  EXPECT_EQ(h[7], "Connection: Keep-Alive");
  EXPECT_EQ(h[8], "Content-Length: 5");

  char buffer[16];
  c->get("bk", "k", buffer, sizeof(buffer));
  names.clear();
  for (auto& line : last_headers()) names.push_back(line.substr(0, line.find(':')));
  // A get carries only Date, Authorization and Connection besides Host, with no Content-Length.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Date", "Authorization", "Connection"}));
}

// The same client port across get, put, get and del shows the connection is reused. A second
// CvConnection opens its own socket, so its port differs.
TEST_F(Verifier, OneConnectionServesRequestAfterRequest) {
  auto c = connect("right/secret+key");
  char buffer[16];
  c->get("bk", "k", buffer, sizeof(buffer));
  int port = last_client_port();
  EXPECT_GT(port, 0);
  c->put("bk", "k", "v", 1);
  EXPECT_EQ(last_client_port(), port);
  c->get("bk", "k", buffer, sizeof(buffer));
  EXPECT_EQ(last_client_port(), port);
  c->del("bk", "k");
  EXPECT_EQ(last_client_port(), port);
  auto other = connect("right/secret+key");
  other->get("bk", "k", buffer, sizeof(buffer));
  EXPECT_NE(last_client_port(), port);
}

struct ListingCase {
  const char* name;
  cloudvat::CvStorType type;
  const char* prefix;
  const char* marker;
  const char* delimiter;
  int maxKeys;
  const char* request;
};

// Combines the shared fixture with parameters so listing cases reuse the one verifier process.
class VerifiedListing : public Verifier, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(VerifiedListing, SendsItsQueryAndSignsTheBucket) {
  const ListingCase& l = GetParam();
  auto c = connect("right/secret+key", l.type);
  std::vector<cloudvat::CvObject> objects;
  c->listObjects("bk", l.prefix, l.marker, l.delimiter, l.maxKeys, objects);
  EXPECT_EQ(last_request(), l.request);
}

// Traced rules: parameters are sorted by name and escaped. Null parameters are left out, but an
// empty marker is still sent as "marker=", or "marker=%20" for Walrus. maxKeys 0 leaves out
// max-keys. With everything null, no query is sent at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifiedListing,
    ::testing::Values(
        ListingCase{"PrefixAndMaxKeys", cloudvat::CvStorS3, "dir/x", "", nullptr, 1000,
                    "GET /bk/?marker=&max-keys=1000&prefix=dir%2Fx HTTP/1.0"},
        ListingCase{"Walrus", cloudvat::CvStorWalrus, "dir/x", "", nullptr, 1000,
                    "GET /services/Walrus/bk/?marker=%20&max-keys=1000&prefix=dir%2Fx HTTP/1.0"},
        ListingCase{"Delimiter", cloudvat::CvStorS3, "p/", "p/a&b", "/", 0,
                    "GET /bk/?delimiter=%2F&marker=p%2Fa%26b&prefix=p%2F HTTP/1.0"},
        ListingCase{"Nothing", cloudvat::CvStorS3, nullptr, nullptr, nullptr, 0,
                    "GET /bk/ HTTP/1.0"}),
    [](const ::testing::TestParamInfo<ListingCase>& info) { return std::string(info.param.name); });

// The key "a b" is escaped but uploadId "U/1" is sent as is. The uploads listing sends ?uploads
// first, then key-marker, max-uploads=1000, prefix and upload-id-marker. delBucket targets "/bk/"
// and listAllBuckets targets "/".
TEST_F(Verifier, MultipartRequestsCarryTheirSubresources) {
  auto c = connect("right/secret+key");
  c->putPart("bk", "a b", "U/1", 3, "xy", 2);
  EXPECT_EQ(last_request(), "PUT /bk/a%20b?partNumber=3&uploadId=U/1 HTTP/1.0");
  c->abortMultipartUpload("bk", "k", "U2");
  EXPECT_EQ(last_request(), "DELETE /bk/k?uploadId=U2 HTTP/1.0");
  std::vector<cloudvat::CvMultipartUpload> uploads;
  c->listAllMultipartUploads("bk", "p", nullptr, uploads);
  EXPECT_EQ(last_request(),
            "GET /bk/?uploads&key-marker=&max-uploads=1000&prefix=p&upload-id-marker= HTTP/1.0");
  c->delBucket("bk");
  EXPECT_EQ(last_request(), "DELETE /bk/ HTTP/1.0");
  std::vector<cloudvat::CvBucket> buckets;
  c->listAllBuckets(buckets);
  EXPECT_EQ(last_request(), "GET / HTTP/1.0");
}

}  // namespace
