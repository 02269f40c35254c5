// Reading values from the serialised form, in MB/s of input.

#include <sstream>
#include <vector>

#include <benchmark/benchmark.h>

#include <flexible_type/flexible_type.hpp>
#include <serialization/serialize.hpp>

using namespace orvane;

namespace {

// Strings run from 8 to 47 characters of one letter, and any kind past 2 builds the nested list.
std::vector<flexible_type> make_values(int kind, size_t n) {
  std::vector<flexible_type> values;
  values.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0:
        values.emplace_back(static_cast<int64_t>(i * 7919));
        break;
      case 1:
        values.emplace_back(std::string(8 + i % 40, static_cast<char>('a' + i % 26)));
        break;
      case 2:
        values.emplace_back(flex_vec(16, static_cast<double>(i)));
        break;
      default:
        values.emplace_back(flex_list{static_cast<int64_t>(i), "key", flex_dict{{"a", 1.5}, {"b", flex_list{1, 2}}}});
        break;
    }
  }
  return values;
}

// The archive's offset, not buf's size, is the count of bytes written, so callers carry length and
// read only that many.
std::vector<char> serialise(const std::vector<flexible_type>& values, size_t* length) {
  std::vector<char> buf;
  oarchive oarc(buf);
  for (const auto& v : values) oarc << v;
  *length = oarc.offset;
  return buf;
}

}  // namespace

static void BM_DeserializeBuffer(benchmark::State& state) {
  const auto values = make_values(static_cast<int>(state.range(0)), 10000);
  size_t length = 0;
  const auto buf = serialise(values, &length);
  // Allocated once; each iteration reads over the same values, so timing leaves out building the
  // vector.
  std::vector<flexible_type> out(values.size());
  for (auto _ : state) {
    // A new archive each iteration starts reading at offset zero.
    iarchive iarc(buf.data(), length);
    for (auto& v : out) iarc >> v;
    benchmark::DoNotOptimize(out.data());
  }
  // Counts input bytes read per iteration, giving MB/s of serialised form.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}

static void BM_DeserializeStream(benchmark::State& state) {
  const auto values = make_values(static_cast<int>(state.range(0)), 10000);
  size_t length = 0;
  const auto buf = serialise(values, &length);
  const std::string text(buf.data(), length);
  std::vector<flexible_type> out(values.size());
  for (auto _ : state) {
    // Built inside the loop, so copying the text into the stream is timed too.
    std::istringstream in(text);
    iarchive iarc(in);
    for (auto& v : out) iarc >> v;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}

// Arguments: 0 integers, 1 strings, 2 numeric vectors, 3 nested lists and dicts.
BENCHMARK(BM_DeserializeBuffer)->DenseRange(0, 3);
BENCHMARK(BM_DeserializeStream)->DenseRange(0, 3);
