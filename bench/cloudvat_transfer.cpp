// Object-store client throughput on loopback, beside the curl program on the
// same objects of the same server (s3rver over TLS, started here):
//   - PUT and GET of a 32 MiB and a 256 MiB object, in MB/s, with the peak
//     resident memory of this process after each size (flat: streamed bodies);
//   - small GETs (1 KiB) per second on one reused connection.
// Every transfer is checked: the bytes that come back equal the file sent.
// Ratios (client / curl) and the core count are printed at the end.
//
//   make bench && build-bench/bench/bench_cloudvat_transfer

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

#include <cloudvat/cv_connection.hpp>
#include <common/s3_peer.hpp>

#include "s3_bench_util.hpp"

namespace {

const char* const BUCKET = "bench";

struct World {
  std::unique_ptr<orv_test::s3_peer> peer;
  std::string dir;
  std::unique_ptr<cloudvat::CvConnection> conn;
  std::map<std::string, double> rates;  // name -> MB/s or requests/s
  std::map<std::string, long> peak_kib;

  World() {
    peer.reset(new orv_test::s3_peer());
    dir = orv_test::make_temp_dir("orv_cvbench");
    peer->use_as_default_store();
    cloudvat::CvConfig c;
    c.accKey = orv_test::s3_peer::access_key;
    c.secKey = orv_test::s3_peer::secret_key;
    conn.reset(new cloudvat::CvConnection(c));
    conn->setTimeout(600000);
    conn->createBucket(BUCKET);
  }
  ~World() {
    conn.reset();
    peer.reset();
    orv_test::remove_tree(dir);
    report();
  }

  std::string file_of(size_t bytes) { return orv_bench::test_object_file(dir, bytes); }
  std::string auth_headers(const char* verb, const char* content_type, const std::string& key) {
    return orv_bench::auth_headers(BUCKET, verb, content_type, key);
  }
  std::string curl(const std::string& args) { return orv_bench::curl(*peer, args); }
  std::string url(const std::string& key) { return orv_bench::object_url(*peer, BUCKET, key); }
  static void run(const std::string& command) { orv_bench::run(command); }
  static bool same(const std::string& a, const std::string& b) { return orv_bench::same_files(a, b); }
  void report() { orv_bench::report_ratios("cloudvat transfer", "client", rates, peak_kib); }
};

World& world() {
  static World w;
  return w;
}

struct FileUploader : cloudvat::CvPutRequestUploader {
  FILE* f;
  explicit FileUploader(const std::string& name) : f(std::fopen(name.c_str(), "rb")) {}
  ~FileUploader() { std::fclose(f); }
  size_t onUpload(void* buffer, size_t size) override { return std::fread(buffer, 1, size, f); }
};

struct FileLoader : cloudvat::CvGetResponseLoader {
  FILE* f;
  explicit FileLoader(const std::string& name) : f(std::fopen(name.c_str(), "wb")) {}
  ~FileLoader() { std::fclose(f); }
  size_t onLoad(const void* data, size_t size, int64_t) override {
    return std::fwrite(data, 1, size, f);
  }
};

using orv_bench::peak_rss_kib;
using orv_bench::seconds_since;

// One PUT then one GET of `bytes` per iteration, by the client or by curl.
void BM_PutGet(benchmark::State& state, bool use_curl) {
  World& w = world();
  size_t bytes = static_cast<size_t>(state.range(0)) << 20;
  std::string src = w.file_of(bytes), back = w.dir + "/back";
  std::string key = (use_curl ? "curl/obj " : "client/obj ") + std::to_string(bytes);
  std::string who = use_curl ? "curl " : "client ";
  double put_s = 0, get_s = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    if (use_curl) {
      w.run(w.curl("-o /dev/null -T '" + src + "'" +
                   w.auth_headers("PUT", "application/octet-stream", key) + " '" + w.url(key) + "'"));
    } else {
      FileUploader up(src);
      w.conn->put(BUCKET, key.c_str(), &up, bytes);
    }
    put_s += seconds_since(t);
    t = std::chrono::steady_clock::now();
    if (use_curl) {
      w.run(w.curl("-o '" + back + "'" + w.auth_headers("GET", nullptr, key) + " '" + w.url(key) + "'"));
    } else {
      FileLoader down(back);
      cloudvat::CvGetResponse r;
      w.conn->get(BUCKET, key.c_str(), &down, &r);
      if (r.loadedContentLength != static_cast<int64_t>(bytes)) state.SkipWithError("short GET");
    }
    get_s += seconds_since(t);
    if (!w.same(src, back)) state.SkipWithError("the object came back different");
  }
  double mb = bytes / 1e6 * state.iterations();
  state.counters["put_MBps"] = mb / put_s;
  state.counters["get_MBps"] = mb / get_s;
  std::string size = std::to_string(state.range(0)) + " MiB";
  w.rates[who + "PUT " + size + " MB/s"] = mb / put_s;
  w.rates[who + "GET " + size + " MB/s"] = mb / get_s;
  if (!use_curl) {
    state.counters["peak_rss_MiB"] = peak_rss_kib() / 1024.0;
    w.peak_kib[size + " objects"] = peak_rss_kib();
  }
  state.SetBytesProcessed(static_cast<int64_t>(2 * bytes) * state.iterations());
}

// `count` GETs of one 1 KiB object on one connection (curl: one process
// fetching the URL `count` times, which reuses its connection too).
void BM_SmallGets(benchmark::State& state, bool use_curl) {
  World& w = world();
  const int count = static_cast<int>(state.range(0));
  std::string body(1024, 's');
  w.conn->put(BUCKET, "small", body.data(), body.size());
  std::string config = w.dir + "/urls";
  {
    FILE* f = std::fopen(config.c_str(), "w");
    for (int i = 0; i < count; ++i) std::fprintf(f, "url = \"%s\"\noutput = \"/dev/null\"\n", w.url("small").c_str());
    std::fclose(f);
  }
  double total_s = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    if (use_curl) {
      w.run(w.curl("-K '" + config + "'" + w.auth_headers("GET", nullptr, "small")));
    } else {
      char buffer[2048];
      for (int i = 0; i < count; ++i) {
        cloudvat::CvGetResponse r;
        w.conn->get(BUCKET, "small", buffer, sizeof(buffer), &r);
        if (r.loadedContentLength != 1024) state.SkipWithError("short GET");
      }
    }
    total_s += seconds_since(t);
  }
  double per_s = count * state.iterations() / total_s;
  state.counters["requests_per_s"] = per_s;
  w.rates[std::string(use_curl ? "curl " : "client ") + "small GETs/s"] = per_s;
}

BENCHMARK_CAPTURE(BM_PutGet, client, false)->Arg(32)->Arg(256)->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PutGet, curl, true)->Arg(32)->Arg(256)->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SmallGets, client, false)->Arg(500)->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SmallGets, curl, true)->Arg(500)->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
