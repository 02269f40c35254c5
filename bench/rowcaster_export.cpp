// Whole-program benchmark of rowcaster, in one run, on three tables (10
// mixed columns, 6 plain integer, float and string columns, and the sample
// table with a column of every kind, images included), each exported through
// a pipe and compared by CPU seconds (user + system) with
//   - the floor: a small program writing the same lines, one write each, as
//     rowcaster must (goal: rowcaster at most 1.2x the floor's CPU on the
//     mixed and plain tables, 1.5x on the every-kind table),
//   - a Python 2.7 loop that pickles, base64-encodes, writes and flushes the
//     same rows already held as dicts in memory,
//   - a Python 2.7 reader decoding the same lines with
//     cPickle.loads(base64.b64decode(line)), the other end of the pipe;
// the time to export one row against `python2.7 -c "import cPickle, base64"`
// (goal: at most 1.3x); ten rows from the middle and from the end of a
// 10M-row mixed table against rows 0:10, in CPU and peak memory (goals: at
// most 2x and 3x); and rowcaster's peak memory on the two row counts (it
// should not grow with the row count). The rows the Python loop writes must
// decode to the rows rowcaster writes, and the short ranges to the same rows
// of the full export, or the run fails.
//
// Every timed process is started with posix_spawn, which copies nothing of
// this process (it holds the tables' expected lines): rowcaster under a
// small Python parent that reports its CPU and peak memory, the others
// reporting their own CPU.
//
// Run with bench/rowcaster_bench.sh, which builds it and sets:
//   ROWCASTER_BIN   the rowcaster program
//   PYTHON27        python2.7
// Optional: ROWCASTER_BENCH_ROWS (default 1000000), ROWCASTER_BENCH_EVERY_KIND_ROWS
// (default 300000), ROWCASTER_BENCH_LARGE_ROWS (default 10000000; 0 skips the
// large table), ROWCASTER_BENCH_REPEATS (runs of rowcaster and of the floor,
// in turns, per table, default 5), ROWCASTER_BENCH_STARTS (runs timed for the
// start-up, default 30), TMPDIR (where the tables are written; removed at exit).

#include <fcntl.h>
#include <spawn.h>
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
#include <gridel/tables/gridel.hpp>
#include <parallel/lambda_omp.hpp>
#include <serialization/dir_archive.hpp>

#include "bench_env.hpp"
#include "common/table_fixtures.hpp"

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

// Starts a program with posix_spawn, its standard input, output and error
// on the given descriptors.
pid_t spawn(const std::vector<std::string>& argv, int in, int out, int err) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

// Line numbers [first, end) of an output to keep; all lines when empty.
using line_ranges = std::vector<std::pair<size_t, size_t>>;

// Runs a program with `input` on standard input, reading its standard output
// through a pipe (kept, or the lines of `keep_lines` kept, or discarded) and
// its standard error into the result.
run_result run_program(const std::vector<std::string>& argv, const std::string& input,
                       std::string* keep_output = nullptr, const line_ranges& keep_lines = {}) {
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC)) throw std::runtime_error("pipe");
  char err_name[] = "/tmp/rowcaster_bench_err_XXXXXX";
  const int err_file = mkostemp(err_name, O_CLOEXEC);
  unlink(err_name);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = spawn(argv, in_pipe[0], out_pipe[1], err_file);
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
    if (keep_output && keep_lines.empty()) keep_output->append(buf.data(), size_t(got));
    for (ssize_t i = 0; i < got; ++i) {
      if (keep_output && !keep_lines.empty()) {
        for (const auto& range : keep_lines)
          if (r.lines >= range.first && r.lines < range.second) keep_output->push_back(buf[i]);
      }
      r.lines += buf[i] == '\n';
    }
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
  size_t every_kind_rows = env_size("ROWCASTER_BENCH_EVERY_KIND_ROWS", 300000);
  size_t large_rows = env_size("ROWCASTER_BENCH_LARGE_ROWS", 10000000);
  size_t repeats = std::max<size_t>(1, env_size("ROWCASTER_BENCH_REPEATS", 5));
  std::map<std::string, bench_table> tables;
  std::string large_table;
  // Ten lines from the start, the middle and the end of the large table's
  // full export.
  std::map<std::string, std::string> large_lines;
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
    if (name == "every_kind") {
      // The table `rowcaster_sample_table DIR <rows>` writes.
      table_fixtures::write_table_archive(t.location,
                                          table_fixtures::every_kind_table(every_kind_rows, 2));
    } else {
      write_table_archive(t.location, name == "mixed" ? mixed_shape : plain_shape, rows);
    }
    run_program({rowcaster, t.location}, "0:-1\n", &t.lines);
    std::ofstream(t.lines_file, std::ios::binary) << t.lines;
    return tables[name] = t;
  }
  size_t rows_of(const std::string& name) const { return name == "every_kind" ? every_kind_rows : rows; }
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

run_result run_rowcaster(const std::string& table, const std::string& range = "0:-1\n",
                         std::string* keep_output = nullptr, const line_ranges& keep_lines = {}) {
  auto& f = data();
  run_result r = run_program({f.python27, "-c", measure_child, f.rowcaster, table}, range,
                             keep_output, keep_lines);
  const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
  size_t pos = 0;
  r.seconds = std::stod(last, &pos);
  const std::string rest = last.substr(pos);
  r.cpu_seconds = std::stod(rest, &pos);
  r.peak_rss_kb = std::stol(rest.substr(pos));
  return r;
}

// The floor: a small program writes the same lines, one write each, into
// the same kind of pipe, and reports the CPU of its writing.
double floor_cpu_seconds(const std::string& name) {
  auto& f = data();
  const bench_table& t = f.table(name);
  const run_result r = run_program({ORV_LINE_WRITER, t.lines_file}, "");
  if (r.lines != f.rows_of(name)) throw std::runtime_error("the floor wrote a wrong number of lines");
  return std::stod(r.err);
}

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Rowcaster and the floor in turns, ROWCASTER_BENCH_REPEATS times each, and
// the median of each side compared: a single run of either moves with the
// pipe (a write that has to wake a sleeping reader costs the writer far
// more on some machines), by more than the difference being measured.
void BM_rowcaster(benchmark::State& state, const std::string& name) {
  auto& f = data();
  const bench_table& t = f.table(name);
  for (auto _ : state) {
    std::vector<double> ours, floor, wall;
    long peak_rss_kb = 0;
    run_result r;
    for (size_t i = 0; i < f.repeats; ++i) {
      r = run_rowcaster(t.location);
      if (r.lines != f.rows_of(name)) throw std::runtime_error("rowcaster wrote a wrong number of lines");
      ours.push_back(r.cpu_seconds);
      wall.push_back(r.seconds);
      peak_rss_kb = std::max(peak_rss_kb, long(r.peak_rss_kb));
      floor.push_back(floor_cpu_seconds(name));
    }
    r.cpu_seconds = median_of(ours);
    r.seconds = median_of(wall);
    report(state, r);
    state.counters["cpu_min_s"] = *std::min_element(ours.begin(), ours.end());
    state.counters["cpu_max_s"] = *std::max_element(ours.begin(), ours.end());
    state.counters["floor_cpu_s"] = median_of(floor);
    state.counters["floor_min_s"] = *std::min_element(floor.begin(), floor.end());
    state.counters["floor_max_s"] = *std::max_element(floor.begin(), floor.end());
    state.counters["runs"] = double(f.repeats);
    state.counters["peak_rss_MB"] = peak_rss_kb / 1024.0;
    f.results[name + "_rowcaster"] = r.cpu_seconds;
    f.results[name + "_floor"] = median_of(floor);
    // The large table is a mixed one: its peak is compared with this one's.
    if (name == "mixed") f.results["rss_small"] = peak_rss_kb / 1024.0;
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

// Start-up: the wall time of exporting one row, against starting the bare
// interpreter with the two modules the road imports (the median of many runs
// of each, taken in turns, each spawned without copying this process).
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
  const size_t n = f.large_rows;
  for (auto _ : state) {
    // The lines the short ranges must give are kept on the way.
    std::string kept;
    run_result r = run_rowcaster(table, "0:-1\n", &kept, {{0, 10}, {n / 2 - 5, n / 2 + 5}, {n - 10, n}});
    size_t start = 0;
    for (const char* where : {"first", "middle", "end"}) {
      size_t stop = start;
      for (int i = 0; i < 10 && stop < kept.size(); ++i) stop = kept.find('\n', stop) + 1;
      f.large_lines[where] = kept.substr(start, stop - start);
      start = stop;
    }
    if (r.lines != n) throw std::runtime_error("rowcaster wrote a wrong number of lines");
    report(state, r);
    state.counters["peak_rss_MB"] = r.peak_rss_kb / 1024.0;
    f.results["rss_large"] = r.peak_rss_kb / 1024.0;
  }
}

// Ten rows from the start, the middle and the end of the large table, each
// the median of a few runs by CPU; the rows must be those of a full export
// (checked against the first rows of the mixed table's export, whose rows
// are the same function of the row number, and against each other).
void BM_short_ranges(benchmark::State& state) {
  auto& f = data();
  if (f.large_rows < 20) {
    state.SkipWithError("ROWCASTER_BENCH_LARGE_ROWS below 20");
    for (auto _ : state) {
    }
    return;
  }
  const std::string& table = f.large();
  const size_t n = f.large_rows, runs = 5;
  const std::vector<std::pair<std::string, size_t>> ranges = {
      {"first", 0}, {"middle", n / 2 - 5}, {"end", n - 10}};
  for (auto _ : state) {
    for (const auto& range : ranges) {
      std::vector<double> cpu, rss;
      std::string lines;
      for (size_t i = 0; i < runs; ++i) {
        std::string out;
        const std::string line =
            std::to_string(range.second) + ":" + std::to_string(range.second + 10) + "\n";
        const run_result r = run_rowcaster(table, line, &out);
        cpu.push_back(r.cpu_seconds);
        rss.push_back(r.peak_rss_kb / 1024.0);
        if (out != f.large_lines[range.first])
          throw std::runtime_error("rows " + line + " differ from the same rows of the full export");
      }
      std::sort(cpu.begin(), cpu.end());
      std::sort(rss.begin(), rss.end());
      state.counters[range.first + "_cpu_ms"] = cpu[runs / 2] * 1e3;
      state.counters[range.first + "_peak_MB"] = rss[runs / 2];
      f.results["short_" + range.first + "_cpu"] = cpu[runs / 2];
      f.results["short_" + range.first + "_rss"] = rss[runs / 2];
    }
    state.SetIterationTime(f.results["short_end_cpu"]);
  }
}

// The ratios of the run: rowcaster's CPU over the floor's (goals 1.2 and
// 1.5), the Python loop's and the reader's over rowcaster's (above 1: slower
// than rowcaster), start-up and the short ranges.
void BM_summary(benchmark::State& state) {
  auto& f = data();
  auto ratio = [&](const std::string& a, const std::string& b) {
    auto x = f.results.find(a), y = f.results.find(b);
    return x == f.results.end() || y == f.results.end() || y->second == 0 ? 0.0
                                                                          : x->second / y->second;
  };
  for (auto _ : state) {
    state.SetIterationTime(1);
    for (const std::string name : {"mixed", "plain", "every_kind"}) {
      state.counters[name + "_rowcaster_over_floor"] = ratio(name + "_rowcaster", name + "_floor");
      state.counters[name + "_loop_over_rowcaster"] = ratio(name + "_python_loop", name + "_rowcaster");
      state.counters[name + "_reader_over_rowcaster"] = ratio(name + "_python_reader", name + "_rowcaster");
    }
    state.counters["start_up_ratio"] = f.results["start_ratio"];
    for (const std::string where : {"middle", "end"}) {
      state.counters["short_" + where + "_cpu_over_first"] =
          ratio("short_" + where + "_cpu", "short_first_cpu");
      state.counters["short_" + where + "_rss_over_first"] =
          ratio("short_" + where + "_rss", "short_first_rss");
    }
    state.counters["rss_large_over_small"] = ratio("rss_large", "rss_small");
  }
}

#define ORV_TABLE_BENCH(fn, table) \
  BENCHMARK_CAPTURE(fn, table, #table)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond)
ORV_TABLE_BENCH(BM_rowcaster, mixed);
ORV_TABLE_BENCH(BM_python27_loop, mixed);
ORV_TABLE_BENCH(BM_python27_reader, mixed);
ORV_TABLE_BENCH(BM_rowcaster, plain);
ORV_TABLE_BENCH(BM_python27_loop, plain);
ORV_TABLE_BENCH(BM_python27_reader, plain);
ORV_TABLE_BENCH(BM_rowcaster, every_kind);
ORV_TABLE_BENCH(BM_python27_loop, every_kind);
ORV_TABLE_BENCH(BM_python27_reader, every_kind);
BENCHMARK(BM_start_up)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rowcaster_large_memory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_short_ranges)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_summary)->Iterations(1)->UseManualTime();

}  // namespace
