#ifndef ORVANE_GRIDEL_VELLIS_V2_TYPE_ENCODING_HPP
#define ORVANE_GRIDEL_VELLIS_V2_TYPE_ENCODING_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <gridel/v2_block_types.hpp>
#include <gridel/value_run.hpp>

namespace orvane {
class flexible_type;
class oarchive;

namespace v2_block_impl {

/// Appends the typed block of `data` to `oarc` and fills `info`: sets
/// FLAG_TYPED, num_elem and block_size (the archive's write position after
/// the body, i.e. the block's size when `oarc` started empty).
/// Values of two defined kinds fail "Cannot encode column of multiple types".
void typed_encode(const std::vector<flexible_type>& data, block_info& info, oarchive& oarc);
/// The same block from values where they lie.
void typed_encode_run(const value_run& data, block_info& info, oarchive& oarc);

/// Decodes one typed block into `ret` (resized to info.num_elem). Returns
/// false for a block without FLAG_TYPED (ret untouched), for a corrupt block
/// (any read outside the block, the dictionary or the output) and for a
/// value-count mismatch; all are logged at error level.
bool typed_decode(const block_info& info, const char* start, size_t len,
                  std::vector<flexible_type>& ret);

/// Decodes rows [row_begin, row_end) of one typed block into `ret` (resized
/// to the rows of that window that lie in the block). The whole block is
/// checked as typed_decode checks it; only the window's values are built.
bool typed_decode_rows(const block_info& info, const char* start, size_t len, uint64_t row_begin,
                       uint64_t row_end, std::vector<flexible_type>& ret);

/// Decodes rows [row_begin, row_end) of one typed block from its first `len`
/// bytes (of info.block_size), reading nothing after the window's last value:
/// the rest of the block is neither read nor checked. Returns false, logging
/// nothing, when those bytes do not hold the window or are inconsistent;
/// typed_decode_rows over the whole block then decides, and says why.
bool typed_decode_window(const block_info& info, const char* start, size_t len, uint64_t row_begin,
                         uint64_t row_end, std::vector<flexible_type>& ret);

/// Decodes one typed block, handing every value in row order to `callback`.
/// Returns false for a non-typed or corrupt block.
bool typed_decode_stream_callback(const block_info& info, const char* start, size_t len,
                                  std::function<void(flexible_type)> callback);

}  // namespace v2_block_impl
}  // namespace orvane

#endif
