// Names whose endpoint field reaches a loopback port. While an object lives,
// the service's domain is "localhost", so "s3.localhost:<port>" is an endpoint
// host; libcurl resolves every "*.localhost" name to loopback itself, and the
// test certificates cover "s3.localhost".
#ifndef ORV_TESTS_CLOUDVAT_LOOPBACK_ENDPOINT_HPP
#define ORV_TESTS_CLOUDVAT_LOOPBACK_ENDPOINT_HPP

#include <string>

#include <cloudvat/s3_names.hpp>

namespace orv_test {

class loopback_endpoint_domain {
 public:
  loopback_endpoint_domain() : saved_(cloudvat::S3_ENDPOINT_DOMAIN) {
    cloudvat::S3_ENDPOINT_DOMAIN = "localhost";
  }
  ~loopback_endpoint_domain() { cloudvat::S3_ENDPOINT_DOMAIN = saved_; }
  loopback_endpoint_domain(const loopback_endpoint_domain&) = delete;
  loopback_endpoint_domain& operator=(const loopback_endpoint_domain&) = delete;

  // The endpoint field of a name that reaches `port` on loopback.
  static std::string endpoint(int port) { return "s3.localhost:" + std::to_string(port); }

 private:
  std::string saved_;
};

}  // namespace orv_test

#endif
