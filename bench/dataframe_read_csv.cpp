// Dataframe benchmark, in one run:
//   - dataframe_t::read_csv of a generated CSV file of about 100 MB (ten
//     columns: integers, floats, strings, quoted strings with commas),
//   - pandas.read_csv of the same file under /usr/bin/python3,
//   - conversion of the frame read into a table (rows/s).
// Both readers must agree on every value: each side reduces its frame to a
// digest (per column: kind, row count, the sum of the 64-bit patterns of the
// numbers, or the sum of CRC-32s and the total length of the strings), and
// the pandas benchmarks fail when the digests differ. pandas is timed twice:
// as it reads by default, and reading floats exactly as we do (the gate uses
// the exact read; the default one is reported with its count of floats that
// differ).
//
// Run with bench/dataframe_bench.sh, which builds it and sets PYTHON3.
// Optional: DATAFRAME_BENCH_MB (file size, default 100), DATAFRAME_BENCH_REPEAT
// (reads per reader, the fastest counts; default 3), TMPDIR.

#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <gridel/dataframe/dataframe.hpp>
#include <gridel/tables/gridel.hpp>
#include <logger/logger.hpp>
#include <parallel/thread_pool.hpp>

namespace {

using orvane::dataframe_t;
using orvane::flex_type_enum;
using orvane::flexible_type;

std::string env_text(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// CPU seconds of this process so far, all threads, user and system. Less
// disturbed than wall time on a machine that other work shares.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

size_t env_size(const char* name, size_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::stoul(v) : fallback;
}

// Writes rows until the file holds at least `bytes` bytes; returns the rows.
size_t write_csv(const std::string& path, size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out << "id,small,big,price,ratio,sci,name,color,text,flag\n";
  std::mt19937_64 random(42);
  const char* colors[] = {"red", "green", "blue", "cyan", "magenta"};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  char line[512];
  size_t written = 0, rows = 0;
  while (written < bytes) {
    const uint64_t r = random();
    const int n = std::snprintf(
        line, sizeof(line), "%zu,%d,%lld,%.2f,%.17g,%.6e,user_%llx,%s,\"word%u, word%u\",%s\n",
        rows, int(r % 1000) - 500, static_cast<long long>(random()), unit(random) * 10000,
        unit(random), (unit(random) - 0.5) * std::pow(10.0, double(int(r % 40) - 20)),
        static_cast<unsigned long long>(r >> 20), colors[r % 5], unsigned(r % 977),
        unsigned(r % 131), (r & 1) ? "yes" : "no");
    out.write(line, n);
    written += size_t(n);
    ++rows;
  }
  return rows;
}

// One line per column: name, kind, rows, then two numbers (see the top).
std::string digest(const dataframe_t& f) {
  std::ostringstream out;
  for (const std::string& name : f.names) {
    const flex_type_enum type = f.types.at(name);
    const std::vector<flexible_type>& values = f.values.at(name);
    uint64_t first = 0, second = 0;
    for (const flexible_type& v : values) {
      if (type == flex_type_enum::STRING) {
        const std::string& s = v.get<std::string>();
        first += crc32(0, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size()));
        second += s.size();
      } else {
        first += v.raw_word();
      }
    }
    out << name << ":" << orvane::flex_type_enum_to_name(type) << ":" << values.size() << ":"
        << first << ":" << second << "\n";
  }
  return out.str();
}

// Times pandas.read_csv as it reads by default, and with
// float_precision="round_trip", the parser that reads every float exactly
// (the default one may miss the nearest double by one unit in the last
// place on long fractions). The digest is of the exact read; the line
// "default_mismatches" counts the floats on which the default read differs.
const char* pandas_script = R"(
import sys, time, zlib
import numpy as np
import pandas as pd
path, repeat = sys.argv[1], int(sys.argv[2])
def best_of(**options):
    best, best_cpu = None, None
    for _ in range(repeat):
        start, start_cpu = time.perf_counter(), time.process_time()
        frame = pd.read_csv(path, **options)
        took, took_cpu = time.perf_counter() - start, time.process_time() - start_cpu
        best = took if best is None else min(best, took)
        best_cpu = took_cpu if best_cpu is None else min(best_cpu, took_cpu)
    return best, best_cpu, frame
default_seconds, default_cpu, default_frame = best_of()
exact_seconds, exact_cpu, frame = best_of(float_precision="round_trip")
mismatches = 0
for name in frame.columns:
    if str(frame[name].dtype) == "float64":
        mismatches += int((frame[name].values != default_frame[name].values).sum())
kinds = {"int64": "integer", "float64": "float", "object": "string"}
lines = []
for name in frame.columns:
    col = frame[name]
    kind = kinds.get(str(col.dtype), str(col.dtype))
    if kind == "string":
        data = [s.encode("utf-8") for s in col]
        first = sum(zlib.crc32(s) for s in data) % 2**64
        second = sum(len(s) for s in data)
    else:
        first = int(col.values.view(np.uint64).sum(dtype=np.uint64))
        second = 0
    lines.append("%s:%s:%d:%d:%d" % (name, kind, len(col), first, second))
sys.stdout.write("%r %r %r %r %d %s\n" % (default_seconds, exact_seconds, default_cpu,
                                          exact_cpu, mismatches, pd.__version__))
sys.stdout.write("\n".join(lines) + "\n")
)";

struct fixture {
  std::string dir, csv, script;
  size_t rows = 0;
  size_t repeat = env_size("DATAFRAME_BENCH_REPEAT", 3);
  std::string python3 = env_text("PYTHON3", "/usr/bin/python3");
  dataframe_t frame;        // as read by us, for the conversion
  std::string our_digest;   // empty until our read ran
  double our_seconds = 0;
  double our_cpu_seconds = 0;

  fixture() {
    dir = (boost::filesystem::temp_directory_path() /
           ("dataframe_bench_" + std::to_string(getpid())))
              .string();
    boost::filesystem::create_directories(dir);
    csv = dir + "/data.csv";
    script = dir + "/pandas_read.py";
    rows = write_csv(csv, env_size("DATAFRAME_BENCH_MB", 100) << 20);
    std::ofstream(script) << pandas_script;
    // Our read logs a line per column on standard error; keep the log quiet.
    global_logger().set_log_level(LOG_WARNING);
  }
  ~fixture() {
    boost::system::error_code ec;
    boost::filesystem::remove_all(dir, ec);
  }
};

fixture& data() {
  static fixture f;
  return f;
}

void BM_read_csv_orvane(benchmark::State& state) {
  auto& f = data();
  for (auto _ : state) {
    double best = 1e300, best_cpu = 1e300;
    for (size_t i = 0; i < f.repeat; ++i) {
      f.frame = dataframe_t();
      const auto start = std::chrono::steady_clock::now();
      const double start_cpu = cpu_seconds();
      f.frame.read_csv(f.csv, ',', true);
      best_cpu = std::min(best_cpu, cpu_seconds() - start_cpu);
      best = std::min(
          best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    f.our_seconds = best;
    f.our_cpu_seconds = best_cpu;
    f.our_digest = digest(f.frame);
    state.SetIterationTime(best);
  }
  const double mb = double(boost::filesystem::file_size(f.csv)) / (1 << 20);
  state.counters["MB_per_s"] = mb / f.our_seconds;
  state.counters["cpu_s"] = f.our_cpu_seconds;
  state.counters["rows"] = double(f.rows);
  state.counters["pool"] = double(orvane::thread_pool::get_instance().size());
  state.counters["cores"] = double(sysconf(_SC_NPROCESSORS_ONLN));
}

// The pandas run, once per process: its times and digest.
struct pandas_result {
  double default_seconds = 0, exact_seconds = 0, default_cpu = 0, exact_cpu = 0;
  size_t default_mismatches = 0;
  std::string version, digest, error;
};

const pandas_result& pandas_run() {
  static pandas_result r = [] {
    auto& f = data();
    pandas_result out;
    const std::string command =
        f.python3 + " " + f.script + " " + f.csv + " " + std::to_string(f.repeat);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::string output;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof(buf), pipe)) > 0) output.append(buf, got);
    if (pclose(pipe) != 0) {
      out.error = "pandas run failed: " + output;
      return out;
    }
    const size_t first_line = output.find('\n');
    std::istringstream head(output.substr(0, first_line));
    head >> out.default_seconds >> out.exact_seconds >> out.default_cpu >> out.exact_cpu >>
        out.default_mismatches >> out.version;
    out.digest = output.substr(first_line + 1);
    return out;
  }();
  return r;
}

void report_pandas(benchmark::State& state, double seconds, double cpu) {
  auto& f = data();
  if (f.our_digest.empty()) {
    state.SkipWithError("run BM_read_csv_orvane first");
    return;
  }
  const pandas_result& p = pandas_run();
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  if (p.digest != f.our_digest) {
    std::fprintf(stderr, "digests differ\nours:\n%s\npandas:\n%s\n", f.our_digest.c_str(),
                 p.digest.c_str());
    state.SkipWithError("pandas and dataframe_t read different values");
    return;
  }
  for (auto _ : state) state.SetIterationTime(seconds);
  state.counters["orvane_speedup"] = seconds / f.our_seconds;
  state.counters["cpu_s"] = cpu;
  state.counters["orvane_cpu_ratio"] = cpu / f.our_cpu_seconds;
  state.counters["default_float_mismatches"] = double(p.default_mismatches);
  state.SetLabel("pandas " + p.version);
}

// pandas as it reads by default (its floats may differ in the last place).
void BM_read_csv_pandas_default(benchmark::State& state) {
  report_pandas(state, pandas_run().default_seconds, pandas_run().default_cpu);
}

// pandas reading every float exactly, as dataframe_t does.
void BM_read_csv_pandas_round_trip(benchmark::State& state) {
  report_pandas(state, pandas_run().exact_seconds, pandas_run().exact_cpu);
}

void BM_frame_to_table(benchmark::State& state) {
  auto& f = data();
  if (f.our_digest.empty()) {
    state.SkipWithError("run BM_read_csv_orvane first");
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    orvane::gridel table(f.frame);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (table.size() != f.rows || digest(table.to_dataframe()) != f.our_digest) {
      state.SkipWithError("the table does not hold the frame's values");
      return;
    }
    state.counters["rows_per_s"] = double(f.rows) / seconds;
    state.counters["cells_per_s"] = double(f.rows * f.frame.ncols()) / seconds;
  }
}

BENCHMARK(BM_read_csv_orvane)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_csv_pandas_default)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_csv_pandas_round_trip)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_frame_to_table)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
