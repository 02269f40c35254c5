#ifndef ORVANE_GRIDEL_GRIDEL_ROWS_HPP
#define ORVANE_GRIDEL_GRIDEL_ROWS_HPP

#include <cstdint>
#include <vector>

#include <flexible_type/flexible_type.hpp>

namespace orvane {

class gridel_rows_range;

/**
 * A block of consecutive rows handed from a reader to its caller, in one of
 * three layouts: rows, a single column, or several columns. Payloads are
 * moved in and out, never copied, so a reader can refill one block from
 * call to call without allocating.
 */
class gridel_rows {
 public:
  enum block_contents : int32_t {
    NONE = 0,
    DECODED_ROWS = 1,
    DECODED_COLUMN = 2,
    DECODED_COLUMNS = 3,
  };

  gridel_rows() = default;
  gridel_rows(const gridel_rows&) = default;
  gridel_rows(gridel_rows&&) = default;
  gridel_rows& operator=(const gridel_rows&) = default;
  gridel_rows& operator=(gridel_rows&&) = default;
  ~gridel_rows() = default;

  void init_as_decoded_rows(std::vector<std::vector<flexible_type>> rows);
  void init_as_decoded_column(std::vector<flexible_type> column);
  void init_as_decoded_columns(std::vector<std::vector<flexible_type>> columns);

  /// The payload in the named layout; valid only on a block of that layout.
  std::vector<std::vector<flexible_type>>& get_decoded_rows() { return m_nested; }
  std::vector<flexible_type>& get_decoded_column() { return m_column; }
  std::vector<std::vector<flexible_type>>& get_decoded_columns() { return m_nested; }
  const std::vector<std::vector<flexible_type>>& get_decoded_rows() const { return m_nested; }
  const std::vector<flexible_type>& get_decoded_column() const { return m_column; }
  const std::vector<std::vector<flexible_type>>& get_decoded_columns() const { return m_nested; }

  /// Frees the payload and sets an empty payload of the given layout.
  void initialize(block_contents contents);
  /// Frees the payload; the layout becomes NONE.
  void reset();

  block_contents contents() const { return m_contents; }
  uint64_t num_rows() const { return m_num_rows; }
  uint64_t num_columns() const { return m_num_columns; }

  gridel_rows_range get_range();

 private:
  void free_payload();

  block_contents m_contents = NONE;
  uint64_t m_num_rows = 0;
  uint64_t m_num_columns = 0;
  // Rows and columns layouts share the nested vector; the single column
  // layout uses the flat one.
  std::vector<std::vector<flexible_type>> m_nested;
  std::vector<flexible_type> m_column;
};

/**
 * Cursor presenting a gridel_rows block one row at a time, whatever its
 * layout. The block must outlive the cursor.
 */
class gridel_rows_range {
 public:
  explicit gridel_rows_range(gridel_rows* source);

  /// Advances by skip + 1 rows; false once the block is exhausted.
  bool fetch_next_value(uint64_t skip = 0);

  const std::vector<flexible_type>& row() const { return m_row; }
  int32_t index() const { return m_index; }

 private:
  gridel_rows* m_source;
  std::vector<flexible_type> m_row;
  int32_t m_index = -1;
};

}  // namespace orvane

#endif
