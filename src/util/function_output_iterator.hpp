#ifndef ORVANE_GRIDEL_FUNCTION_OUTPUT_ITERATOR_HPP
#define ORVANE_GRIDEL_FUNCTION_OUTPUT_ITERATOR_HPP

#include <iterator>
#include <type_traits>
#include <utility>

namespace orvane {

/**
 * Output iterator that hands every assigned item to one of two sinks: the
 * copy sink receives lvalues by constant reference, the move sink receives
 * rvalues, so that values written from temporaries are never copied.
 * Dereferencing and incrementing do nothing; the iterator is its own proxy.
 */
template <typename CopySink, typename MoveSink>
class function_output_iterator {
 public:
  using iterator_category = std::output_iterator_tag;
  using value_type = void;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = void;

  function_output_iterator() = default;
  function_output_iterator(CopySink copy_sink, MoveSink move_sink)
      : m_copy_sink(std::move(copy_sink)), m_move_sink(std::move(move_sink)) {}

  function_output_iterator(const function_output_iterator&) = default;
  function_output_iterator(function_output_iterator&&) = default;
  function_output_iterator& operator=(const function_output_iterator&) = default;
  function_output_iterator& operator=(function_output_iterator&&) = default;

  template <typename V,
            typename = std::enable_if_t<
                !std::is_same<std::decay_t<V>, function_output_iterator>::value>>
  function_output_iterator& operator=(V&& item) {
    if constexpr (std::is_lvalue_reference<V>::value) {
      m_copy_sink(item);
    } else {
      m_move_sink(std::move(item));
    }
    return *this;
  }

  function_output_iterator& operator*() { return *this; }
  function_output_iterator& operator++() { return *this; }
  function_output_iterator& operator++(int) { return *this; }

 private:
  // Declared copy sink first so that destruction releases the move sink first.
  CopySink m_copy_sink;
  MoveSink m_move_sink;
};

}  // namespace orvane

#endif
