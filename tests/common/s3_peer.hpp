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

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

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
    std::string pattern = temp_root() + "/orv_s3peer_XXXXXX";
    if (!::mkdtemp(&pattern[0])) throw std::runtime_error("s3 peer: cannot make a directory");
    dir_ = pattern;
    std::string data = dir_ + "/data";
    ::mkdir(data.c_str(), 0700);
    std::string certs_cmd = std::string("sh '") + ORV_S3PEER_CERTS + "' '" + dir_ + "'";
    if (std::system(certs_cmd.c_str()) != 0) {
      cleanup();
      throw std::runtime_error("s3 peer: making the test certificates failed");
    }
    start(data);
#else
    throw std::runtime_error("s3 peer: not configured in this build");
#endif
  }

  ~s3_peer() { cleanup(); }
  s3_peer(const s3_peer&) = delete;
  s3_peer& operator=(const s3_peer&) = delete;

  const std::string& host() const { return host_; }  // "127.0.0.1:<port>"
  int port() const { return port_; }
  std::string ca_file() const { return dir_ + "/ca.pem"; }
  pid_t pid() const { return pid_; }
  std::string log() const { return read_file(dir_ + "/s3rver.log"); }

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
  static std::string temp_root() {
    const char* t = ::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
  }

  static std::string read_file(const std::string& name) {
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  void start(const std::string& data) {
#if defined(ORV_S3PEER_NODE) && defined(ORV_S3PEER_MAIN)
    std::string log_name = dir_ + "/s3rver.log", key = dir_ + "/server.key",
                cert = dir_ + "/server.pem";
    const char* argv[] = {ORV_S3PEER_NODE, ORV_S3PEER_MAIN, "-d", data.c_str(), "-a",
                          "127.0.0.1", "-p", "0", "--key", key.c_str(), "--cert",
                          cert.c_str(), "--allow-mismatched-signatures", nullptr};
    int log_fd = ::open(log_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log_fd < 0) throw std::runtime_error("s3 peer: cannot open its log file");
    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Never outlive the test process, even when it crashes.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(1);
      ::dup2(log_fd, 1);
      ::dup2(log_fd, 2);
      ::execv(argv[0], const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::close(log_fd);
    if (pid_ < 0) throw std::runtime_error("s3 peer: fork failed");
    // The server prints its bound address once it listens (port 0 = any free one).
    const std::string listening = "listening on 127.0.0.1:";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string text = log();
      size_t at = text.find(listening);
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
        port_ = std::atoi(text.c_str() + at + listening.size());
        host_ = "127.0.0.1:" + std::to_string(port_);
        return;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("s3 peer: s3rver ended at start:\n" + text);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string text = log();
    cleanup();
    throw std::runtime_error("s3 peer: s3rver did not start within 60 s:\n" + text);
#endif
  }

  void cleanup() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 250 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
      pid_ = -1;
    }
    if (!dir_.empty()) {
      std::string rm = "rm -rf '" + dir_ + "'";
      if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "s3 peer: cannot remove %s\n", dir_.c_str());
      dir_.clear();
    }
  }

  std::string dir_, host_;
  int port_ = 0;
  pid_t pid_ = -1;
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
