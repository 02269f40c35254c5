/*
 * Sets up sockets and TLS trust for libcurl transfers. openSocket is the socket callback that
 * turns on keep-alive and 1 MiB buffers, and the CURLcode functions are TLS context callbacks that
 * add certificates to a context's store or replace it. sharedTrustStore builds one X509 store from
 * libcurl's default bundle and directory, the built-in PEM roots and an optional CA file. It
 * caches that store under a mutex, keyed by file name, flag, size and change time, for
 * useTrustStore to link into each context. OpenSSL errors from loading are cleared, so a later
 * handshake does not see them.
 */
#include <cloudvat/cv_transport.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cloudvat/async_curl.hpp>
#include <cloudvat/cv_exception.hpp>

namespace cloudvat {

const CvTcpKeepAlive s_tcpKeepAliveProbes = {5000, 5000, 3};

namespace {

// False when a memory stream cannot be made.
bool addBuiltInRoots(X509_STORE* store) {
  // The list ends at a null pointer; -1 tells BIO_new_mem_buf that each PEM text is
  // NUL-terminated.
  for (const char* const* pem = getDefaultCACerts(); *pem; ++pem) {
    BIO* bio = BIO_new_mem_buf(*pem, -1);
    if (!bio) return false;
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert) continue;  // unreadable: skipped
    // Adding a certificate the store holds already fails harmlessly.
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  return true;
}

struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;

// libcurl's default CA bundle and directory, as it would read them itself.
void addSystemStore(X509_STORE* store) {
  internal::globalInit();
  CURL* probe = curl_easy_init();
  if (!probe) throw std::bad_alloc();
  char* bundle = nullptr;
  char* directory = nullptr;
  curl_easy_getinfo(probe, CURLINFO_CAINFO, &bundle);
  curl_easy_getinfo(probe, CURLINFO_CAPATH, &directory);
  // Results are not checked, so a bundle or directory that does not load just adds nothing.
  if (bundle && *bundle) X509_STORE_load_file(store, bundle);
  if (directory && *directory) X509_STORE_load_path(store, directory);
  curl_easy_cleanup(probe);
}

void addCaFileOrThrow(X509_STORE* store, const std::string& caFile) {
  // Opening the file first tells a missing or unreadable file, reported with errno's text, apart
  // from one that opens but holds no certificate.
  FILE* probe = std::fopen(caFile.c_str(), "r");
  if (!probe) {
    int error = errno;
    throw CvException("The CA file '%s' (CLOUDVAT_CA_FILE) cannot be read: %s.", caFile.c_str(),
                      std::strerror(error));
  }
  std::fclose(probe);
  if (X509_STORE_load_file(store, caFile.c_str()) != 1) {
    ERR_clear_error();
    throw CvException("The CA file '%s' (CLOUDVAT_CA_FILE) holds no readable PEM certificate.",
                      caFile.c_str());
  }
}

}  // namespace

CURLcode addDefaultCACerts(CURL*, void* sslContext, void* extraCaFile) {
  SSL_CTX* ctx = static_cast<SSL_CTX*>(sslContext);
  if (!addBuiltInRoots(SSL_CTX_get_cert_store(ctx))) return CURLE_OUT_OF_MEMORY;
  // The extra file's result becomes the callback's result, so a bad file fails the request.
  if (extraCaFile) return addCaFile(nullptr, sslContext, extraCaFile);
  ERR_clear_error();
  return CURLE_OK;
}

X509_STORE* sharedTrustStore(const std::string& extraCaFile, bool withBuiltInRoots) {
  struct stat st {};
  // A file that cannot be stat'ed is keyed with size and time zero, still told apart by name;
  // addCaFileOrThrow below then throws for it.
  if (!extraCaFile.empty() && ::stat(extraCaFile.c_str(), &st) != 0) st = {};
  // A CA file that is replaced in place makes a new store.
  using Key = std::tuple<std::string, bool, off_t, int64_t, int64_t>;
  Key key(extraCaFile, withBuiltInRoots, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  static std::mutex lock;
  static std::map<Key, StorePtr> stores;
  std::lock_guard<std::mutex> guard(lock);
  auto found = stores.find(key);
  // The map keeps ownership of every store until the process ends; callers get a borrowed pointer.
  if (found != stores.end()) return found->second.get();
  StorePtr store(X509_STORE_new());
  if (!store) throw std::bad_alloc();
  // As libcurl sets up a store of its own.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  addSystemStore(store.get());
  if (withBuiltInRoots && !addBuiltInRoots(store.get())) throw std::bad_alloc();
  if (!extraCaFile.empty()) addCaFileOrThrow(store.get(), extraCaFile);
  // Leave no error of the loading behind for a handshake to trip over.
  ERR_clear_error();
  return (stores[key] = std::move(store)).get();
}

CURLcode useTrustStore(CURL*, void* sslContext, void* store) {
  X509_STORE* shared = static_cast<X509_STORE*>(store);
  if (!shared) return CURLE_SSL_CACERT_BADFILE;
  // SSL_CTX_set1_cert_store takes a reference of its own, so freeing a context never frees the
  // shared store.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), shared);
  return CURLE_OK;
}

CURLcode addCaFile(CURL*, void* sslContext, void* caFile) {
  bool loaded = SSL_CTX_load_verify_locations(static_cast<SSL_CTX*>(sslContext),
                                              static_cast<const char*>(caFile), nullptr) == 1;
  // Leave no error of the loading behind for the handshake to trip over.
  ERR_clear_error();
  return loaded ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

namespace internal {

void setTcpKeepAlive(curl_socket_t s, const CvTcpKeepAlive* p) {
  int on = p ? 1 : 0;
  if (p) {
    // Milliseconds become whole seconds for the kernel options: 5000 ms gives 5 s, and anything
    // under 1000 ms gives 0.
    int idle = static_cast<int>(p->idleMs / 1000), interval = static_cast<int>(p->intervalMs / 1000),
        count = static_cast<int>(p->probes);
    setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
    setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval));
    setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count));
  }
  // Set in both cases, so a null parameter still switches keep-alive off.
  setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
}

void setSocketBuffers(curl_socket_t s, int size) {
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
}

curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address) {
  curl_socket_t s = socket(address->family, address->socktype, address->protocol);
  // A failed socket() is handed back unchanged for libcurl to report, with no options applied.
  if (s == CURL_SOCKET_BAD) return s;
  setTcpKeepAlive(s, &s_tcpKeepAliveProbes);
  setSocketBuffers(s, 1 << 20);
  return s;
}

}  // namespace internal
}  // namespace cloudvat
