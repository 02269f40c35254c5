// Many GETs in flight through the asynchronous loops against the same GETs
// one after another on one synchronous connection, in one run, against one
// s3rver over TLS started here: 64 objects of 1 MiB per round. Every body that
// comes back is compared with what was stored; a mismatch fails the run.
// Prints the time per round of both, their ratio and the core count; the
// counter process_cpu_ms is this process's CPU per round, loop threads included.
// The transfers in flight are to be at least 1.3 times as fast: each new TLS
// connection shares the trusted store read once, instead of reading the
// system's CA bundle again (15-20 ms of CPU each).
//
//   make bench && build-bench/bench/bench_cloudvat_async

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <cloudvat/async_loop.hpp>
#include <cloudvat/cv_connection.hpp>
#include <common/s3_peer.hpp>

namespace {

const char* const BUCKET = "bench-async";
const size_t OBJECTS = 64;
const size_t OBJECT_SIZE = 1 << 20;

std::unique_ptr<cloudvat::CvConnection> connect() {
  cloudvat::CvConfig c;
  c.accKey = orv_test::s3_peer::access_key;
  c.secKey = orv_test::s3_peer::secret_key;
  return std::unique_ptr<cloudvat::CvConnection>(new cloudvat::CvConnection(c));
}

struct World {
  std::unique_ptr<orv_test::s3_peer> peer;
  std::vector<std::string> keys, bodies;
  double sequential_ms = 0, async_ms = 0;

  World() {
    peer.reset(new orv_test::s3_peer());
    peer->use_as_default_store();
    auto c = connect();
    c->createBucket(BUCKET);
    for (size_t i = 0; i < OBJECTS; ++i) {
      keys.push_back("obj/" + std::to_string(i));
      std::string body(OBJECT_SIZE, '\0');
      for (size_t j = 0; j < body.size(); ++j) body[j] = static_cast<char>((i + j) * 2654435761u >> 13);
      c->put(BUCKET, keys[i].c_str(), body.data(), body.size());
      bodies.push_back(std::move(body));
    }
  }
  ~World() {
    double speed_up = sequential_ms / async_ms;
    std::printf("\n%zu GETs of 1 MiB on %u cores: one after another %.1f ms, in flight %.1f ms, "
                "speed-up %.2f (%s 1.3)\n",
                OBJECTS, std::thread::hardware_concurrency(), sequential_ms, async_ms, speed_up,
                speed_up >= 1.3 ? "at least" : "BELOW");
  }
};

World& world() {
  static World w;
  return w;
}

bool sameAsStored(const World& w, size_t i, const std::string& buffer,
                  const cloudvat::CvGetResponse& r) {
  return r.loadedContentLength == static_cast<int64_t>(OBJECT_SIZE) &&
         buffer.compare(0, OBJECT_SIZE, w.bodies[i]) == 0;
}

// CPU time of the whole process (the loops' threads too), in milliseconds.
double processCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// One round of the 64 GETs on one synchronous connection; false when a body
// came back different.
bool sequentialRound(const World& w, cloudvat::CvConnection& c, std::vector<std::string>& buffers) {
  bool same = true;
  for (size_t i = 0; i < OBJECTS; ++i) {
    cloudvat::CvGetResponse r;
    c.get(BUCKET, w.keys[i].c_str(), &buffers[i][0], OBJECT_SIZE, &r);
    same = same && sameAsStored(w, i, buffers[i], r);
  }
  return same;
}

// 64 connections, each with one GET in flight on the loops of a manager.
struct InFlight {
  cloudvat::AsyncMan manager;
  std::vector<std::unique_ptr<cloudvat::CvConnection>> owned;
  std::vector<cloudvat::CvConnection*> c;
  explicit InFlight(uint32_t perLoop) : manager(perLoop) {
    for (size_t i = 0; i < OBJECTS; ++i) {
      owned.push_back(connect());
      c.push_back(owned.back().get());
    }
  }
  // One round; the text of what went wrong, or empty.
  std::string round(const World& w, std::vector<std::string>& buffers) {
    for (size_t i = 0; i < OBJECTS; ++i)
      c[i]->pendGet(&manager, BUCKET, w.keys[i].c_str(), &buffers[i][0], OBJECT_SIZE);
    std::string failure;
    size_t from = 0;
    for (size_t left = OBJECTS; left; --left) {
      int i = cloudvat::CvConnection::waitAny(c.data(), OBJECTS, from, 600000);
      if (i < 0) return "waitAny timed out";
      cloudvat::CvGetResponse r;
      c[i]->completeGet(&r);
      if (!sameAsStored(w, i, buffers[i], r)) failure = "a GET came back different";
      from = static_cast<size_t>(i) + 1;
    }
    return failure;
  }
};

void BM_GetsOneAfterAnother(benchmark::State& state) {
  World& w = world();
  auto c = connect();
  std::vector<std::string> buffers(OBJECTS, std::string(OBJECT_SIZE, '\0'));
  double total = 0, cpu = processCpuMs();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!sequentialRound(w, *c, buffers)) state.SkipWithError("a GET came back different");
    total += msSince(start);
  }
  state.counters["process_cpu_ms"] = (processCpuMs() - cpu) / state.iterations();
  w.sequential_ms = total / state.iterations();
}

void BM_GetsInFlight(benchmark::State& state) {
  World& w = world();
  InFlight flight(static_cast<uint32_t>(state.range(0)));
  std::vector<std::string> buffers(OBJECTS, std::string(OBJECT_SIZE, '\0'));
  double total = 0, cpu = processCpuMs();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::string failure = flight.round(w, buffers);
    if (!failure.empty()) state.SkipWithError(failure.c_str());
    total += msSince(start);
  }
  state.counters["process_cpu_ms"] = (processCpuMs() - cpu) / state.iterations();
  state.counters["loops"] = static_cast<double>(flight.manager.loopCount());
  w.async_ms = total / state.iterations();
}

// Both ways in turn, a round of each per iteration, so that on a shared
// machine both see the same load; the speed-up is that of the sums.
void BM_BothInTurn(benchmark::State& state) {
  World& w = world();
  auto sequential = connect();
  InFlight flight(32);
  std::vector<std::string> buffers(OBJECTS, std::string(OBJECT_SIZE, '\0'));
  double sequentialMs = 0, inFlightMs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!sequentialRound(w, *sequential, buffers)) state.SkipWithError("a GET came back different");
    sequentialMs += msSince(start);
    start = std::chrono::steady_clock::now();
    std::string failure = flight.round(w, buffers);
    if (!failure.empty()) state.SkipWithError(failure.c_str());
    inFlightMs += msSince(start);
  }
  state.counters["one_after_another_ms"] = sequentialMs / state.iterations();
  state.counters["in_flight_ms"] = inFlightMs / state.iterations();
  state.counters["speed_up"] = sequentialMs / inFlightMs;
}

BENCHMARK(BM_GetsOneAfterAnother)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
// 32 transfers per loop: the 64 GETs run on two loops.
BENCHMARK(BM_GetsInFlight)->Arg(32)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BothInTurn)->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
