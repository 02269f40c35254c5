#ifndef ORVANE_GRIDEL_VALUE_RUN_HPP
#define ORVANE_GRIDEL_VALUE_RUN_HPP

// The values of one column read where they lie, without copying them: one
// or more pieces of values, `stride` values apart. A column of rows laid one
// after the other, `width` values each, is the piece {rows + column, number
// of rows} with stride `width`; a vector is {data, size} with stride 1.
// Blocks are encoded straight from a run, so a writer need not copy values
// (and take a reference on each shared one) only to encode them.

#include <cstddef>
#include <iterator>

#include <flexible_type/flexible_type.hpp>

namespace orvane {

struct value_piece {
  const flexible_type* first;
  size_t count;
};

/// The pieces are the caller's and must outlive the run.
class value_run {
 public:
  value_run(const value_piece* pieces, size_t npieces, size_t stride)
      : piece(pieces), end_piece(pieces + npieces), stride(stride) {
    for (size_t p = 0; p < npieces; ++p) count += pieces[p].count;
    skip_empty_pieces();
  }

  size_t size() const { return count; }
  bool empty() const { return count == 0; }

  /// The values from i on, at most n of them (i <= size()).
  value_run sub(size_t i, size_t n) const {
    value_run part = *this;
    part.offset += i;
    part.count = n < count - i ? n : count - i;
    part.skip_empty_pieces();
    return part;
  }

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = flexible_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const flexible_type*;
    using reference = const flexible_type&;

    iterator(const value_piece* piece, size_t offset, size_t stride, size_t left)
        : piece(piece), offset(offset), stride(stride), left(left) {}
    reference operator*() const { return piece->first[offset * stride]; }
    pointer operator->() const { return &**this; }
    iterator& operator++() {
      --left;
      ++offset;
      while (left != 0 && offset == piece->count) {
        ++piece;
        offset = 0;
      }
      return *this;
    }
    bool operator==(const iterator& other) const { return left == other.left; }
    bool operator!=(const iterator& other) const { return left != other.left; }

   private:
    const value_piece* piece;
    size_t offset;
    size_t stride;
    size_t left;
  };
  iterator begin() const { return iterator(piece, offset, stride, count); }
  iterator end() const { return iterator(piece, 0, stride, 0); }

 private:
  // Moves to the piece that holds the first value of the run.
  void skip_empty_pieces() {
    while (piece != end_piece && offset >= piece->count) {
      offset -= piece->count;
      ++piece;
    }
  }

  const value_piece* piece;
  const value_piece* end_piece;
  size_t stride;
  size_t offset = 0;
  size_t count = 0;
};

}  // namespace orvane

#endif
