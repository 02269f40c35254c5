// A throw-away test CA and a server certificate for 127.0.0.1, localhost and
// s3.localhost, made by the S3 peer's certificate script in a fresh directory, and an
// environment setting that is restored when the object goes.
#ifndef ORV_TESTS_CLOUDVAT_TEST_CERTS_HPP
#define ORV_TESTS_CLOUDVAT_TEST_CERTS_HPP

#include <stdlib.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "fileio/fileio_test_util.hpp"

namespace orv_test {

class test_certs {
 public:
  test_certs() {
#ifdef ORV_S3PEER_CERTS
    std::string command = std::string("sh '") + ORV_S3PEER_CERTS + "' '" + dir_.path() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("making test certificates failed");
#else
    throw std::runtime_error("openssl was not found when the build was configured");
#endif
  }
  std::string ca_file() const { return dir_ / "ca.pem"; }
  std::string cert() const { return dir_ / "server.pem"; }
  std::string key() const { return dir_ / "server.key"; }

 private:
  orvane_test::scratch_dir dir_;
};

class scoped_env {
 public:
  scoped_env(const char* name, const std::string& value) : name_(name) {
    const char* old = ::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~scoped_env() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  scoped_env(const scoped_env&) = delete;
  scoped_env& operator=(const scoped_env&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace orv_test

#endif
