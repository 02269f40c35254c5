// Signatures checked exactly by an independent verifier (sig_verifier.py):
// it rebuilds the string to sign from the raw request, so a wrong secret,
// a wrongly escaped key or a Date that differs from the signed one fails.
// It also captures the header lines exactly as they were sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <cloudvat/cv_connection.hpp>
#include <common/s3_peer.hpp>
#include <common/server_process.hpp>

namespace {

using cloudvat::CvConnection;

class Verifier : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    if (!orv_test::s3_peer::available(&why)) return;
    dir_ = orv_test::make_temp_dir("orv_sigverifier");
    orv_test::s3_peer::make_certs(dir_);
    server_.reset(new orv_test::server_process());
    port_ = server_->start({ORV_PYTHON3, ORV_SIG_VERIFIER, dir_ + "/server.pem",
                            dir_ + "/server.key", "AKIDEXAMPLE", "right/secret+key",
                            dir_ + "/capture.jsonl"},
                           dir_ + "/verifier.log", "PORT ");
  }
  static void TearDownTestSuite() {
    server_.reset();
    if (!dir_.empty()) orv_test::remove_tree(dir_);
    dir_.clear();
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "openssl was not found when the build was configured";
  }

  std::unique_ptr<CvConnection> connect(const char* secret) {
    port_text_ = std::to_string(port_);
    ca_ = dir_ + "/ca.pem";
    cloudvat::CvConfig c;
    c.accKey = "AKIDEXAMPLE";
    c.secKey = secret;
    c.host = "127.0.0.1";
    c.port = port_text_.c_str();
    c.sslCertFile = ca_.c_str();
    return std::unique_ptr<CvConnection>(new CvConnection(c));
  }

  // Header lines of the last request the verifier saw, as "Name: value".
  std::vector<std::string> last_headers() {
    std::string text = orv_test::read_text_file(dir_ + "/capture.jsonl");
    size_t start = text.rfind('\n', text.size() - 2);
    std::string line = text.substr(start == std::string::npos ? 0 : start + 1);
    std::vector<std::string> out;
    // The line is {"request": ..., "headers": [["Name", "value"], ...], "body": n}.
    size_t at = line.find("\"headers\": [");
    size_t end = line.find("]], \"body\"");
    std::string list = line.substr(at + 12, end + 1 - (at + 12));
    size_t pos = 0;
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

TEST_F(Verifier, EveryKindOfRequestVerifies) {
  auto c = connect("right/secret+key");
  const char* key = "dir/a b&c=d+e~%.csv";
  c->put("bk", key, "12345", 5, "text/csv", 0, true, true);
  char buffer[16] = {0};
  cloudvat::CvGetResponse got;
  c->get("bk", key, buffer, sizeof(buffer), &got);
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

TEST_F(Verifier, WrongSecretIsRejected) {
  auto c = connect("wrong/secret+key");
  try {
    c->put("bk", "k", "v", 1);
    FAIL() << "accepted";
  } catch (const cloudvat::CvException& e) {
    std::string text = e.what();
    EXPECT_NE(text.find("(Code='SignatureDoesNotMatch', RequestId='verifier')"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
}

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
  EXPECT_EQ(h[6].size(), std::string("Authorization: AWS AKIDEXAMPLE:").size() + 28);
  EXPECT_EQ(h[7], "Connection: Keep-Alive");
  EXPECT_EQ(h[8], "Content-Length: 5");

  char buffer[16];
  c->get("bk", "k", buffer, sizeof(buffer));
  names.clear();
  for (auto& line : last_headers()) names.push_back(line.substr(0, line.find(':')));
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Date", "Authorization", "Connection"}));
}

}  // namespace
