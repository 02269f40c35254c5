#ifndef ORVANE_GRIDEL_VELLIS_V2_TYPE_ENCODING_HPP
#define ORVANE_GRIDEL_VELLIS_V2_TYPE_ENCODING_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <flexible_type/flexible_type_base_types.hpp>
#include <gridel/blocks/v2_block_types.hpp>
#include <gridel/columns/value_run.hpp>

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
/// value-count mismatch; all are logged at error level. `kind`, when given,
/// receives the kind the block records for its values (UNDEFINED when it
/// holds none) once its header was read.
bool typed_decode(const block_info& info, const char* start, size_t len,
                  std::vector<flexible_type>& ret, flex_type_enum* kind = nullptr);

/// Decodes rows [row_begin, row_end) of one typed block into `ret` (resized
/// to the rows of that window that lie in the block). The whole block is
/// checked as typed_decode checks it; only the window's values are built.
bool typed_decode_rows(const block_info& info, const char* start, size_t len, uint64_t row_begin,
                       uint64_t row_end, std::vector<flexible_type>& ret,
                       flex_type_enum* kind = nullptr);

/// Decodes rows [row_begin, row_end) of one typed block from its first `len`
/// bytes (of info.block_size), reading nothing after the window's last value:
/// the rest of the block is neither read nor checked. Returns false, logging
/// nothing, when those bytes do not hold the window or are inconsistent;
/// typed_decode_rows over the whole block then decides, and says why.
bool typed_decode_window(const block_info& info, const char* start, size_t len, uint64_t row_begin,
                         uint64_t row_end, std::vector<flexible_type>& ret,
                         flex_type_enum* kind = nullptr);

/// Decodes one typed block in row order, a run of rows at a time, so that a
/// reader walking a column holds only the values of its current rows (a
/// block holds up to hundreds of thousands). Every value is decoded once:
/// the cursor keeps its place in each of the block's streams. The block's
/// bytes stay the caller's and must not change while the cursor reads them.
class typed_block_cursor {
 public:
  typed_block_cursor();
  ~typed_block_cursor();
  typed_block_cursor(const typed_block_cursor&) = delete;
  typed_block_cursor& operator=(const typed_block_cursor&) = delete;

  /// Reads the block's header (a damaged one is refused, false, with the
  /// log line typed_decode gives), then stands before its first row. The
  /// rows are checked as they are decoded or stepped over, and the block's
  /// end with its last row: a damaged block is refused, as typed_decode
  /// refuses it, by the step that reaches the damage.
  bool start(const block_info& info, const char* start, size_t len);
  /// Checks the block's rows before row_end as typed_decode_window does,
  /// from the block's first `len` bytes (of info.block_size), logging
  /// nothing, then stands before its first row; rows from row_end on must
  /// not be read. False when those bytes do not hold the rows or are
  /// inconsistent: reading the rows as typed_decode_rows does then decides.
  bool start_rows(const block_info& info, const char* start, size_t len, uint64_t row_end);
  /// Steps over the next `count` rows (at most rows_left()), building none.
  /// False, logged, for damaged bytes.
  bool skip(uint64_t count);
  /// Decodes the next `count` rows (at most rows_left()) into out[0, count).
  /// False, logged, for damaged bytes.
  bool next(size_t count, flexible_type* out);
  /// Rows of the block not decoded yet (0 before start).
  uint64_t rows_left() const;
  /// The kind the block records for its values, once started; UNDEFINED
  /// for a block that holds no value.
  flex_type_enum kind() const;

 private:
  struct state;
  std::unique_ptr<state> m_state;
};

}  // namespace v2_block_impl
}  // namespace orvane

#endif
