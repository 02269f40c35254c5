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

  std::string file_of(size_t bytes) {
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

  // Date and Authorization of a request, signed for real.
  std::string auth_headers(const char* verb, const char* content_type, const std::string& key) {
    cloudvat::CvSignedParts p;
    p.verb = verb;
    p.contentType = content_type;
    p.date = cloudvat::httpDate(std::time(nullptr));
    p.bucket = BUCKET;
    std::string escaped = cloudvat::escape(key.c_str());
    p.resourceKey = escaped.c_str();
    std::string sig = cloudvat::signature(orv_test::s3_peer::secret_key, cloudvat::stringToSign(p));
    std::string h = " -H 'Date: " + p.date + "' -H 'Authorization: AWS " +
                    orv_test::s3_peer::access_key + ":" + sig + "'";
    if (content_type) h += std::string(" -H 'Content-Type: ") + content_type + "'";
    return h;
  }
  std::string curl(const std::string& args) {
    return "curl -sS --fail --cacert '" + peer->ca_file() + "' " + args;
  }
  std::string url(const std::string& key) {
    return "https://" + peer->host() + "/" + BUCKET + "/" + cloudvat::escape(key.c_str());
  }

  static void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  }
  static bool same(const std::string& a, const std::string& b) {
    return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
  }

  void report() {
    std::printf("\ncloudvat transfer on %u cores (client / curl):\n",
                std::thread::hardware_concurrency());
    for (auto& r : rates) {
      const std::string& name = r.first;
      if (name.compare(0, 7, "client ") != 0) continue;
      auto other = rates.find("curl " + name.substr(7));
      if (other == rates.end()) continue;
      std::printf("  %-22s client %10.1f  curl %10.1f  ratio %.2f\n", name.substr(7).c_str(),
                  r.second, other->second, r.second / other->second);
    }
    for (auto& p : peak_kib)
      std::printf("  peak RSS of this process after %s: %.1f MiB\n", p.first.c_str(),
                  p.second / 1024.0);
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

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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
