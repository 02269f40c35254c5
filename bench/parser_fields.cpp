// Fields per second through the value text parser, per kind of field, and
// how one shared parser scales over threads (items/s is the sum over
// threads; divide by the thread count for the rate of one thread).

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "flexible_type/flexible_type_spirit_parser.hpp"

namespace {

const orvane::flexible_type_parser& shared_parser() {
  // A function-local static built on the first call, so every thread of a multi-threaded run
  // shares this one const parser.
  static const orvane::flexible_type_parser parser(',', '\\');
  return parser;
}

std::vector<std::string> make_fields(const std::string& kind) {
  // The fixed seed makes each kind's 1024 fields identical on every run.
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<int> small(0, 999);
  std::uniform_real_distribution<double> real(-1e6, 1e6);
  std::vector<std::string> fields;
  for (int i = 0; i < 1024; ++i) {
    if (kind == "int") {
      // A real in [-1e6, 1e6) times 1000, truncated toward zero, gives integers of up to nine
      // digits with either sign.
      fields.push_back(std::to_string(static_cast<long long>(real(rng) * 1000)));
    } else if (kind == "float") {
      fields.push_back(std::to_string(real(rng)));
    } else if (kind == "vector") {
      std::string v = "[";
      // Eight space-separated reals; std::to_string prints six decimals, as in "[12.500000
      // -3.000000 ...]".
      for (int j = 0; j < 8; ++j) v += (j ? " " : "") + std::to_string(real(rng));
      fields.push_back(v + "]");
    } else if (kind == "nested_list") {
      fields.push_back("[[" + std::to_string(small(rng)) + ",\"a b\"],[x,[" +
                       std::to_string(small(rng)) + ",2.5]],{k:" + std::to_string(small(rng)) +
                       "}]");
    } else if (kind == "dict") {
      fields.push_back("{a:" + std::to_string(small(rng)) + ", b:[1,2,3], c:{d:x}, \"e f\":" +
                       std::to_string(real(rng)) + "}");
    } else {
      // Any kind not matched above, including "string", ends here.
      fields.push_back("word" + std::to_string(small(rng)) + " and more text");
    }
  }
  return fields;
}

enum class how { general, int_parse, double_parse };

void parse_fields(benchmark::State& state, const std::string& kind, how entry) {
  const std::vector<std::string> fields = make_fields(kind);
  const orvane::flexible_type_parser& parser = shared_parser();
  size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& f : fields) {
      // Each field gets a fresh cursor at its start, because the parse calls receive the cursor's
      // address.
      const char* cursor = f.data();
      std::pair<orvane::flexible_type, bool> r;
      switch (entry) {
        case how::general: r = parser.general_flexible_type_parse(&cursor, f.size()); break;
        case how::int_parse: r = parser.int_parse(&cursor, f.size()); break;
        case how::double_parse: r = parser.double_parse(&cursor, f.size()); break;
      }
      benchmark::DoNotOptimize(r);
      // This adds every field's length on every iteration, so bytes ends as iterations times the
      // total size of the 1024 fields.
      bytes += f.size();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * fields.size()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void scaling(benchmark::internal::Benchmark* b) {
  // Real time replaces the CPU time of the main thread, so the runs over 1, 2, 4 and 8 threads
  // report wall-clock rates.
  b->UseRealTime()->Threads(1)->Threads(2)->Threads(4)->Threads(8);
}

}  // namespace

BENCHMARK_CAPTURE(parse_fields, ints, std::string("int"), how::general)->Apply(scaling);
BENCHMARK_CAPTURE(parse_fields, floats, std::string("float"), how::general)->Apply(scaling);
BENCHMARK_CAPTURE(parse_fields, vectors, std::string("vector"), how::general)->Apply(scaling);
BENCHMARK_CAPTURE(parse_fields, nested_lists, std::string("nested_list"), how::general)
    ->Apply(scaling);
BENCHMARK_CAPTURE(parse_fields, dicts, std::string("dict"), how::general)->Apply(scaling);
BENCHMARK_CAPTURE(parse_fields, strings, std::string("string"), how::general)->Apply(scaling);
// These two entries run on one thread only, feeding int fields to int_parse and float fields to
// double_parse.
BENCHMARK_CAPTURE(parse_fields, int_parse, std::string("int"), how::int_parse);
BENCHMARK_CAPTURE(parse_fields, double_parse, std::string("float"), how::double_parse);
