#ifndef ORVANE_CLOUDVAT_CV_TRANSPORT_HPP
#define ORVANE_CLOUDVAT_CV_TRANSPORT_HPP

// Sockets and TLS trust under the connection: keep-alive and buffer sizes of
// every socket, and the built-in root certificates.

#include <cstddef>
#include <string>

#include <curl/curl.h>
#include <openssl/ossl_typ.h>

namespace cloudvat {

struct CvTcpKeepAlive {
  unsigned idleMs;
  unsigned intervalMs;
  unsigned probes;
};

// {idle 5000 ms, interval 5000 ms, 3 probes}.
extern const CvTcpKeepAlive s_tcpKeepAliveProbes;

// Null-terminated list of PEM root certificates.
const char* const* getDefaultCACerts();

// TLS context callback: adds the built-in roots to the context's store, and
// the certificates of the PEM file named by extraCaFile when it is not null
// (an unreadable file fails the request). libcurl's own trust store stays.
CURLcode addDefaultCACerts(CURL* handle, void* sslContext, void* extraCaFile);

// TLS context callback: adds only the certificates of the PEM file named by
// caFile (a C string) to the context's store, beside libcurl's own.
CURLcode addCaFile(CURL* handle, void* sslContext, void* caFile);

// The certificates a TLS connection trusts, read once per process and shared
// by every TLS context from then on: libcurl's default CA bundle and CA
// directory (the system's store), the built-in roots when asked for, and the
// PEM file extraCaFile when it is not empty. Reading the system's bundle
// costs 15 to 20 ms of CPU, which, paid for every new connection, made many
// transfers in flight no faster than the same transfers one after another.
// One store is kept for each CA file (told apart by name, size and time of
// change) and lives until the process ends. A CA file that cannot be read
// throws CvException naming it.
X509_STORE* sharedTrustStore(const std::string& extraCaFile, bool withBuiltInRoots);

// TLS context callback: the context trusts the store given as its data
// (from sharedTrustStore). The handle's own CA file and directory must be
// unset, so that libcurl reads nothing itself.
CURLcode useTrustStore(CURL* handle, void* sslContext, void* store);

namespace internal {

// With null parameters only switches keep-alive off.
void setTcpKeepAlive(curl_socket_t socket, const CvTcpKeepAlive* params);
void setSocketBuffers(curl_socket_t socket, int size);

// Open-socket callback: the socket libcurl asks for, with keep-alive and
// 1 MiB send and receive buffers.
curl_socket_t openSocket(void* unused, curlsocktype purpose, curl_sockaddr* address);

}  // namespace internal
}  // namespace cloudvat

#endif
