// Typed block decoding of arbitrary bytes: the first 4 bytes give the value
// count (its low 20 bits) and a window of rows (its high 12 bits, six for
// where the window starts and six for where it ends), the rest is the block.
// The block is decoded whole, and its window by every other road: ranged
// over the whole block, window by window with a cursor, and from a prefix of
// the block. Each must hand out the whole decoding's values, or refuse
// where it refuses; any exception is a finding (damage is a refusal).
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

/// The values' serialised bytes: equal exactly when the values are the same
/// (NaNs and date-time zones included).
std::vector<char> bytes_of(const flexible_type* values, size_t n) {
  std::vector<char> bytes;
  orvane::oarchive oarc(bytes);
  for (size_t i = 0; i < n; ++i) values[i].save(oarc);
  bytes.resize(oarc.offset);
  return bytes;
}

void expect_same(const std::vector<flexible_type>& whole, uint64_t lo, const flexible_type* part,
                 size_t n) {
  if (bytes_of(whole.data() + lo, n) != bytes_of(part, n)) std::abort();
}

void expect(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orv_fuzz::quiet();
  if (size < 4) return 0;
  uint32_t head;
  std::memcpy(&head, data, 4);
  const char* block = reinterpret_cast<const char*>(data) + 4;
  const size_t len = size - 4;
  v2::block_info info;
  info.flags = v2::FLAG_TYPED;
  info.num_elem = head % (1u << 20);
  info.block_size = len;
  const uint64_t n = info.num_elem;
  const uint64_t lo = n * ((head >> 20) & 63) / 63;
  const uint64_t hi = lo + (n - lo) * ((head >> 26) & 63) / 63;

  std::vector<flexible_type> whole;
  const bool ok = v2::typed_decode(info, block, len, whole);
  if (ok) expect(whole.size() == n);

  // Ranged over the whole block: refused exactly where the whole decoding is.
  std::vector<flexible_type> part;
  expect(v2::typed_decode_rows(info, block, len, lo, hi, part) == ok);
  if (ok) {
    expect(part.size() == hi - lo);
    expect_same(whole, lo, part.data(), part.size());
  }

  // Window by window: the cursor refuses the block by the step that reaches
  // its damage, exactly where the whole decoding refuses it.
  v2::typed_block_cursor cursor;
  bool walked = cursor.start(info, block, len);
  if (walked) {
    expect(cursor.rows_left() == n);
    walked = cursor.skip(lo);
    const uint64_t window = 1 + (head >> 20) % 97;
    std::vector<flexible_type> rows(size_t(std::min<uint64_t>(window, n)));
    for (uint64_t row = lo; walked && row < hi; row += window) {
      const size_t count = size_t(std::min<uint64_t>(window, hi - row));
      walked = cursor.next(count, rows.data());
      if (walked && ok) expect_same(whole, row, rows.data(), count);
    }
    walked = walked && cursor.skip(n - hi) && cursor.rows_left() == 0;
  }
  expect(walked == ok);

  // From a prefix of the block: reading stops with the window's last row,
  // so damage after it may go unseen; what is read is the whole's.
  const size_t prefix = len - len * ((head >> 26) & 63) / 126;
  if (v2::typed_decode_window(info, block, prefix, lo, hi, part) && ok) {
    expect(part.size() == hi - lo);
    expect_same(whole, lo, part.data(), part.size());
  }
  if (ok) expect(v2::typed_decode_window(info, block, len, lo, hi, part));
  if (cursor.start_rows(info, block, prefix, hi) && ok) {
    expect(cursor.skip(lo));
    part.resize(hi - lo);
    expect(cursor.next(hi - lo, part.data()));
    expect_same(whole, lo, part.data(), part.size());
  }
  return 0;
}
