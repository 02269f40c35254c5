#ifndef ORVANE_GRIDEL_V2_VALUE_RUN_HPP
#define ORVANE_GRIDEL_V2_VALUE_RUN_HPP

// Values of one column read where they lie: `count` values, `stride` values
// apart. A column of rows laid one after the other, `width` values each, is
// the run {rows + column, width, number of rows}; a vector is {data, 1, size}.
// Blocks are encoded straight from a run, so a writer need not copy values
// (and take a reference on each shared one) only to encode them.

#include <cstddef>
#include <iterator>

#include <flexible_type/flexible_type.hpp>

namespace orvane {
namespace v2_block_impl {

struct value_run {
  const flexible_type* first = nullptr;
  size_t stride = 1;
  size_t count = 0;

  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  const flexible_type& operator[](size_t i) const { return first[i * stride]; }
  /// The values from i on, at most n of them.
  value_run sub(size_t i, size_t n) const {
    if (i >= count) return value_run{first, stride, 0};
    return value_run{first + i * stride, stride, n < count - i ? n : count - i};
  }

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = flexible_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const flexible_type*;
    using reference = const flexible_type&;

    iterator(const value_run& run, size_t i) : run(&run), i(i) {}
    reference operator*() const { return (*run)[i]; }
    pointer operator->() const { return &(*run)[i]; }
    iterator& operator++() {
      ++i;
      return *this;
    }
    bool operator==(const iterator& other) const { return i == other.i; }
    bool operator!=(const iterator& other) const { return i != other.i; }

   private:
    const value_run* run;
    size_t i;
  };
  iterator begin() const { return iterator(*this, 0); }
  iterator end() const { return iterator(*this, count); }
};

}  // namespace v2_block_impl
}  // namespace orvane

#endif
