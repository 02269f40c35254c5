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

#include "s3_bench_util.hpp"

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

  std::string file_of(size_t bytes) { return orv_bench::test_object_file(dir, bytes); }
  static std::string s3_name(const std::string& key) {
    return std::string("s3://") + orv_test::s3_peer::access_key + ":" +
           orv_test::s3_peer::secret_key + ":" + BUCKET + "/" + key;
  }
  // curl with the Date and version-2 Authorization of one request.
  std::string curl(const char* verb, const char* content_type, const std::string& key,
                   const std::string& args) {
    return orv_bench::curl(*peer, args + orv_bench::auth_headers(BUCKET, verb, content_type, key) +
                                      " '" + orv_bench::object_url(*peer, BUCKET, key) + "'");
  }
  void report() { orv_bench::report_ratios("\"s3://\" general streams", "streams", rates, peak_kib); }
};

World& world() {
  static World w;
  return w;
}

using orv_bench::peak_rss_kib;
using orv_bench::seconds_since;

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
      orv_bench::run(w.curl("PUT", "application/octet-stream", key, "-o /dev/null -T '" + src + "'"));
    } else {
      stream_upload(src, w.s3_name(key));
    }
    up_s += seconds_since(t);
    t = std::chrono::steady_clock::now();
    if (use_curl) {
      orv_bench::run(w.curl("GET", nullptr, key, "-o '" + back + "'"));
    } else {
      stream_download(w.s3_name(key), back);
    }
    down_s += seconds_since(t);
    if (!orv_bench::same_files(src, back)) state.SkipWithError("the object came back different");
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
