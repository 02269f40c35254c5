#include <cloudvat/cv_transport.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace cloudvat {

const CvTcpKeepAlive s_tcpKeepAliveProbes = {5000, 5000, 3};

CURLcode addDefaultCACerts(CURL*, void* sslContext, void* extraCaFile) {
  SSL_CTX* ctx = static_cast<SSL_CTX*>(sslContext);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (const char* const* pem = getDefaultCACerts(); *pem; ++pem) {
    BIO* bio = BIO_new_mem_buf(*pem, -1);
    if (!bio) return CURLE_OUT_OF_MEMORY;
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert) continue;  // unreadable: skipped
    // Adding a certificate the store holds already fails harmlessly.
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  if (extraCaFile) return addCaFile(nullptr, sslContext, extraCaFile);
  ERR_clear_error();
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
    int idle = static_cast<int>(p->idleMs / 1000), interval = static_cast<int>(p->intervalMs / 1000),
        count = static_cast<int>(p->probes);
    setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
    setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval));
    setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count));
  }
  setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
}

void setSocketBuffers(curl_socket_t s, int size) {
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
}

curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address) {
  curl_socket_t s = socket(address->family, address->socktype, address->protocol);
  if (s == CURL_SOCKET_BAD) return s;
  setTcpKeepAlive(s, &s_tcpKeepAliveProbes);
  setSocketBuffers(s, 1 << 20);
  return s;
}

}  // namespace internal
}  // namespace cloudvat
