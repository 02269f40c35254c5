// The shared S3 peer itself: it serves TLS on loopback with a certificate that
// verifies against the test CA, and it is gone once its owner stops it.

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <signal.h>

#include <cerrno>
#include <string>

#include <common/s3_peer.hpp>

namespace {

// Performs one HTTPS GET verified against ca_file and returns the response code, which stays 0
// when no response arrived; on a failed transfer it stores curl's error-buffer text, or the
// generic text for the code when the buffer stayed empty, into *error, which is left untouched on
// success.
long https_status(const std::string& url, const std::string& ca_file, std::string* error) {
  CURL* h = curl_easy_init();
  char buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, buffer);
  // The body is discarded by claiming every byte as consumed; returning less would make curl abort
  // the transfer with a write error.
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK) *error = buffer[0] ? buffer : curl_easy_strerror(rc);
  return status;
}

class S3Peer : public orv_test::s3_peer_test {};

TEST_F(S3Peer, ServesTlsThatVerifiesAgainstTheTestCa) {
  std::string error;
  long status = https_status("https://" + peer().host() + "/", peer().ca_file(), &error);
  EXPECT_EQ(error, "");
  // Any positive status proves the handshake and certificate check passed, whatever the path
  // answered.
  EXPECT_GT(status, 0) << peer().log();
}

TEST_F(S3Peer, IsRefusedWithoutTheTestCa) {
  std::string error;
  // An empty CA bundle makes verification fail, so only the error matters here.
  https_status("https://" + peer().host() + "/", "/dev/null", &error);
  EXPECT_NE(error, "");
}

TEST_F(S3Peer, AnOwnServerIsStoppedByItsOwner) {
  pid_t pid;
  std::string host;
  {
    orv_test::s3_peer own;
    pid = own.pid();
    host = own.host();
    EXPECT_NE(host, peer().host());
    // Signal 0 only probes that the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);
  }
  // Leaving the scope ran the owner's destructor, so the probe now fails with ESRCH.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  std::string error;
  https_status("https://" + host + "/", "/dev/null", &error);
  EXPECT_NE(error, "");
}

}  // namespace
