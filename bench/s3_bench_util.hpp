// Shared pieces of the object-store benchmarks: test objects on disk, curl
// runs signed like the client's requests, checks and the final ratio table.
#ifndef ORV_BENCH_S3_BENCH_UTIL_HPP
#define ORV_BENCH_S3_BENCH_UTIL_HPP

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include <cloudvat/cv_signing.hpp>
#include <common/s3_peer.hpp>

namespace orv_bench {

// A file of `bytes` deterministic bytes in `dir`, made once.
inline std::string test_object_file(const std::string& dir, size_t bytes) {
  std::string name = dir + "/src_" + std::to_string(bytes);
  if (::access(name.c_str(), R_OK) == 0) return name;
  std::string block(1 << 20, '\0');
  FILE* f = std::fopen(name.c_str(), "wb");
  for (size_t done = 0; done < bytes; done += block.size()) {
    for (size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<char>((done + i) * 2654435761u >> 13);
    std::fwrite(block.data(), 1, std::min(block.size(), bytes - done), f);
  }
  std::fclose(f);
  return name;
}

// curl options with the Date and Authorization of one request, signed for real.
inline std::string auth_headers(const char* bucket, const char* verb, const char* content_type,
                                const std::string& key) {
  cloudvat::CvSignedParts p;
  p.verb = verb;
  p.contentType = content_type;
  p.date = cloudvat::httpDate(std::time(nullptr));
  p.bucket = bucket;
  std::string escaped = cloudvat::escape(key.c_str());
  p.resourceKey = escaped.c_str();
  std::string sig = cloudvat::signature(orv_test::s3_peer::secret_key, cloudvat::stringToSign(p));
  std::string h = " -H 'Date: " + p.date + "' -H 'Authorization: AWS " +
                  orv_test::s3_peer::access_key + ":" + sig + "'";
  if (content_type) h += std::string(" -H 'Content-Type: ") + content_type + "'";
  return h;
}

// The curl command line that trusts the peer's test CA.
inline std::string curl(const orv_test::s3_peer& peer, const std::string& args) {
  return "curl -sS --fail --cacert '" + peer.ca_file() + "' " + args;
}

inline std::string object_url(const orv_test::s3_peer& peer, const char* bucket,
                              const std::string& key) {
  return "https://" + peer.host() + "/" + bucket + "/" + cloudvat::escape(key.c_str());
}

inline void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

inline bool same_files(const std::string& a, const std::string& b) {
  return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

inline long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Prints "ours / curl" for every rate named "<ours> <what>" that has a
// "curl <what>" beside it, then the peak memory lines.
inline void report_ratios(const std::string& title, const std::string& ours,
                          const std::map<std::string, double>& rates,
                          const std::map<std::string, long>& peak_kib) {
  std::printf("\n%s on %u cores (%s / curl):\n", title.c_str(), std::thread::hardware_concurrency(),
              ours.c_str());
  const std::string prefix = ours + " ";
  for (auto& r : rates) {
    if (r.first.compare(0, prefix.size(), prefix) != 0) continue;
    auto other = rates.find("curl " + r.first.substr(prefix.size()));
    if (other == rates.end()) continue;
    std::printf("  %-22s %s %10.1f  curl %10.1f  ratio %.2f\n", r.first.substr(prefix.size()).c_str(),
                ours.c_str(), r.second, other->second, r.second / other->second);
  }
  for (auto& p : peak_kib)
    std::printf("  peak RSS of this process after %s: %.1f MiB\n", p.first.c_str(), p.second / 1024.0);
}

}  // namespace orv_bench

#endif
