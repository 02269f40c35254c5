// Typed block decoding of arbitrary bytes: the first 4 bytes give the value
// count (any 32-bit number, past the most a block holds too), the next 2 a
// window of rows (six bits for where it starts and six for where it ends),
// the rest is the block. The block is decoded whole where its values are few
// enough to hold here, and its window by every other road: ranged over the
// whole block, window by window with a cursor, and from a prefix of the
// block. Each must hand out the same values, or refuse where the others
// refuse; any exception or allocation past the fuzzer's limit is a finding
// (damage is a refusal). Blocks of runs (all missing, one value repeated)
// may claim any count in a few bytes: no road may build more than the rows
// it is asked for.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <gridel/blocks/vellis_v2_type_encoding.hpp>
#include <serialization/oarchive.hpp>

#include "fuzz_common.hpp"

ORV_FUZZ_MAX_LEN(64 * 1024)

namespace {

using orvane::flexible_type;
namespace v2 = orvane::v2_block_impl;

// Values the whole decoding builds at the most (16 MiB of them), and the rows
// of the window that the other roads read.
constexpr uint64_t MOST_HELD = uint64_t(1) << 20;
constexpr uint64_t MOST_WINDOW_ROWS = 4096;

/// The values' serialised bytes: equal exactly when the values are the same
/// (NaNs and date-time zones included).
std::vector<char> bytes_of(const flexible_type* values, size_t n) {
  std::vector<char> bytes;
  orvane::oarchive oarc(bytes);
  for (size_t i = 0; i < n; ++i) values[i].save(oarc);
  bytes.resize(oarc.offset);
  return bytes;
}

void expect_same(const std::vector<flexible_type>& rows, uint64_t from, const flexible_type* part,
                 size_t n) {
  if (bytes_of(rows.data() + from, n) != bytes_of(part, n)) std::abort();
}

void expect(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orv_fuzz::quiet();
  if (size < 6) return 0;
  uint32_t count;
  uint16_t shape;
  std::memcpy(&count, data, 4);
  std::memcpy(&shape, data + 4, 2);
  const char* block = reinterpret_cast<const char*>(data) + 6;
  const size_t len = size - 6;
  v2::block_info info;
  info.flags = v2::FLAG_TYPED;
  info.num_elem = count;
  info.block_size = len;
  const uint64_t n = info.num_elem;
  const uint64_t lo = n * (shape & 63) / 63;
  const uint64_t hi = std::min(lo + (n - lo) * ((shape >> 6) & 63) / 63, lo + MOST_WINDOW_ROWS);

  // Ranged over the whole block: every row is walked, so this accepts or
  // refuses the block as the whole decoding does.
  std::vector<flexible_type> ranged;
  const bool ok = v2::typed_decode_rows(info, block, len, lo, hi, ranged);
  if (ok) expect(ranged.size() == hi - lo);

  std::vector<flexible_type> whole;
  if (n <= MOST_HELD) {
    expect(v2::typed_decode(info, block, len, whole) == ok);
    if (ok) {
      expect(whole.size() == n);
      expect_same(whole, lo, ranged.data(), ranged.size());
    }
  }

  // Window by window: the cursor refuses the block by the step that reaches
  // its damage, exactly where the whole decoding refuses it.
  v2::typed_block_cursor cursor;
  bool walked = cursor.start(info, block, len);
  if (walked) {
    expect(cursor.rows_left() == n);
    walked = cursor.skip(lo);
    const uint64_t window = 1 + shape % 97;
    std::vector<flexible_type> rows(size_t(std::min<uint64_t>(window, n)));
    for (uint64_t row = lo; walked && row < hi; row += window) {
      const size_t step = size_t(std::min<uint64_t>(window, hi - row));
      walked = cursor.next(step, rows.data());
      if (walked && ok) expect_same(ranged, row - lo, rows.data(), step);
    }
    walked = walked && cursor.skip(n - hi) && cursor.rows_left() == 0;
  }
  expect(walked == ok);

  // From a prefix of the block: reading stops with the window's last row,
  // so damage after it may go unseen; what is read is the whole's.
  const size_t prefix = len - len * ((shape >> 6) & 63) / 126;
  std::vector<flexible_type> part;
  if (v2::typed_decode_window(info, block, prefix, lo, hi, part) && ok) {
    expect(part.size() == hi - lo);
    expect_same(ranged, 0, part.data(), part.size());
  }
  if (ok) expect(v2::typed_decode_window(info, block, len, lo, hi, part));
  if (cursor.start_rows(info, block, prefix, hi) && ok) {
    expect(cursor.skip(lo));
    part.resize(hi - lo);
    expect(cursor.next(hi - lo, part.data()));
    expect_same(ranged, 0, part.data(), part.size());
  }
  return 0;
}
