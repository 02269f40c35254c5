// Whole-program benchmark of rowcaster, in one run, on two tables (10 mixed
// columns, and 6 plain integer, float and string columns), each exported
// through a pipe and compared by CPU seconds (user + system) with
//   - a Python 2.7 loop that pickles, base64-encodes, writes and flushes the
//     same rows already held as dicts in memory (goal: rowcaster at least
//     3x as fast),
//   - a C++ writer of the same precomputed lines with a flush after each
//     (the floor: what the pipe itself costs),
//   - a Python 2.7 reader decoding the same lines with
//     cPickle.loads(base64.b64decode(line)) (goal: slower than rowcaster);
// the time to export one row against `python2.7 -c "import cPickle, base64"`
// (goal: at most 1.3x), and rowcaster's peak memory on the two row counts
// (it should not grow with the row count). The rows the Python loop writes
// must decode to the rows rowcaster writes, or the run fails.
//
// Run with bench/rowcaster_bench.sh, which builds it and sets:
//   ROWCASTER_BIN   the rowcaster program
//   PYTHON27        python2.7
// Optional: ROWCASTER_BENCH_ROWS (default 1000000), ROWCASTER_BENCH_LARGE_ROWS
// (default 10000000; 0 skips the large table), ROWCASTER_BENCH_STARTS (runs
// timed for the start-up, default 30), TMPDIR (where the tables are
// written; removed at exit).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <flexible_type/flexible_type.hpp>
#include <gridel/gridel.hpp>
#include <parallel/lambda_omp.hpp>
#include <serialization/dir_archive.hpp>

#include "bench_env.hpp"

namespace {

using orvane::flex_type_enum;
using orvane::flexible_type;

using bench_env::env_size;
using bench_env::env_text;

struct table_shape {
  std::vector<std::string> names;
  std::vector<flex_type_enum> types;
  std::function<void(size_t, std::vector<flexible_type>&)> make_row;
};

const table_shape mixed_shape = {
    {"id", "score", "name", "count", "ratio", "tag", "vec", "when", "tags", "attrs"},
    {flex_type_enum::INTEGER, flex_type_enum::FLOAT, flex_type_enum::STRING, flex_type_enum::INTEGER,
     flex_type_enum::FLOAT, flex_type_enum::STRING, flex_type_enum::VECTOR, flex_type_enum::DATETIME,
     flex_type_enum::LIST, flex_type_enum::DICT},
    [](size_t r, std::vector<flexible_type>& row) {
      row.resize(10);
      row[0] = flexible_type(int64_t(r));
      row[1] = flexible_type(r * 0.25);
      row[2] = flexible_type("name_" + std::to_string(r % 1000));
      if (r % 7 == 3) row[3] = orvane::FLEX_UNDEFINED; else row[3] = flexible_type(int64_t(r % 97));
      row[4] = flexible_type(1.0 / double(r + 1));
      row[5] = flexible_type(r % 2 ? "odd" : "even");
      row[6] = flexible_type(orvane::flex_vec{double(r), 1.5, -2.0});
      row[7] = flexible_type(orvane::flex_date_time(1400000000 + int64_t(r), int32_t(r % 4)));
      row[8] = flexible_type(orvane::flex_list{flexible_type("a"), flexible_type(int64_t(r % 10))});
      row[9] = flexible_type(orvane::flex_dict{{flexible_type("k"), flexible_type(int64_t(r % 5))},
                                               {flexible_type("v"), flexible_type(1.5)}});
    }};

const table_shape plain_shape = {
    {"id", "score", "name", "count", "ratio", "tag"},
    {flex_type_enum::INTEGER, flex_type_enum::FLOAT, flex_type_enum::STRING, flex_type_enum::INTEGER,
     flex_type_enum::FLOAT, flex_type_enum::STRING},
    [](size_t r, std::vector<flexible_type>& row) {
      row.resize(6);
      row[0] = flexible_type(int64_t(r));
      row[1] = flexible_type(r * 0.25);
      row[2] = flexible_type("name_" + std::to_string(r % 1000));
      row[3] = flexible_type(int64_t(r % 97) - 40);
      row[4] = flexible_type(1.0 / double(r + 1));
      row[5] = flexible_type(r % 2 ? "odd" : "even");
    }};

// Writes a directory archive holding one table of num_rows rows.
void write_table_archive(const std::string& directory, const table_shape& shape, size_t num_rows) {
  orvane::dir_archive archive;
  archive.open_directory_for_write(directory);
  archive.set_metadata("contents", "gridel");
  const std::string index = archive.get_next_write_prefix() + ".frame_idx";
  const size_t segments = 8;
  {
    orvane::gridel table;
    table.open_for_write(shape.names, shape.types, index, segments);
    orvane::parallel_for(0, segments, [&](size_t s) {
      auto out = table.get_output_iterator(s);
      std::vector<flexible_type> row;
      for (size_t r = s * num_rows / segments; r < (s + 1) * num_rows / segments; ++r) {
        shape.make_row(r, row);
        out = row;
      }
    });
    table.close();
  }
  archive.close();
}

struct run_result {
  double seconds = 0;      // wall time
  double cpu_seconds = 0;  // user + system time of the child
  long peak_rss_kb = 0;
  size_t lines = 0;
  std::string err;
};

double cpu_of(const rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs a program with `input` on standard input, reading its standard output
// through a pipe (kept or discarded) and its standard error into the result.
run_result run_program(const std::vector<std::string>& argv, const std::string& input,
                       std::string* keep_output = nullptr) {
  int in_pipe[2], out_pipe[2], err_file;
  if (pipe(in_pipe) || pipe(out_pipe)) throw std::runtime_error("pipe");
  char err_name[] = "/tmp/rowcaster_bench_err_XXXXXX";
  err_file = mkstemp(err_name);
  unlink(err_name);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_file, 2);
    close(in_pipe[1]);
    close(out_pipe[0]);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (write(in_pipe[1], input.data(), input.size()) != ssize_t(input.size()))
    throw std::runtime_error("input");
  close(in_pipe[1]);
  run_result r;
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t got = read(out_pipe[0], buf.data(), buf.size());
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) r.lines += buf[i] == '\n';
    if (keep_output) keep_output->append(buf.data(), size_t(got));
  }
  close(out_pipe[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpu_seconds = cpu_of(usage);
  r.peak_rss_kb = usage.ru_maxrss;
  lseek(err_file, 0, SEEK_SET);
  ssize_t got;
  while ((got = read(err_file, buf.data(), buf.size())) > 0) r.err.append(buf.data(), size_t(got));
  close(err_file);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(argv[0] + " failed: " + r.err);
  return r;
}

// One table with rowcaster's output on it.
struct bench_table {
  std::string location, lines_file, lines;
};

// Tables and the precomputed lines, made once per run and removed at exit.
struct fixture {
  std::string dir;
  std::string rowcaster = env_text("ROWCASTER_BIN", "rowcaster");
  std::string python27 = env_text("PYTHON27", "python2.7");
  size_t rows = env_size("ROWCASTER_BENCH_ROWS", 1000000);
  size_t large_rows = env_size("ROWCASTER_BENCH_LARGE_ROWS", 10000000);
  std::map<std::string, bench_table> tables;
  std::string large_table;
  std::map<std::string, double> results;  // what the summary compares

  fixture() {
    dir = (boost::filesystem::temp_directory_path() /
           ("rowcaster_bench_" + std::to_string(getpid())))
              .string();
    boost::filesystem::create_directories(dir);
  }
  ~fixture() {
    boost::system::error_code ec;
    boost::filesystem::remove_all(dir, ec);
  }
  const bench_table& table(const std::string& name) {
    auto it = tables.find(name);
    if (it != tables.end()) return it->second;
    bench_table t;
    t.location = dir + "/" + name;
    t.lines_file = dir + "/" + name + ".txt";
    write_table_archive(t.location, name == "mixed" ? mixed_shape : plain_shape, rows);
    run_program({rowcaster, t.location}, "0:-1\n", &t.lines);
    std::ofstream(t.lines_file, std::ios::binary) << t.lines;
    return tables[name] = t;
  }
  const std::string& large() {
    if (large_table.empty()) {
      large_table = dir + "/large";
      write_table_archive(large_table, mixed_shape, large_rows);
    }
    return large_table;
  }
};

fixture& data() {
  static fixture f;
  return f;
}

void report(benchmark::State& state, const run_result& r) {
  state.SetIterationTime(r.seconds);
  state.counters["cpu_s"] = r.cpu_seconds;
  state.counters["rows_per_cpu_s"] = double(r.lines) / r.cpu_seconds;
  state.counters["rows"] = double(r.lines);
}

// Runs rowcaster under a small Python 2.7 parent that reports its wall time,
// CPU time and peak resident set size. A child forked from this benchmark
// process would count the benchmark's own pages in its peak; one forked from
// a fresh interpreter counts only a few megabytes of the parent before exec.
const char* measure_child = R"(
import resource, subprocess, sys, time
start = time.time()
status = subprocess.call(sys.argv[1:])
u = resource.getrusage(resource.RUSAGE_CHILDREN)
sys.stderr.write("%r %r %d\n" % (time.time() - start, u.ru_utime + u.ru_stime, u.ru_maxrss))
sys.exit(status)
)";

run_result run_rowcaster(const std::string& table, const std::string& range = "0:-1\n") {
  auto& f = data();
  run_result r = run_program({f.python27, "-c", measure_child, f.rowcaster, table}, range);
  const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
  size_t pos = 0;
  r.seconds = std::stod(last, &pos);
  const std::string rest = last.substr(pos);
  r.cpu_seconds = std::stod(rest, &pos);
  r.peak_rss_kb = std::stol(rest.substr(pos));
  return r;
}

void BM_rowcaster(benchmark::State& state, const std::string& name) {
  auto& f = data();
  const bench_table& t = f.table(name);
  for (auto _ : state) {
    run_result r = run_rowcaster(t.location);
    if (r.lines != f.rows) throw std::runtime_error("rowcaster wrote a wrong number of lines");
    report(state, r);
    state.counters["peak_rss_MB"] = r.peak_rss_kb / 1024.0;
    f.results[name + "_rowcaster"] = r.cpu_seconds;
    // The large table is a mixed one: its peak is compared with this one's.
    if (name == "mixed") f.results["rss_small"] = r.peak_rss_kb / 1024.0;
  }
}

// The same rows, decoded into dicts before the clock starts; only the loop's
// own CPU time counts.
const char* python_loop = R"(
import sys, resource, base64, cPickle
rows = []
with open(sys.argv[1]) as f:
    for line in f:
        rows.append(cPickle.loads(base64.b64decode(line)))
out = sys.stdout
dumps = cPickle.dumps
b64encode = base64.b64encode
def cpu():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_utime + u.ru_stime
start = cpu()
for row in rows:
    out.write(b64encode(dumps(row, 2)) + "\n")
    out.flush()
sys.stderr.write("%r\n" % (cpu() - start))
)";

// Fails unless two files of lines decode to equal rows.
const char* same_rows = R"(
import sys, base64, cPickle
from itertools import izip_longest
with open(sys.argv[1]) as a, open(sys.argv[2]) as b:
    for i, (x, y) in enumerate(izip_longest(a, b)):
        if x is None or y is None or cPickle.loads(base64.b64decode(x)) != cPickle.loads(base64.b64decode(y)):
            sys.exit("row %d differs" % i)
)";

void BM_python27_loop(benchmark::State& state, const std::string& name) {
  auto& f = data();
  const bench_table& t = f.table(name);
  for (auto _ : state) {
    std::string output;
    run_result r = run_program({f.python27, "-c", python_loop, t.lines_file}, "", &output);
    r.cpu_seconds = std::stod(r.err);
    // Gate: the comparison only stands when both write the same rows. The
    // bytes can differ (a dict rebuilt by loading iterates in another order,
    // and loaded strings are memoized differently); the objects must not.
    const std::string loop_file = t.lines_file + ".loop";
    std::ofstream(loop_file, std::ios::binary) << output;
    run_program({f.python27, "-c", same_rows, t.lines_file, loop_file}, "");
    report(state, r);
    f.results[name + "_python_loop"] = r.cpu_seconds;
  }
}

// A reader of the lines: the other end of the pipe in production.
const char* python_reader = R"(
import sys, resource, base64, cPickle
def cpu():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_utime + u.ru_stime
start = cpu()
n = 0
loads = cPickle.loads
b64decode = base64.b64decode
for line in sys.stdin:
    loads(b64decode(line))
    n += 1
sys.stderr.write("%r\n" % (cpu() - start))
sys.stdout.write("\n" * n)
)";

void BM_python27_reader(benchmark::State& state, const std::string& name) {
  auto& f = data();
  const bench_table& t = f.table(name);
  for (auto _ : state) {
    run_result r = run_program({f.python27, "-c", python_reader}, t.lines);
    r.cpu_seconds = std::stod(r.err);
    report(state, r);
    f.results[name + "_python_reader"] = r.cpu_seconds;
  }
}

// The floor: a child process writes the precomputed lines, one write and one
// flush each, into the same kind of pipe.
void BM_floor_cpp_writer(benchmark::State& state, const std::string& name) {
  auto& f = data();
  const bench_table& t = f.table(name);
  std::vector<std::pair<size_t, size_t>> spans;
  for (size_t start = 0; start < t.lines.size();) {
    size_t end = t.lines.find('\n', start) + 1;
    spans.emplace_back(start, end - start);
    start = end;
  }
  for (auto _ : state) {
    int p[2];
    if (pipe(p)) throw std::runtime_error("pipe");
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      close(p[0]);
      FILE* out = fdopen(p[1], "w");
      for (auto& s : spans) {
        std::fwrite(t.lines.data() + s.first, 1, s.second, out);
        std::fflush(out);
      }
      _exit(0);
    }
    close(p[1]);
    run_result r;
    std::vector<char> buf(1 << 16);
    ssize_t got;
    while ((got = read(p[0], buf.data(), buf.size())) > 0)
      for (ssize_t i = 0; i < got; ++i) r.lines += buf[i] == '\n';
    close(p[0]);
    rusage usage{};
    int status = 0;
    wait4(pid, &status, 0, &usage);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpu_seconds = cpu_of(usage);
    report(state, r);
    f.results[name + "_floor"] = r.cpu_seconds;
  }
}

// Start-up: the wall time of exporting one row, against starting the bare
// interpreter with the two modules the road imports (the median of many runs
// of each, taken in turns).
void BM_start_up(benchmark::State& state) {
  auto& f = data();
  const bench_table& t = f.table("mixed");
  const size_t runs = env_size("ROWCASTER_BENCH_STARTS", 30);
  for (auto _ : state) {
    std::vector<double> ours, bare;
    for (size_t i = 0; i < runs; ++i) {
      ours.push_back(run_program({f.rowcaster, t.location}, "0:1\n").seconds);
      bare.push_back(run_program({f.python27, "-c", "import cPickle, base64"}, "").seconds);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(bare.begin(), bare.end());
    const double ours_median = ours[runs / 2], bare_median = bare[runs / 2];
    state.SetIterationTime(ours_median);
    state.counters["rowcaster_one_row_ms"] = ours_median * 1e3;
    state.counters["python_import_ms"] = bare_median * 1e3;
    state.counters["ratio"] = ours_median / bare_median;
    f.results["start_ratio"] = ours_median / bare_median;
  }
}

void BM_rowcaster_large_memory(benchmark::State& state) {
  auto& f = data();
  if (f.large_rows == 0) {
    state.SkipWithError("ROWCASTER_BENCH_LARGE_ROWS=0");
    for (auto _ : state) {
    }
    return;
  }
  const std::string& table = f.large();
  for (auto _ : state) {
    run_result r = run_rowcaster(table);
    report(state, r);
    state.counters["peak_rss_MB"] = r.peak_rss_kb / 1024.0;
    f.results["rss_large"] = r.peak_rss_kb / 1024.0;
  }
}

// The ratios of the run: above 1 means rowcaster is faster (or, for the
// reader, that the reader is the slower side of the pipe).
void BM_summary(benchmark::State& state) {
  auto& f = data();
  auto ratio = [&](const std::string& a, const std::string& b) {
    auto x = f.results.find(a), y = f.results.find(b);
    return x == f.results.end() || y == f.results.end() || y->second == 0 ? 0.0
                                                                          : x->second / y->second;
  };
  for (auto _ : state) {
    state.SetIterationTime(1);
    for (const std::string name : {"mixed", "plain"}) {
      state.counters[name + "_loop_over_rowcaster"] = ratio(name + "_python_loop", name + "_rowcaster");
      state.counters[name + "_reader_over_rowcaster"] = ratio(name + "_python_reader", name + "_rowcaster");
      state.counters[name + "_floor_over_rowcaster"] = ratio(name + "_floor", name + "_rowcaster");
    }
    state.counters["start_up_ratio"] = f.results["start_ratio"];
    state.counters["rss_large_over_small"] = ratio("rss_large", "rss_small");
  }
}

#define ORV_TABLE_BENCH(fn, table) \
  BENCHMARK_CAPTURE(fn, table, #table)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond)
ORV_TABLE_BENCH(BM_rowcaster, mixed);
ORV_TABLE_BENCH(BM_python27_loop, mixed);
ORV_TABLE_BENCH(BM_python27_reader, mixed);
ORV_TABLE_BENCH(BM_floor_cpp_writer, mixed);
ORV_TABLE_BENCH(BM_rowcaster, plain);
ORV_TABLE_BENCH(BM_python27_loop, plain);
ORV_TABLE_BENCH(BM_python27_reader, plain);
ORV_TABLE_BENCH(BM_floor_cpp_writer, plain);
BENCHMARK(BM_start_up)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rowcaster_large_memory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_summary)->Iterations(1)->UseManualTime();

}  // namespace
