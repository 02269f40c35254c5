#ifndef ORVANE_CLOUDVAT_CV_TRANSPORT_HPP
#define ORVANE_CLOUDVAT_CV_TRANSPORT_HPP

// Sockets and TLS trust under the connection: keep-alive and buffer sizes of
// every socket, and the built-in root certificates.

#include <cstddef>

#include <curl/curl.h>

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
