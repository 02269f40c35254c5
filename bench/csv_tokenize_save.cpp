// CSV text speed, each beside its peer in the same run:
//   - typed tokenizing of a wide file (40 columns: integers, floats,
//     strings) on one thread, beside Python's csv reader on the same file
//     (/usr/bin/python3, or $PYTHON3);
//   - save_as_csv of a 1M-row mixed table, beside pandas' to_csv of the same
//     data (Debian's python3-pandas).
// Each peer run is gated on equal results: the Python reader must see the
// same rows, integer sum, float sum and string lengths; pandas must write
// the very same bytes. At the end the ratios are printed with the core
// count. Rows: CSV_BENCH_WIDE_ROWS (default 100000), CSV_BENCH_SAVE_ROWS
// (default 1000000).
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <flexible_type/flexible_type.hpp>
#include <gridel/csv/csv_line_tokenizer.hpp>
#include <gridel/csv/csv_writer.hpp>
#include <gridel/tables/gridel.hpp>

#include "bench_env.hpp"
#include "tables_bench_util.hpp"

namespace {

using orvane::flex_type_enum;
using orvane::flexible_type;

using bench_env::env_size;

// The PYTHON3 environment variable, when set, replaces the interpreter both peers run under.
std::string python3() { return bench_env::env_text("PYTHON3", "/usr/bin/python3"); }

// Every generated file and script goes in this one scratch directory.
const std::string& scratch() { return tables_bench::scratch_directory(); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Runs a command and returns its standard output.
std::string run(const std::string& command) {
  // Standard output is gathered through popen; a nonzero status from pclose empties it, so every
  // caller treats an empty result as a failed or missing peer.
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
  if (pclose(p) != 0) out.clear();
  return out;
}

// An empty what means the benchmark never reached its report; a peer_mb_s of 0 means the peer was
// not compared, which main prints as such.
struct ratio_line {
  std::string what;
  double ours_mb_s = 0;
  double peer_mb_s = 0;
};
// Slot 0 belongs to the tokenizing benchmark and slot 1 to the save benchmark.
std::vector<ratio_line> ratios(2);

// ---- typed tokenizing of a wide file -------------------------------------

const size_t WIDE_COLUMNS = 40;

// Columns cycle through integer, float, string, string, so the 40 columns hold 10 integers, 10
// floats and 20 strings.
flex_type_enum wide_kind(size_t column) {
  switch (column % 4) {
    case 0: return flex_type_enum::INTEGER;
    case 1: return flex_type_enum::FLOAT;
    default: return flex_type_enum::STRING;
  }
}

struct wide_file {
  std::string path;
  std::string text;
  std::vector<std::pair<size_t, size_t>> lines;  // offset, length (after the header)
};

// The function-local static builds the text and writes the file only on the first call; later
// calls reuse both.
const wide_file& the_wide_file() {
  static wide_file f = [] {
    wide_file w;
    w.path = scratch() + "/wide.csv";
    const size_t rows = env_size("CSV_BENCH_WIDE_ROWS", 100000);
    std::string& t = w.text;
    for (size_t c = 0; c < WIDE_COLUMNS; ++c) t += (c ? ",c" : "c") + std::to_string(c);
    t += '\n';
    char buf[64];
    for (size_t r = 0; r < rows; ++r) {
      for (size_t c = 0; c < WIDE_COLUMNS; ++c) {
        if (c) t += ',';
        // Each cell value comes from row and column, e.g. r = 1, c = 2 gives v = 45, a string
        // column, and 45 % 11 != 0, so the cell is word_45.
        const size_t v = r * 31 + c * 7;
        switch (wide_kind(c)) {
          // Integers range from -50000 to 50002; r = 0, c = 0 gives -50000.
          case flex_type_enum::INTEGER: t += std::to_string(int64_t(v % 100003) - 50000); break;
          case flex_type_enum::FLOAT: {
            const double d = double(v % 9973) / 7.0 - 300.0;
            // to_chars with no precision writes the shortest text that reads back to the same
            // double, so Python's float() sees exactly the value the tokenizer parses.
            t.append(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
            break;
          }
          default:
            // Some string cells are quoted and hold a comma, e.g. r = 0, c = 11 gives v = 77,
            // written as "quoted, with comma 12".
            if (v % 11 == 0) {
              t += "\"quoted, with comma " + std::to_string(v % 13) + "\"";
            } else {
              t += "word_" + std::to_string(v % 1000);
            }
        }
      }
      t += '\n';
    }
    write_file(w.path, t);
    // The header is skipped; because the text always ends in '\n', find never returns npos inside
    // this loop, and the stored lengths exclude the newline.
    size_t start = t.find('\n') + 1;
    while (start < t.size()) {
      const size_t end = t.find('\n', start);
      w.lines.emplace_back(start, end - start);
      start = end + 1;
    }
    return w;
  }();
  return f;
}

struct wide_summary {
  size_t rows = 0;
  // The integer sum is unsigned so negative values wrap modulo 2^64, matching the Python reader's
  // int_sum % 2**64.
  uint64_t int_sum = 0;
  double float_sum = 0;
  size_t string_bytes = 0;
};

// Only the first pass over the file is timed; the untimed second pass sums the same columns,
// picking each column's kind with c % 4 just as wide_kind does, and rows - 1 drops the header.
const char* PYTHON_READER = R"(
import csv, sys, time
path = sys.argv[1]
start = time.perf_counter()
with open(path, newline='') as f:
    rows = 0
    for row in csv.reader(f):
        rows += 1
seconds = time.perf_counter() - start
# The check, not timed: the same sums the tokenizer's values give.
ints, floats, strs = [], [], []
for c in range(int(sys.argv[2])):
    (ints, floats, strs, strs)[c % 4].append(c)
int_sum, float_sum, string_bytes = 0, 0.0, 0
with open(path, newline='') as f:
    reader = csv.reader(f)
    next(reader)
    for row in reader:
        for c in ints: int_sum += int(row[c])
        for c in floats: float_sum += float(row[c])
        for c in strs: string_bytes += len(row[c])
print(seconds, rows - 1, int_sum % 2**64, repr(float_sum), string_bytes)
)";

void BM_TokenizeTypedWide(benchmark::State& state) {
  const wide_file& f = the_wide_file();
  orvane::csv_line_tokenizer t;
  t.init();
  std::vector<flexible_type> row;
  wide_summary s;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // The summary is reset in every iteration, so after the loop it holds exactly one pass.
    s = wide_summary();
    for (const auto& line : f.lines) {
      row.resize(WIDE_COLUMNS);
      for (size_t c = 0; c < WIDE_COLUMNS; ++c) {
        // Cells keep their value between lines; a cell is remade as an empty value of its column's
        // kind only when its type differs, as on the first line.
        if (row[c].get_type() != wide_kind(c)) row[c] = flexible_type(wide_kind(c));
      }
      // Any field count other than 40 stops the benchmark, which leaves ratios[0].what empty.
      if (t.tokenize_line(f.text.data() + line.first, line.second, row, true) != WIDE_COLUMNS) {
        state.SkipWithError("a line failed to parse");
        return;
      }
      ++s.rows;
      for (size_t c = 0; c < WIDE_COLUMNS; ++c) {
        switch (wide_kind(c)) {
          case flex_type_enum::INTEGER: s.int_sum += uint64_t(row[c].get<int64_t>()); break;
          case flex_type_enum::FLOAT: s.float_sum += row[c].get<double>(); break;
          default: s.string_bytes += row[c].get<std::string>().size();
        }
      }
    }
  }
  // The wall time of the whole loop divided by the iteration count gives the seconds of one pass,
  // summing included.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations() * f.text.size()));
  ratios[0].what = "typed tokenize, " + std::to_string(f.lines.size()) + " rows x " +
                   std::to_string(WIDE_COLUMNS) + " columns, " +
                   std::to_string(f.text.size() / 1000000) + " MB, 1 thread, vs Python csv.reader";
  ratios[0].ours_mb_s = double(f.text.size()) / seconds / 1e6;

  // The peer, once, on the same file.
  const std::string script = scratch() + "/reader.py";
  write_file(script, PYTHON_READER);
  // The peer runs once, after the timed loop, and prints seconds, rows, integer sum, the float sum
  // via repr, and string bytes.
  std::istringstream peer(run(python3() + " " + script + " " + f.path + " " +
                              std::to_string(WIDE_COLUMNS)));
  double peer_seconds = 0;
  wide_summary p;
  std::string float_text;
  peer >> peer_seconds >> p.rows >> p.int_sum >> float_text >> p.string_bytes;
  // The floats are summed in the same row and column order on both sides, so the float sums are
  // compared exactly after strtod, not within a tolerance.
  if (!peer || p.rows != s.rows || p.int_sum != s.int_sum ||
      std::strtod(float_text.c_str(), nullptr) != s.float_sum ||
      p.string_bytes != s.string_bytes) {
    state.SkipWithError("Python's csv reader gave other results (or did not run)");
    return;
  }
  ratios[0].peer_mb_s = double(f.text.size()) / peer_seconds / 1e6;
  state.counters["python_MB_s"] = ratios[0].peer_mb_s;
  state.counters["ratio"] = ratios[0].ours_mb_s / ratios[0].peer_mb_s;
}

// ---- save_as_csv beside pandas' to_csv -----------------------------------

const std::vector<std::string> SAVE_NAMES = {"id", "score", "name", "count", "ratio", "tag"};

// The row builder follows PANDAS_WRITER column for column, e.g. r = 10 gives name "x,y3", which
// holds a comma and so needs quoting, and ratio 1 + 1/13.
void make_save_row(size_t r, std::vector<flexible_type>& row) {
  row.resize(6);
  row[0] = flexible_type(int64_t(r));
  row[1] = flexible_type(double(r) + 0.25);
  row[2] = flexible_type(r % 10 == 0 ? "x,y" + std::to_string(r % 7)
                                     : "name_" + std::to_string(r % 1000));
  row[3] = flexible_type(int64_t(r % 97));
  row[4] = flexible_type(1.0 + 1.0 / double(r + 3));
  row[5] = flexible_type(r % 2 ? "odd" : "even");
}

// The frame is built before the clock starts, so only to_csv is timed, and the script prints that
// time alone.
const char* PANDAS_WRITER = R"(
import sys, time
import pandas as pd
n = int(sys.argv[2])
frame = pd.DataFrame({
    'id': range(n),
    'score': [r + 0.25 for r in range(n)],
    'name': [('x,y%d' % (r % 7)) if r % 10 == 0 else 'name_%d' % (r % 1000) for r in range(n)],
    'count': [r % 97 for r in range(n)],
    'ratio': [1.0 + 1.0 / (r + 3) for r in range(n)],
    'tag': ['odd' if r % 2 else 'even' for r in range(n)],
})
start = time.perf_counter()
frame.to_csv(sys.argv[1], index=False)
print(time.perf_counter() - start)
)";

void BM_SaveAsCsvMixed(benchmark::State& state) {
  const size_t rows = env_size("CSV_BENCH_SAVE_ROWS", 1000000);
  const std::string index = scratch() + "/mixed.frame_idx";
  orvane::gridel table;
  {
    // The table is written and closed once, before the timed loop, so saving is all that is
    // measured.
    table.open_for_write(SAVE_NAMES,
                         {flex_type_enum::INTEGER, flex_type_enum::FLOAT, flex_type_enum::STRING,
                          flex_type_enum::INTEGER, flex_type_enum::FLOAT, flex_type_enum::STRING},
                         index, 1);
    auto out = table.get_output_iterator(0);
    std::vector<flexible_type> row;
    for (size_t r = 0; r < rows; ++r) {
      make_save_row(r, row);
      out = row;
    }
    table.close();
  }
  const std::string ours = scratch() + "/ours.csv";
  orvane::csv_writer writer;
  writer.quote_strings = false;  // quoting only where needed, as pandas does
  const auto start = std::chrono::steady_clock::now();
  // Every iteration overwrites the same file; the copy left by the last one is compared with the
  // peer's output below.
  for (auto _ : state) table.save_as_csv(ours, writer);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      double(state.iterations());
  const std::string written = read_file(ours);
  // The byte count is the size of the written CSV, the same size the pandas rate uses.
  state.SetBytesProcessed(int64_t(state.iterations() * written.size()));
  ratios[1].what = "save_as_csv vs pandas to_csv, " + std::to_string(rows) + " mixed rows";
  ratios[1].ours_mb_s = double(written.size()) / seconds / 1e6;

  const std::string script = scratch() + "/writer.py";
  const std::string theirs = scratch() + "/pandas.csv";
  write_file(script, PANDAS_WRITER);
  const std::string peer =
      run(python3() + " " + script + " " + theirs + " " + std::to_string(rows));
  // The gate requires byte-for-byte equal files, not only equal values.
  if (peer.empty() || read_file(theirs) != written) {
    state.SkipWithError("pandas wrote other bytes (or did not run)");
    return;
  }
  ratios[1].peer_mb_s = double(written.size()) / std::stod(peer) / 1e6;
  state.counters["pandas_MB_s"] = ratios[1].peer_mb_s;
  state.counters["ratio"] = ratios[1].ours_mb_s / ratios[1].peer_mb_s;
}

}  // namespace

// MinTime(2.0) keeps each benchmark running for at least two seconds before its timing is
// reported.
BENCHMARK(BM_TokenizeTypedWide)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SaveAsCsvMixed)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::cout << "\ncores (nproc): " << std::thread::hardware_concurrency() << "\n";
  for (const auto& r : ratios) {
    // Slots whose benchmark was filtered out or stopped before its report have an empty what and
    // print nothing.
    if (r.what.empty()) continue;
    std::cout << r.what << ": ours " << r.ours_mb_s << " MB/s, peer ";
    if (r.peer_mb_s > 0) {
      std::cout << r.peer_mb_s << " MB/s, ratio " << r.ours_mb_s / r.peer_mb_s << "\n";
    } else {
      std::cout << "not compared (results differ or peer missing)\n";
    }
  }
  return 0;
}
