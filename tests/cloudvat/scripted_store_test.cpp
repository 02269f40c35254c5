// A connection and the transfer functions against a scripted store that
// misbehaves: listings that answer "truncated" without moving on, bodies
// that stall or trickle, and an upload whose source ends early.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <chrono>
#include <thread>

#include <cloudvat/cv_connection.hpp>
#include <cloudvat/s3_api.hpp>
#include <util/cancel.hpp>

#include "cloudvat/local_server.hpp"
#include "cloudvat/test_certs.hpp"
#include "fileio/fileio_test_util.hpp"

namespace {

// Starts a Python script as a local TLS server with the test certificates, and the script logs one
// line per request to a scratch file; connect builds a fresh connection to that server.
class ScriptedStore : public ::testing::Test {
 protected:
  void SetUp() override {
    server.reset(new orv_test::local_server(
        {ORV_PYTHON3_EXE, std::string(ORV_SOURCE_DIR) + "/tests/cloudvat/servers/redirect_endpoint.py",
         "--cert", certs.cert(), "--key", certs.key(), "--log", log_name, "--ports", "1"}));
    // The server's first output line holds its port after a five-character prefix, which substr(5)
    // drops.
    host = "127.0.0.1:" + server->first_line().substr(5);
  }

  std::unique_ptr<cloudvat::CvConnection> connect() {
    cloudvat::CvConfig config;
    config.accKey = "k";
    config.secKey = "s";
    config.host = host.c_str();
    config.isHttps = true;
    std::string ca = certs.ca_file();
    config.sslCertFile = ca.c_str();
    return std::unique_ptr<cloudvat::CvConnection>(new cloudvat::CvConnection(config));
  }

  // Requests are counted as log lines; tests compare the count before and after a call.
  size_t requests() const {
    std::istringstream log(orvane_test::read_file(log_name));
    size_t count = 0;
    for (std::string line; std::getline(log, line);) ++count;
    return count;
  }

  orv_test::test_certs certs;
  orvane_test::scratch_dir dir;
  std::string log_name = dir / "requests.log";
  std::unique_ptr<orv_test::local_server> server;
  std::string host;
};

struct StuckCase {
  const char* bucket;
  const char* message;  // part of the error
  size_t max_requests;  // listing pages (and deletions) before the error
};

// Each bucket name selects one scripted misbehaviour of the server, which the expected message
// describes.
const StuckCase STUCK[] = {
    {"stuck-empty", "without a marker for the next page", 1},
    {"stuck-same", "does not advance past 'a'", 2},
};

// Only CvException is caught, so any other exception fails the test; "no error" makes a missing
// throw show up in the message checks.
template <typename Run>
std::string failure_of(Run run) {
  try {
    run();
  } catch (const cloudvat::CvException& e) {
    return e.what();
  }
  return "no error";
}

TEST_F(ScriptedStore, ObjectListingsEndWhenAPageDoesNotAdvance) {
  for (const StuckCase& c : STUCK) {
    SCOPED_TRACE(c.bucket);
    size_t before = requests();
    std::vector<cloudvat::CvObject> objects;
    std::string error = failure_of([&] { connect()->listAllObjects(c.bucket, "p", "/", objects); });
    EXPECT_NE(error.find(std::string("truncated listing of '") + c.bucket + "/p'"), std::string::npos)
        << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // The bound proves the loop stopped instead of fetching the same page again and again.
    EXPECT_LE(requests() - before, c.max_requests);
  }
}

TEST_F(ScriptedStore, PrefixDeletionEndsWhenAPageDoesNotAdvance) {
  for (const StuckCase& c : STUCK) {
    SCOPED_TRACE(c.bucket);
    size_t before = requests();
    std::string error = failure_of([&] { connect()->delAll(c.bucket, "p"); });
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // Listing pages and the deletion of the one entry of each.
    EXPECT_LE(requests() - before, 2 * c.max_requests);
  }
}

TEST_F(ScriptedStore, UploadListingsEndWhenAPageDoesNotAdvance) {
  const StuckCase uploads[] = {
      {"stuck-empty", "without a marker for the next page", 1},
      {"stuck-same", "does not advance past 'k'", 2},
  };
  for (const StuckCase& c : uploads) {
    SCOPED_TRACE(c.bucket);
    size_t before = requests();
    std::vector<cloudvat::CvMultipartUpload> found;
    // Uploads are paged by their own markers, so the stuck-same case reports 'k' here.
    std::string error =
        failure_of([&] { connect()->listAllMultipartUploads(c.bucket, "p", nullptr, found); });
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_LE(requests() - before, c.max_requests);
    // Aborting walks the same listing and must stop in the same way.
    error = failure_of([&] { connect()->abortAllMultipartUploads(c.bucket, "p"); });
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A body that keeps moving is not cut by the whole-request limit, which still
// holds for requests without one; a body that stops ends by the stall rule.
TEST_F(ScriptedStore, BodiesMoveUnderTheStallRuleOtherRequestsUnderTheLimit) {
  auto c = connect();
  // The slow body outlasts the whole-request limit yet completes, because a body that keeps moving
  // is governed by the stall rule.
  c->setTimeout(1000);
  c->setStallTime(2);
  char buffer[16];
  cloudvat::CvGetResponse got;
  c->get("slow", "obj", buffer, sizeof buffer, &got);  // about 3 s
  // Only 10 of the 16 buffer bytes are filled.
  EXPECT_EQ(got.loadedContentLength, 10);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");

  auto start = std::chrono::steady_clock::now();
  std::vector<cloudvat::CvObject> objects;
  // A listing from the slow bucket stays under the whole-request limit, so it must report a
  // timeout, well within 10 s.
  std::string error = failure_of([&] { c->listObjects("slow", "", nullptr, nullptr, 0, objects); });
  EXPECT_NE(error.find("timed out"), std::string::npos) << error;
  EXPECT_LT(seconds_since(start), 10);

  start = std::chrono::steady_clock::now();
  // This body stops sending, so the stall rule ends it with "too slow".
  error = failure_of([&] { c->get("stall", "obj", buffer, sizeof buffer, &got); });
  EXPECT_NE(error.find("too slow"), std::string::npos) << error;
  EXPECT_LT(seconds_since(start), 10);
}

// The process-wide limits of the transfer functions are such stall rules.
TEST_F(ScriptedStore, TransfersEndWhenTheyStallNotWhenTheyTakeLong) {
  orv_test::scoped_env store("CLOUDVAT_S3_HOST", host);
  orv_test::scoped_env ca("CLOUDVAT_CA_FILE", certs.ca_file());
  // The limit is process-wide, so it is saved here and restored at the end.
  int64_t saved = cloudvat::DOWNLOAD_TIMEOUT;
  cloudvat::set_download_timeout(1);
  std::string local = dir / "copy";
  // Even with a limit of 1 the slow download completes, since the limit acts as a stall rule.
  EXPECT_EQ(cloudvat::download_from_s3("s3://k:s:slow/obj", local).get(), "");
  EXPECT_EQ(orvane_test::read_file(local), "0123456789");
  auto start = std::chrono::steady_clock::now();
  std::string error = cloudvat::download_from_s3("s3://k:s:stall/obj", local).get();
  EXPECT_NE(error.find("too slow"), std::string::npos) << error;
  EXPECT_LT(seconds_since(start), 10);
  cloudvat::set_download_timeout(saved);
}

// A cancellation ends a download from a store that has stopped sending,
// long before the stall rule would.
TEST_F(ScriptedStore, CancellationEndsADownloadFromAStalledStore) {
  orv_test::scoped_env store("CLOUDVAT_S3_HOST", host);
  orv_test::scoped_env ca("CLOUDVAT_CA_FILE", certs.ca_file());
  // While the main thread is blocked in the download, this thread requests cancellation after 500
  // ms.
  std::thread canceller([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    quillnet::get_srv_running_command() = ~uint64_t(0);
  });
  auto start = std::chrono::steady_clock::now();
  std::string error = cloudvat::download_from_s3("s3://k:s:stall/obj", dir / "copy").get();
  double seconds = seconds_since(start);
  canceller.join();
  // The cancellation word is cleared so that later tests are not cancelled.
  quillnet::get_srv_running_command() = 0;
  EXPECT_EQ(error, "Download cancelled by user.");
  EXPECT_LT(seconds, 30);  // the stall rule waits 60 s
}

// Serves a declared size but ends early.
class ShortSource : public cloudvat::CvPutRequestUploader {
 public:
  // Writes at most left_ bytes of 'x' and then returns 0, so the source ends after 3 bytes even
  // though the put declares 10.
  size_t onUpload(void* buffer, size_t size) override {
    size_t n = std::min(size, left_);
    std::memset(buffer, 'x', n);
    left_ -= n;
    return n;
  }

 private:
  size_t left_ = 3;
};

TEST_F(ScriptedStore, AnUploadWhoseSourceEndsEarlyFailsAtOnce) {
  auto c = connect();
  c->setTimeout(20000);
  ShortSource source;
  auto start = std::chrono::steady_clock::now();
  // The put must fail as soon as the source runs dry, instead of waiting on the long timeout set
  // above.
  std::string error = failure_of([&] { c->put("bucket", "obj", &source, 10); });
  EXPECT_NE(error.find("The source of the upload ended after 3 of 10 bytes."), std::string::npos)
      << error;
  EXPECT_LT(seconds_since(start), 10);
}

}  // namespace
