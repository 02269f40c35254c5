// The built-in root certificates: five, each readable and within its dates,
// and loading them leaves no error behind.

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cloudvat/cv_exception.hpp>
#include <cloudvat/cv_transport.hpp>

namespace {

// A new temporary file holding built-in root number `index`; empty on failure.
std::string pemFile(int index) {
  char name[] = "/tmp/orv_extra_ca_XXXXXX";
  int fd = ::mkstemp(name);
  if (fd < 0) return "";
  const char* pem = cloudvat::getDefaultCACerts()[index];
  bool written = ::write(fd, pem, std::strlen(pem)) == static_cast<ssize_t>(std::strlen(pem));
  ::close(fd);
  return written ? name : "";
}

TEST(RootCerts, FiveCurrentReadableRoots) {
  int count = 0;
  for (const char* const* pem = cloudvat::getDefaultCACerts(); *pem; ++pem, ++count) {
    BIO* bio = BIO_new_mem_buf(*pem, -1);
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(cert, nullptr) << "certificate " << count;
    EXPECT_LT(X509_cmp_current_time(X509_get0_notBefore(cert)), 0) << "certificate " << count;
    EXPECT_GT(X509_cmp_current_time(X509_get0_notAfter(cert)), 0) << "expired: " << count;
    // A root: issued by itself.
    EXPECT_EQ(X509_check_issued(cert, cert), X509_V_OK) << "certificate " << count;
    X509_free(cert);
  }
  EXPECT_EQ(count, 5);
}

TEST(RootCerts, LoadingTwiceLeavesNoError) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(ctx, nullptr);
  ERR_clear_error();
  EXPECT_EQ(cloudvat::addDefaultCACerts(nullptr, ctx, nullptr), CURLE_OK);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(cloudvat::addDefaultCACerts(nullptr, ctx, nullptr), CURLE_OK);
  EXPECT_EQ(ERR_peek_error(), 0u);
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx));
  EXPECT_EQ(sk_X509_OBJECT_num(objects), 5);
  SSL_CTX_free(ctx);
}

TEST(RootCerts, ExtraCaFileIsAddedOrFailsTheContext) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  std::string missing = "/nonexistent/ca.pem";
  EXPECT_EQ(cloudvat::addDefaultCACerts(nullptr, ctx, &missing[0]), CURLE_SSL_CACERT_BADFILE);
  EXPECT_EQ(ERR_peek_error(), 0u);
  std::string name = pemFile(1);
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(cloudvat::addDefaultCACerts(nullptr, ctx, &name[0]), CURLE_OK);
  EXPECT_EQ(ERR_peek_error(), 0u);
  ::unlink(name.c_str());
  SSL_CTX_free(ctx);
}

// The trusted store is read once and shared by every TLS context; a CA file
// replaced in place gives a new one, and an unreadable one is named.
TEST(RootCerts, TrustedStoreIsReadOnceAndShared) {
  X509_STORE* system = cloudvat::sharedTrustStore("", false);
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(cloudvat::sharedTrustStore("", false), system);
  X509_STORE* withRoots = cloudvat::sharedTrustStore("", true);
  EXPECT_NE(withRoots, system);
  EXPECT_EQ(cloudvat::sharedTrustStore("", true), withRoots);

  std::string file = pemFile(0);
  ASSERT_FALSE(file.empty());
  const char* name = file.c_str();
  X509_STORE* withFile = cloudvat::sharedTrustStore(name, false);
  EXPECT_EQ(cloudvat::sharedTrustStore(name, false), withFile);
  EXPECT_NE(withFile, system);

  // Two contexts trust the very same store.
  SSL_CTX* a = SSL_CTX_new(TLS_client_method());
  SSL_CTX* b = SSL_CTX_new(TLS_client_method());
  EXPECT_EQ(cloudvat::useTrustStore(nullptr, a, withFile), CURLE_OK);
  EXPECT_EQ(cloudvat::useTrustStore(nullptr, b, withFile), CURLE_OK);
  EXPECT_EQ(SSL_CTX_get_cert_store(a), withFile);
  EXPECT_EQ(SSL_CTX_get_cert_store(b), withFile);
  SSL_CTX_free(a);
  SSL_CTX_free(b);

  // Replaced in place by a longer file: a new store.
  FILE* f = std::fopen(name, "a");
  ASSERT_NE(f, nullptr);
  std::fputs(cloudvat::getDefaultCACerts()[1], f);
  std::fclose(f);
  EXPECT_NE(cloudvat::sharedTrustStore(name, false), withFile);
  ::unlink(name);

  try {
    cloudvat::sharedTrustStore(name, false);
    ADD_FAILURE() << "a missing CA file was accepted";
  } catch (const cloudvat::CvException& e) {
    EXPECT_NE(std::string(e.what()).find(std::string("The CA file '") + name + "' (CLOUDVAT_CA_FILE)"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
