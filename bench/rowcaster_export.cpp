// Whole-program benchmark of rowcaster: a table of 10 mixed columns exported
// through a pipe, compared in one run with
//   - a Python 2.7 loop that pickles, base64-encodes, writes and flushes the
//     same rows already held as dicts in memory,
//   - a C++ writer of the same precomputed lines with a flush after each
//     (the floor: what the pipe itself costs),
// and rowcaster's peak memory on 1M and 10M rows (it should not grow with the
// row count).
//
// Run with bench/rowcaster_bench.sh, which builds it and sets:
//   ROWCASTER_BIN   the rowcaster program
//   PYTHON27        python2.7
// Optional: ROWCASTER_BENCH_ROWS (default 1000000), ROWCASTER_BENCH_LARGE_ROWS
// (default 10000000), ROWCASTER_BENCH_PY_ROWS (rows the Python loop holds,
// default all), TMPDIR (where the tables are written; removed at exit).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

const std::vector<std::string> names = {"id",  "score", "name", "count", "ratio",
                                        "tag", "vec",   "when", "tags",  "attrs"};
const std::vector<flex_type_enum> types = {
    flex_type_enum::INTEGER, flex_type_enum::FLOAT,  flex_type_enum::STRING,
    flex_type_enum::INTEGER, flex_type_enum::FLOAT,  flex_type_enum::STRING,
    flex_type_enum::VECTOR,  flex_type_enum::DATETIME, flex_type_enum::LIST,
    flex_type_enum::DICT};

void make_row(size_t r, std::vector<flexible_type>& row) {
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
}

// Writes a directory archive holding one table of num_rows rows.
void write_table_archive(const std::string& directory, size_t num_rows) {
  orvane::dir_archive archive;
  archive.open_directory_for_write(directory);
  archive.set_metadata("contents", "gridel");
  const std::string index = archive.get_next_write_prefix() + ".frame_idx";
  const size_t segments = 8;
  {
    orvane::gridel table;
    table.open_for_write(names, types, index, segments);
    orvane::parallel_for(0, segments, [&](size_t s) {
      auto out = table.get_output_iterator(s);
      std::vector<flexible_type> row;
      for (size_t r = s * num_rows / segments; r < (s + 1) * num_rows / segments; ++r) {
        make_row(r, row);
        out = row;
      }
    });
    table.close();
  }
  archive.close();
}

struct run_result {
  double seconds = 0;
  long peak_rss_kb = 0;
  size_t lines = 0;
  std::string err;
};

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
  r.peak_rss_kb = usage.ru_maxrss;
  lseek(err_file, 0, SEEK_SET);
  ssize_t got;
  while ((got = read(err_file, buf.data(), buf.size())) > 0) r.err.append(buf.data(), size_t(got));
  close(err_file);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(argv[0] + " failed: " + r.err);
  return r;
}

// Tables and the precomputed lines, made once per run and removed at exit.
struct fixture {
  std::string dir, small_table, large_table, lines_file;
  std::string rowcaster = env_text("ROWCASTER_BIN", "rowcaster");
  std::string python27 = env_text("PYTHON27", "python2.7");
  size_t small_rows = env_size("ROWCASTER_BENCH_ROWS", 1000000);
  size_t large_rows = env_size("ROWCASTER_BENCH_LARGE_ROWS", 10000000);
  std::string lines;  // rowcaster's output on the small table
  bool large_written = false;

  fixture() {
    dir = (boost::filesystem::temp_directory_path() /
           ("rowcaster_bench_" + std::to_string(getpid())))
              .string();
    boost::filesystem::create_directories(dir);
    small_table = dir + "/small";
    large_table = dir + "/large";
    lines_file = dir + "/lines.txt";
    write_table_archive(small_table, small_rows);
    run_program({rowcaster, small_table}, "0:-1\n", &lines);
    std::ofstream(lines_file, std::ios::binary) << lines;
  }
  ~fixture() {
    boost::system::error_code ec;
    boost::filesystem::remove_all(dir, ec);
  }
  const std::string& large() {
    if (!large_written) write_table_archive(large_table, large_rows);
    large_written = true;
    return large_table;
  }
};

fixture& data() {
  static fixture f;
  return f;
}

// Runs rowcaster under a small Python 2.7 parent that reports its wall time
// and peak resident set size. A child forked from this benchmark process
// would count the benchmark's own pages in its peak; one forked from a fresh
// interpreter counts only a few megabytes of the parent before exec.
const char* measure_child = R"(
import resource, subprocess, sys, time
start = time.time()
status = subprocess.call(sys.argv[1:])
sys.stderr.write("%r %d\n" % (time.time() - start,
                              resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))
sys.exit(status)
)";

run_result run_rowcaster(const std::string& table) {
  auto& f = data();
  run_result r = run_program({f.python27, "-c", measure_child, f.rowcaster, table}, "0:-1\n");
  const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
  r.seconds = std::stod(last);
  r.peak_rss_kb = std::stol(last.substr(last.find(' ') + 1));
  return r;
}

void report(benchmark::State& state, const run_result& r) {
  state.SetIterationTime(r.seconds);
  state.counters["rows_per_s"] = double(r.lines) / r.seconds;
  state.counters["rows"] = double(r.lines);
}

void BM_rowcaster_pipe(benchmark::State& state) {
  auto& f = data();
  for (auto _ : state) {
    run_result r = run_rowcaster(f.small_table);
    report(state, r);
    state.counters["peak_rss_MB"] = r.peak_rss_kb / 1024.0;
  }
}

// The same rows, decoded into dicts before the clock starts.
const char* python_loop = R"(
import sys, time, base64, cPickle
limit = int(sys.argv[2])
rows = []
with open(sys.argv[1]) as f:
    for line in f:
        if len(rows) == limit:
            break
        rows.append(cPickle.loads(base64.b64decode(line)))
out = sys.stdout
dumps = cPickle.dumps
b64encode = base64.b64encode
start = time.time()
for row in rows:
    out.write(b64encode(dumps(row, 2)) + "\n")
    out.flush()
sys.stderr.write("%r\n" % (time.time() - start))
)";

void BM_python27_loop(benchmark::State& state) {
  auto& f = data();
  const size_t rows = env_size("ROWCASTER_BENCH_PY_ROWS", f.small_rows);
  for (auto _ : state) {
    run_result r = run_program({f.python27, "-c", python_loop, f.lines_file, std::to_string(rows)}, "");
    r.seconds = std::stod(r.err);  // the loop alone, not the decoding before it
    report(state, r);
  }
}

// The floor: a child process writes the precomputed lines, one write and one
// flush each, into the same kind of pipe.
void BM_floor_cpp_writer(benchmark::State& state) {
  auto& f = data();
  std::vector<std::pair<size_t, size_t>> spans;
  for (size_t start = 0; start < f.lines.size();) {
    size_t end = f.lines.find('\n', start) + 1;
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
        std::fwrite(f.lines.data() + s.first, 1, s.second, out);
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
    waitpid(pid, nullptr, 0);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report(state, r);
  }
}

void BM_rowcaster_large_memory(benchmark::State& state) {
  auto& f = data();
  const std::string& table = f.large();
  for (auto _ : state) {
    run_result r = run_rowcaster(table);
    report(state, r);
    state.counters["peak_rss_MB"] = r.peak_rss_kb / 1024.0;
  }
}

BENCHMARK(BM_rowcaster_pipe)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_python27_loop)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_floor_cpp_writer)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_rowcaster_large_memory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
