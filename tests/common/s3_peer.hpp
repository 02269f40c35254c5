// A real S3-compatible server for tests: s3rver (pinned in
// tests/s3peer/package-lock.json) over TLS on a free loopback port, with a
// fresh data directory and a test CA made by openssl for this run only.
//
// Use from any test folder:
//   tests/<folder>/CMakeLists.txt:
//     orv_test_folder(<folder> LIBS ...)
//     orv_use_s3peer(${ORV_LAST_TEST_EXE})
//   test source:
//     #include <common/s3_peer.hpp>
//     class MyTest : public orv_test::s3_peer_test {};  // skips only without node/npm
//     TEST_F(MyTest, Y) {
//       peer().host();     // "127.0.0.1:<port>", for the client's host setting
//       peer().ca_file();  // the test CA, to verify the server against
//       orv_test::s3_peer::access_key; orv_test::s3_peer::secret_key;
//       peer().use_as_default_store();  // points CLOUDVAT_S3_HOST / CLOUDVAT_CA_FILE at it
//     }
// The server starts on first use in a test process and is stopped by its
// process id when the process exits (or dies: the server gets SIGTERM through
// PR_SET_PDEATHSIG). Every bucket it holds lives in a directory removed then.
// s3rver cannot check this client's version-2 signatures, so it runs with
// --allow-mismatched-signatures; it still checks the key id, the form of the
// Authorization header and the Date.
#ifndef ORV_TESTS_COMMON_S3_PEER_HPP
#define ORV_TESTS_COMMON_S3_PEER_HPP

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <common/server_process.hpp>

namespace orv_test {

class s3_peer {
 public:
  // s3rver's built-in credentials.
  static constexpr const char* access_key = "S3RVER";
  static constexpr const char* secret_key = "S3RVER";

  // Whether this build knows where node and the installed s3rver are.
  static bool available(std::string* why = nullptr) {
#if defined(ORV_S3PEER_NODE) && defined(ORV_S3PEER_MAIN) && defined(ORV_S3PEER_CERTS)
    if (::access(ORV_S3PEER_NODE, X_OK) != 0) {
      if (why) *why = "node is not installed at " ORV_S3PEER_NODE;
      return false;
    }
    return true;
#else
    if (why) *why = "node, npm or openssl were not found when the build was configured";
    return false;
#endif
  }

  // Starts a server; throws std::runtime_error with the reason if it cannot.
  s3_peer() {
#if defined(ORV_S3PEER_NODE) && defined(ORV_S3PEER_MAIN) && defined(ORV_S3PEER_CERTS)
    dir_ = make_temp_dir("orv_s3peer");
    std::string data = dir_ + "/data";
    ::mkdir(data.c_str(), 0700);
    try {
      make_certs(dir_);
      start(data);
    } catch (...) {
      cleanup();
      throw;
    }
#else
    throw std::runtime_error("s3 peer: not configured in this build");
#endif
  }

  ~s3_peer() { cleanup(); }

  // Makes ca.pem (a throw-away test CA), server.key and server.pem (for
  // 127.0.0.1 and localhost, signed by it) in dir.
  static void make_certs(const std::string& dir) {
#if defined(ORV_S3PEER_CERTS)
    std::string command = std::string("sh '") + ORV_S3PEER_CERTS + "' '" + dir + "'";
    if (std::system(command.c_str()) != 0)
      throw std::runtime_error("making the test certificates failed");
#else
    throw std::runtime_error("the test certificate script is not configured in this build");
#endif
  }
  s3_peer(const s3_peer&) = delete;
  s3_peer& operator=(const s3_peer&) = delete;

  const std::string& host() const { return host_; }  // "127.0.0.1:<port>"
  int port() const { return port_; }
  std::string ca_file() const { return dir_ + "/ca.pem"; }
  pid_t pid() const { return server_.pid(); }
  std::string log() const { return server_.log(); }

  // Makes this server the default object store of the client for the rest of
  // the process (the environment overrides documented in README.md).
  void use_as_default_store() const {
    ::setenv("CLOUDVAT_S3_HOST", host_.c_str(), 1);
    ::setenv("CLOUDVAT_CA_FILE", ca_file().c_str(), 1);
  }

  // The server of this test process, started on first call.
  static s3_peer& shared() {
    static std::unique_ptr<s3_peer> peer(new s3_peer());
    return *peer;
  }

 private:
  void start(const std::string& data) {
#if defined(ORV_S3PEER_NODE) && defined(ORV_S3PEER_MAIN)
    std::string key = dir_ + "/server.key", cert = dir_ + "/server.pem";
    // The server prints its bound address once it listens (port 0 = any free one).
    port_ = server_.start({ORV_S3PEER_NODE, ORV_S3PEER_MAIN, "-d", data, "-a", "127.0.0.1", "-p",
                           "0", "--key", key, "--cert", cert, "--allow-mismatched-signatures"},
                          dir_ + "/s3rver.log", "listening on 127.0.0.1:");
    host_ = "127.0.0.1:" + std::to_string(port_);
#endif
  }

  void cleanup() {
    server_.stop();
    if (!dir_.empty()) {
      remove_tree(dir_);
      dir_.clear();
    }
  }

  server_process server_;
  std::string dir_, host_;
  int port_ = 0;
};

}  // namespace orv_test

namespace orv_test {

// Base fixture of tests that talk to the shared server. Skips a test only when
// this machine cannot run one (node or npm missing when the build was
// configured); a server that is configured but does not start fails it.
class s3_peer_test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!s3_peer::available(&why)) GTEST_SKIP() << why;
    peer_ = &s3_peer::shared();
  }
  s3_peer& peer() { return *peer_; }

 private:
  s3_peer* peer_ = nullptr;
};

}  // namespace orv_test

#endif
