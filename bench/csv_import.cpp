// CSV import benchmark: a generated CSV of about 1 GB (10M rows: 2 integer,
// 2 float, 2 short quoted strings holding commas and doubled quotes, 1 free
// text) imported with type hints into a local table, beside, in the same run,
//   - the floor: the same file read through the general stream in the
//     import's pass size and split into lines on one thread, nothing parsed
//     or written (gated on the row count alone),
//   - pandas.read_csv (C engine, /usr/bin/python3, the same dtypes),
//   - sqlite3's .import into a file database (typed table, journal and
//     sync off).
// Every run happens in a child process of its own, timed inside the child
// around the import alone; peak memory is the child's peak resident set and
// cpu_s its user and system seconds (for sqlite3 and the floor, of the whole
// child). load1 is the machine's one-minute load average as the run starts:
// figures taken beside other work are only comparable within one run.
// Each timing is gated on equal results: the row count and the sum, minimum
// and maximum of one integer and one float column must agree with the first
// run on the same file (ours at one parse task; float sums to 1e-9).
//
// Run with bench/csv_import_bench.sh, which builds it and sets nothing else.
// Optional environment:
//   CSV_BENCH_ROWS        rows of the 1 GB file (default 10000000)
//   CSV_BENCH_LARGE_ROWS  rows of the 2 GB file (default 2 x CSV_BENCH_ROWS;
//                         0 skips the 2 GB memory runs)
//   TMPDIR                where files are written (removed at exit)

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <flexible_type/flexible_type.hpp>
#include <fileio/general_fstream.hpp>
#include <gridel/csv/csv_chunks.hpp>
#include <gridel/csv/csv_import.hpp>
#include <gridel/csv/csv_line_tokenizer.hpp>
#include <gridel/tables/gridel.hpp>
#include <gridel/tables/gridel_constants.hpp>
#include <gridel/columns/vellis.hpp>
#include <gridel/columns/vellis_reader.hpp>
#include <parallel/pthread_tools.hpp>

#include "bench_env.hpp"

extern char** environ;

namespace {

using bench_env::env_size;
using orvane::flex_type_enum;

// ---------------------------------------------------------------- the data

// Words for the free text and the quoted strings; none holds a backslash, a
// '#', or starts a field with '[' or '{', so every reader sees the same text.
const char* const WORDS[] = {"alpha", "bravo", "charlie", "delta", "echo", "fox",  "golf",
                             "hotel", "india", "juliet",  "kilo",  "lima", "mike", "nov"};
constexpr size_t NWORDS = sizeof(WORDS) / sizeof(WORDS[0]);

void generate_csv(const std::string& path, size_t rows) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  std::mt19937_64 rng(20261214);
  std::string buffer;
  buffer.reserve(1 << 22);
  buffer += "i1,i2,f1,f2,s1,s2,t\n";
  char num[64];
  for (size_t r = 0; r < rows; ++r) {
    const uint64_t x = rng();
    const int64_t i1 = static_cast<int64_t>(x % 4000000000ULL) - 2000000000LL;
    const int64_t i2 = static_cast<int64_t>((x >> 32) % 100000);
    const double f1 = static_cast<double>(static_cast<int64_t>(rng() % 2000000000ULL) - 1000000000LL) / 1000.0;
    const double f2 = static_cast<double>(rng() % 1000000ULL) / 10000.0;
    const uint64_t w = rng();
    buffer.append(num, static_cast<size_t>(std::snprintf(num, sizeof num, "%lld,%lld,%.3f,%.4f,",
                                                         static_cast<long long>(i1),
                                                         static_cast<long long>(i2), f1, f2)));
    // "word, ""word"" n"
    buffer += '"';
    buffer += WORDS[w % NWORDS];
    buffer += ", \"\"";
    buffer += WORDS[(w >> 8) % NWORDS];
    buffer += "\"\" ";
    buffer += std::to_string((w >> 16) % 1000);
    buffer += "\",\"";
    buffer += WORDS[(w >> 24) % NWORDS];
    buffer += ",";
    buffer += WORDS[(w >> 32) % NWORDS];
    buffer += "\",";
    for (size_t k = 0; k < 3 + (w >> 40) % 3; ++k) {
      if (k) buffer += ' ';
      buffer += WORDS[(w >> (44 + 3 * k)) % NWORDS];
    }
    buffer += '\n';
    if (buffer.size() > (1 << 22) - 256) {
      out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      buffer.clear();
    }
  }
  out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  if (!out) throw std::runtime_error("write failed: " + path);
}

// ---------------------------------------------------------------- results

// What each importer reports: its own seconds for the import and the
// statistics the gate compares.
struct stats {
  double seconds = 0;
  long long rows = 0;
  long long int_sum = 0, int_min = 0, int_max = 0;
  double float_sum = 0, float_min = 0, float_max = 0;
  long peak_rss_kb = 0;
  double cpu_seconds = 0;
  double load_average = 0;
};

// What the kernel says of a finished child.
struct child_usage {
  long peak_rss_kb = 0;
  double cpu_seconds = 0;
};

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double load_average_now() {
  double load = -1;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

stats parse_stats(const std::string& text) {
  std::istringstream in(text.substr(text.rfind("STATS ")));
  std::string tag;
  stats s;
  in >> tag >> s.seconds >> s.rows >> s.int_sum >> s.int_min >> s.int_max >> s.float_sum >>
      s.float_min >> s.float_max;
  if (!in) throw std::runtime_error("no statistics in: " + text);
  return s;
}

bool close_to(double a, double b) {
  return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

// The floor reads no values: only its row count can be compared.
void check_rows(const stats& ours, const stats& theirs, const std::string& who) {
  if (ours.rows != theirs.rows) {
    throw std::runtime_error(who + " disagrees: rows " + std::to_string(theirs.rows) + " vs " +
                             std::to_string(ours.rows));
  }
}

void check_equal(const stats& ours, const stats& theirs, const std::string& who) {
  const bool same = ours.rows == theirs.rows && ours.int_sum == theirs.int_sum &&
                    ours.int_min == theirs.int_min && ours.int_max == theirs.int_max &&
                    close_to(ours.float_sum, theirs.float_sum) &&
                    close_to(ours.float_min, theirs.float_min) &&
                    close_to(ours.float_max, theirs.float_max);
  if (!same) {
    std::ostringstream m;
    m.precision(17);
    m << who << " disagrees: rows " << theirs.rows << " vs " << ours.rows << ", int sum "
      << theirs.int_sum << " vs " << ours.int_sum << ", float sum " << theirs.float_sum << " vs "
      << ours.float_sum;
    throw std::runtime_error(m.str());
  }
}

// Runs a program, returning its standard output, its peak memory and its
// processor time.
std::string run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra,
                      child_usage* used) {
  char out_name[] = "/tmp/csv_import_bench_out_XXXXXX";
  const int out_fd = mkstemp(out_name);
  unlink(out_name);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_texts = env_extra;
  for (char** e = environ; *e; ++e) env_texts.emplace_back(*e);
  std::vector<char*> env;
  for (auto& e : env_texts) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  used->peak_rss_kb = usage.ru_maxrss;
  used->cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  std::string output;
  lseek(out_fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t got;
  while ((got = read(out_fd, buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(got));
  close(out_fd);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(argv[0] + " failed (status " + std::to_string(status) + "): " + output);
  }
  return output;
}

// ---------------------------------------------------------------- importers

std::string self_path() { return boost::filesystem::read_symlink("/proc/self/exe").string(); }

// Our import, in a child process with the given pool size (OMP_NUM_THREADS):
// 2 gives one parse task beside the background writer.
stats run_ours(const std::string& csv, const std::string& dir, size_t pool_size) {
  boost::filesystem::remove_all(dir);
  boost::filesystem::create_directories(dir);
  const double load = load_average_now();
  child_usage used;
  const std::string out = run_child({self_path(), "--import-child", csv, dir + "/t.frame_idx"},
                                    {"OMP_NUM_THREADS=" + std::to_string(pool_size)}, &used);
  stats s = parse_stats(out);
  s.peak_rss_kb = used.peak_rss_kb;
  s.cpu_seconds = used.cpu_seconds;
  s.load_average = load;
  boost::filesystem::remove_all(dir);
  return s;
}

// The floor, in a child process of its own like every other run.
stats run_floor(const std::string& csv) {
  const double load = load_average_now();
  child_usage used;
  const std::string out = run_child({self_path(), "--floor-child", csv}, {}, &used);
  stats s = parse_stats(out);
  s.peak_rss_kb = used.peak_rss_kb;
  s.cpu_seconds = used.cpu_seconds;
  s.load_average = load;
  return s;
}

const char* PANDAS_SCRIPT = R"(
import sys, time
import pandas as pd
start = time.time()
df = pd.read_csv(sys.argv[1], engine="c",
                 dtype={"i1": "int64", "i2": "int64", "f1": "float64", "f2": "float64",
                        "s1": object, "s2": object, "t": object})
seconds = time.time() - start
i, f = df["i1"], df["f1"]
print("STATS %r %d %d %d %d %r %r %r" % (seconds, len(df), int(i.sum()), int(i.min()),
      int(i.max()), float(f.sum()), float(f.min()), float(f.max())))
)";

stats run_pandas(const std::string& csv) {
  const double load = load_average_now();
  child_usage used;
  const std::string out = run_child({"/usr/bin/python3", "-c", PANDAS_SCRIPT, csv}, {}, &used);
  stats s = parse_stats(out);
  s.peak_rss_kb = used.peak_rss_kb;
  s.cpu_seconds = used.cpu_seconds;
  s.load_average = load;
  return s;
}

stats run_sqlite(const std::string& csv, const std::string& dir) {
  boost::filesystem::remove_all(dir);
  boost::filesystem::create_directories(dir);
  const std::string db = dir + "/t.db";
  const std::string import_sql =
      "PRAGMA journal_mode=OFF;\nPRAGMA synchronous=OFF;\n"
      "CREATE TABLE t(i1 INTEGER, i2 INTEGER, f1 REAL, f2 REAL, s1 TEXT, s2 TEXT, t TEXT);\n"
      ".mode csv\n.import --skip 1 " + csv + " t\n";
  std::ofstream(dir + "/import.sql") << import_sql;
  const double load = load_average_now();
  child_usage used;
  const auto start = std::chrono::steady_clock::now();
  run_child({"sqlite3", db, ".read " + dir + "/import.sql"}, {}, &used);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  child_usage ignored;
  const std::string out = run_child(
      {"sqlite3", "-separator", " ", db,
       "SELECT 'STATS', 0, count(*), sum(i1), min(i1), max(i1), printf('%.17g', sum(f1)), "
       "printf('%.17g', min(f1)), printf('%.17g', max(f1)) FROM t;"},
      {}, &ignored);
  stats s = parse_stats(out);
  s.seconds = seconds;
  s.peak_rss_kb = used.peak_rss_kb;
  s.cpu_seconds = used.cpu_seconds;
  s.load_average = load;
  boost::filesystem::remove_all(dir);
  return s;
}

// ---------------------------------------------------------------- fixture

struct fixture {
  std::string dir;
  std::string csv;
  std::string large_csv;
  size_t rows = env_size("CSV_BENCH_ROWS", 10000000);
  size_t large_rows = env_size("CSV_BENCH_LARGE_ROWS", 2 * env_size("CSV_BENCH_ROWS", 10000000));
  double megabytes = 0;
  // The first result of a file; every later one must agree with it.
  std::map<std::string, stats> references;
  // Every run of the 1 GB file by name, for the ratios printed at the end.
  std::map<std::string, stats> runs;

  fixture() {
    dir = (boost::filesystem::temp_directory_path() /
           ("csv_import_bench_" + std::to_string(getpid())))
              .string();
    boost::filesystem::create_directories(dir);
    csv = dir + "/data.csv";
    generate_csv(csv, rows);
    megabytes = static_cast<double>(boost::filesystem::file_size(csv)) / 1e6;
  }
  ~fixture() {
    boost::system::error_code ec;
    boost::filesystem::remove_all(dir, ec);
  }
  void gate(const std::string& file, const stats& s, const std::string& who) {
    const auto found = references.find(file);
    if (found == references.end()) {
      references[file] = s;
    } else {
      check_equal(found->second, s, who);
    }
  }
  const std::string& large() {
    if (large_csv.empty()) {
      large_csv = dir + "/large.csv";
      generate_csv(large_csv, large_rows);
    }
    return large_csv;
  }
};

// Made by the first run that needs the files, removed at exit.
std::unique_ptr<fixture>& fixture_slot() {
  static std::unique_ptr<fixture> slot;
  return slot;
}

fixture& data() {
  std::unique_ptr<fixture>& slot = fixture_slot();
  if (!slot) slot.reset(new fixture());
  return *slot;
}

void report(benchmark::State& state, const stats& s, double megabytes) {
  state.SetIterationTime(s.seconds);
  state.counters["rows_per_s"] = static_cast<double>(s.rows) / s.seconds;
  state.counters["MB_per_s"] = megabytes / s.seconds;
  state.counters["rows"] = static_cast<double>(s.rows);
  state.counters["peak_rss_MB"] = static_cast<double>(s.peak_rss_kb) / 1024.0;
  state.counters["cores"] = static_cast<double>(orvane::thread::cpu_count());
  state.counters["cpu_s"] = s.cpu_seconds;
  state.counters["load1"] = s.load_average;
}

void BM_floor_read_and_split(benchmark::State& state) {
  auto& f = data();
  for (auto _ : state) {
    const stats s = run_floor(f.csv);
    const auto found = f.references.find(f.csv);
    if (found == f.references.end()) throw std::runtime_error("the floor runs after a reference");
    check_rows(found->second, s, "floor");
    f.runs["floor"] = s;
    report(state, s, f.megabytes);
  }
}

void BM_ours_one_parse_task(benchmark::State& state) {
  auto& f = data();
  for (auto _ : state) {
    const stats s = run_ours(f.csv, f.dir + "/one", 2);
    f.gate(f.csv, s, "one parse task");
    f.runs["one parse task"] = s;
    report(state, s, f.megabytes);
  }
}

void BM_ours_all_cores(benchmark::State& state) {
  auto& f = data();
  for (auto _ : state) {
    const stats s = run_ours(f.csv, f.dir + "/all", orvane::thread::cpu_count());
    f.gate(f.csv, s, "all cores");
    f.runs["all cores"] = s;
    report(state, s, f.megabytes);
  }
}

void BM_pandas_read_csv(benchmark::State& state) {
  auto& f = data();
  for (auto _ : state) {
    const stats s = run_pandas(f.csv);
    f.gate(f.csv, s, "pandas");
    f.runs["pandas"] = s;
    report(state, s, f.megabytes);
  }
}

void BM_sqlite3_import(benchmark::State& state) {
  auto& f = data();
  for (auto _ : state) {
    const stats s = run_sqlite(f.csv, f.dir + "/sqlite");
    f.gate(f.csv, s, "sqlite3");
    f.runs["sqlite3"] = s;
    report(state, s, f.megabytes);
  }
}

// The 2 GB file: peak memory of each, gated on equal results among them.
void BM_large_file(benchmark::State& state, int who) {
  auto& f = data();
  if (f.large_rows == 0) {
    state.SkipWithError("CSV_BENCH_LARGE_ROWS=0");
    return;
  }
  const std::string& csv = f.large();
  const double megabytes = static_cast<double>(boost::filesystem::file_size(csv)) / 1e6;
  for (auto _ : state) {
    const stats s = who == 0   ? run_ours(csv, f.dir + "/large", orvane::thread::cpu_count())
                    : who == 1 ? run_pandas(csv)
                               : run_sqlite(csv, f.dir + "/large_sqlite");
    f.gate(csv, s, who == 0 ? "ours (large)" : who == 1 ? "pandas (large)" : "sqlite3 (large)");
    report(state, s, megabytes);
  }
}

// The ratios the runs are read for, from the runs of this process only.
void print_ratios() {
  if (!fixture_slot()) return;
  const auto& runs = fixture_slot()->runs;
  const auto all = runs.find("all cores");
  if (all == runs.end()) return;
  auto line = [&](const char* who, const char* text, bool ours_first) {
    const auto other = runs.find(who);
    if (other == runs.end()) return;
    const stats& a = ours_first ? all->second : other->second;
    const stats& b = ours_first ? other->second : all->second;
    std::printf("%s: %.2fx (%.2f s / %.2f s, load %.2f / %.2f)\n", text, a.seconds / b.seconds,
                a.seconds, b.seconds, a.load_average, b.load_average);
  };
  line("one parse task", "one parse task / all cores", false);
  line("floor", "all cores / floor", true);
  line("pandas", "pandas / all cores", false);
  line("sqlite3", "sqlite3 / all cores", false);
}

}  // namespace

BENCHMARK(BM_ours_one_parse_task)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ours_all_cores)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_floor_read_and_split)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_pandas_read_csv)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_sqlite3_import)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_large_file, ours_all_cores, 0)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_large_file, pandas, 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_large_file, sqlite3, 2)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ---------------------------------------------------------------- the child

namespace {

// One import into a local table, then the statistics of columns i1 and f1.
int import_child(const std::string& csv, const std::string& index_path) {
  orvane::csv_line_tokenizer tokenizer;
  tokenizer.doubled_quote_is_literal = true;
  tokenizer.init();
  const std::map<std::string, flex_type_enum> hints = {
      {"i1", flex_type_enum::INTEGER}, {"i2", flex_type_enum::INTEGER},
      {"f1", flex_type_enum::FLOAT},   {"f2", flex_type_enum::FLOAT},
      {"s1", flex_type_enum::STRING},  {"s2", flex_type_enum::STRING},
      {"t", flex_type_enum::STRING}};
  orvane::gridel table;
  const auto start = std::chrono::steady_clock::now();
  orvane::parse_csvs_to_gridel(csv, tokenizer, true, false, false, hints, 0, table, index_path);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  stats s;
  s.rows = static_cast<long long>(table.size());
  s.int_min = std::numeric_limits<long long>::max();
  s.int_max = std::numeric_limits<long long>::min();
  s.float_min = std::numeric_limits<double>::infinity();
  s.float_max = -s.float_min;
  auto ints = table.select_column("i1")->get_reader();
  auto floats = table.select_column("f1")->get_reader();
  std::vector<orvane::flexible_type> batch;
  for (uint64_t first = 0; first < table.size(); first += 1 << 20) {
    ints->read_rows(first, first + (1 << 20), batch);
    for (const auto& v : batch) {
      const long long x = v.get<orvane::flex_int>();
      s.int_sum += x;
      s.int_min = std::min(s.int_min, x);
      s.int_max = std::max(s.int_max, x);
    }
    floats->read_rows(first, first + (1 << 20), batch);
    for (const auto& v : batch) {
      const double x = v.get<orvane::flex_float>();
      s.float_sum += x;
      s.float_min = std::min(s.float_min, x);
      s.float_max = std::max(s.float_max, x);
    }
  }
  std::printf("STATS %.6f %lld %lld %lld %lld %.17g %.17g %.17g\n", seconds, s.rows, s.int_sum,
              s.int_min, s.int_max, s.float_sum, s.float_min, s.float_max);
  return 0;
}

// The floor: the file read through the general stream in passes of the
// import's read size and split into lines, on one thread; the row count is
// the non-empty lines less the header.
int floor_child(const std::string& csv) {
  const auto start = std::chrono::steady_clock::now();
  orvane::general_ifstream in(csv);
  if (!in.good()) throw std::runtime_error("cannot read " + csv);
  const size_t read_size = static_cast<size_t>(orvane::GRIDEL_CSV_PARSER_READ_SIZE);
  // Not zero-filled, as the import's own pass buffer is not.
  size_t capacity = 0;
  std::unique_ptr<char[]> buffer;
  size_t kept = 0;
  long long lines = 0;
  for (;;) {
    if (kept + read_size + 1 > capacity) {
      capacity = kept + read_size + 1;
      std::unique_ptr<char[]> grown(new char[capacity]);
      if (kept) std::memcpy(grown.get(), buffer.get(), kept);
      buffer = std::move(grown);
    }
    in.read(buffer.get() + kept, static_cast<std::streamsize>(read_size));
    const size_t got = static_cast<size_t>(in.gcount());
    size_t len = kept + got;
    if (got < read_size) {
      if (len == 0) break;
      if (buffer[len - 1] != '\n') buffer[len++] = '\n';
    }
    const size_t rest = orvane::csv_chunks::for_each_line(
        buffer.get(), 0, len, [&](size_t begin, size_t end) { lines += end > begin; });
    kept = len - rest;
    std::memmove(buffer.get(), buffer.get() + rest, kept);
    if (got < read_size) break;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("STATS %.6f %lld 0 0 0 0 0 0\n", seconds, lines - 1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The child of each run of ours; and the generator alone, for profiling.
  if (argc == 4 && std::string(argv[1]) == "--import-child") return import_child(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "--floor-child") return floor_child(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "--generate") {
    generate_csv(argv[2], std::stoull(argv[3]));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::cout << "cores (nproc): " << orvane::thread::cpu_count() << std::endl;
  benchmark::RunSpecifiedBenchmarks();
  print_ratios();
  benchmark::Shutdown();
  return 0;
}
