// "s3://" names through the general streams on loopback, beside the curl
// program on the same objects of the same server (s3rver over TLS, started
// here): upload (general_ofstream, uploaded at close) and download
// (general_ifstream through the download cache) of a 32 MiB and a 256 MiB
// object, in MB/s, with the peak resident memory of this process after each
// size (flat: the streams go through local files, never whole in memory).
// Every transfer is checked: the bytes that come back equal the file sent.
// Ratios (streams / curl) and the core count are printed at the end.
//
//   make bench && build-bench/bench/bench_cloudvat_streams

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <cloudvat/cv_connection.hpp>
#include <cloudvat/file_download_cache.hpp>
#include <common/s3_peer.hpp>
#include <fileio/general_fstream.hpp>

namespace {

const char* const BUCKET = "streams";
const size_t CHUNK = 1 << 20;

struct World {
  std::unique_ptr<orv_test::s3_peer> peer;
  std::string dir;
  std::map<std::string, double> rates;  // "<who> <what>" -> MB/s
  std::map<std::string, long> peak_kib;

  World() {
    peer.reset(new orv_test::s3_peer());
    dir = orv_test::make_temp_dir("orv_streams_bench");
    peer->use_as_default_store();
    cloudvat::CvConfig c;
    c.accKey = orv_test::s3_peer::access_key;
    c.secKey = orv_test::s3_peer::secret_key;
    cloudvat::CvConnection(c).createBucket(BUCKET);
  }
  ~World() {
    peer.reset();
    orv_test::remove_tree(dir);
    report();
  }

  std::string file_of(size_t bytes) {
    std::string name = dir + "/src_" + std::to_string(bytes);
    if (::access(name.c_str(), R_OK) == 0) return name;
    std::string block(CHUNK, '\0');
    FILE* f = std::fopen(name.c_str(), "wb");
    for (size_t done = 0; done < bytes; done += block.size()) {
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((done + i) * 2654435761u >> 13);
      std::fwrite(block.data(), 1, std::min(block.size(), bytes - done), f);
    }
    std::fclose(f);
    return name;
  }
  static std::string s3_name(const std::string& key) {
    return std::string("s3://") + orv_test::s3_peer::access_key + ":" +
           orv_test::s3_peer::secret_key + ":" + BUCKET + "/" + key;
  }
  // curl with the Date and version-2 Authorization of one request.
  std::string curl(const char* verb, const char* content_type, const std::string& key,
                   const std::string& args) {
    cloudvat::CvSignedParts p;
    p.verb = verb;
    p.contentType = content_type;
    p.date = cloudvat::httpDate(std::time(nullptr));
    p.bucket = BUCKET;
    std::string escaped = cloudvat::escape(key.c_str());
    p.resourceKey = escaped.c_str();
    std::string sig = cloudvat::signature(orv_test::s3_peer::secret_key, cloudvat::stringToSign(p));
    std::string command = "curl -sS --fail --cacert '" + peer->ca_file() + "' -H 'Date: " + p.date +
                          "' -H 'Authorization: AWS " + orv_test::s3_peer::access_key + ":" + sig + "'";
    if (content_type) command += std::string(" -H 'Content-Type: ") + content_type + "'";
    return command + " " + args + " 'https://" + peer->host() + "/" + BUCKET + "/" + escaped + "'";
  }
  static void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  }
  static bool same(const std::string& a, const std::string& b) {
    return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
  }

  void report() {
    std::printf("\n\"s3://\" general streams on %u cores (streams / curl):\n",
                std::thread::hardware_concurrency());
    for (auto& r : rates) {
      if (r.first.compare(0, 8, "streams ") != 0) continue;
      auto other = rates.find("curl " + r.first.substr(8));
      if (other == rates.end()) continue;
      std::printf("  %-22s streams %8.1f  curl %8.1f  ratio %.2f\n", r.first.substr(8).c_str(),
                  r.second, other->second, r.second / other->second);
    }
    for (auto& p : peak_kib)
      std::printf("  peak RSS of this process after %s: %.1f MiB\n", p.first.c_str(), p.second / 1024.0);
  }
};

World& world() {
  static World w;
  return w;
}

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void stream_upload(const std::string& src, const std::string& name) {
  FILE* f = std::fopen(src.c_str(), "rb");
  std::vector<char> chunk(CHUNK);
  orvane::general_ofstream out(name);
  for (size_t got; (got = std::fread(chunk.data(), 1, chunk.size(), f)) > 0;) out.write(chunk.data(), got);
  std::fclose(f);
  out.close();
  if (out.fail()) throw std::runtime_error("upload failed");
}

void stream_download(const std::string& name, const std::string& back) {
  // A fresh download each time, not the cached copy.
  orvane::file_download_cache::get_instance().release_cache(name);
  orvane::general_ifstream in(name);
  FILE* f = std::fopen(back.c_str(), "wb");
  std::vector<char> chunk(CHUNK);
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) std::fwrite(chunk.data(), 1, in.gcount(), f);
  std::fclose(f);
}

// One upload then one download of `bytes` per iteration, by the general
// streams or by curl.
void BM_UploadDownload(benchmark::State& state, bool use_curl) {
  World& w = world();
  size_t bytes = static_cast<size_t>(state.range(0)) << 20;
  std::string src = w.file_of(bytes), back = w.dir + "/back";
  std::string key = (use_curl ? "curl/obj_" : "streams/obj_") + std::to_string(bytes) + ".bin";
  double up_s = 0, down_s = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    if (use_curl) {
      w.run(w.curl("PUT", "application/octet-stream", key, "-o /dev/null -T '" + src + "'"));
    } else {
      stream_upload(src, w.s3_name(key));
    }
    up_s += seconds_since(t);
    t = std::chrono::steady_clock::now();
    if (use_curl) {
      w.run(w.curl("GET", nullptr, key, "-o '" + back + "'"));
    } else {
      stream_download(w.s3_name(key), back);
    }
    down_s += seconds_since(t);
    if (!w.same(src, back)) state.SkipWithError("the object came back different");
  }
  double mb = bytes / 1e6 * state.iterations();
  std::string who = use_curl ? "curl " : "streams ";
  std::string size = std::to_string(state.range(0)) + " MiB";
  state.counters["upload_MBps"] = mb / up_s;
  state.counters["download_MBps"] = mb / down_s;
  w.rates[who + "upload " + size + " MB/s"] = mb / up_s;
  w.rates[who + "download " + size + " MB/s"] = mb / down_s;
  if (!use_curl) {
    state.counters["peak_rss_MiB"] = peak_rss_kib() / 1024.0;
    w.peak_kib[size + " objects"] = peak_rss_kib();
  }
  state.SetBytesProcessed(static_cast<int64_t>(2 * bytes) * state.iterations());
}

BENCHMARK_CAPTURE(BM_UploadDownload, streams, false)->Arg(32)->Arg(256)->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UploadDownload, curl, true)->Arg(32)->Arg(256)->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
