/*
 * Helpers that the dataframe tests share. expect_column asserts that a frame column exists and has
 * the given type and length, then compares each cell with same_value and reports both sides
 * through describe. pool_size_scope sets the process-wide thread pool size for one test scope.
 * None of the helpers changes a frame.
 */
#ifndef ORVANE_TESTS_GRIDEL_DATAFRAME_DATAFRAME_TEST_UTIL_HPP
#define ORVANE_TESTS_GRIDEL_DATAFRAME_DATAFRAME_TEST_UTIL_HPP

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gridel/dataframe/dataframe.hpp>
#include <parallel/thread_pool.hpp>

namespace dataframe_tests {

using orvane::flex_type_enum;
using orvane::flexible_type;
using column = std::vector<flexible_type>;

/// Equal kind and equal value (NaN equal to NaN, images by their fields
/// and bytes), for messages that show both.
inline bool same_value(const flexible_type& a, const flexible_type& b) {
  // Kinds must match first, so integer 2 and float 2.0 are different values.
  if (a.get_type() != b.get_type()) return false;
  if (a.get_type() == flex_type_enum::IMAGE) {
    const orvane::image_type& x = a.get<orvane::flex_image>();
    const orvane::image_type& y = b.get<orvane::flex_image>();
    // The byte comparison is skipped when both sizes are zero, so memcmp is never called for empty
    // images.
    const bool same_bytes =
        x.m_image_data_size == y.m_image_data_size &&
        (x.m_image_data_size == 0 ||
         std::memcmp(x.get_image_data(), y.get_image_data(), x.m_image_data_size) == 0);
    return same_bytes && x.m_height == y.m_height && x.m_width == y.m_width &&
           x.m_channels == y.m_channels && x.m_version == y.m_version &&
           x.m_format == y.m_format;
  }
  // NaN is the only double unequal to itself, so a NaN in a matches only a NaN in b.
  if (a.get_type() == flex_type_enum::FLOAT && a.get<double>() != a.get<double>()) {
    return b.get<double>() != b.get<double>();
  }
  return a == b;
}

inline std::string describe(const flexible_type& v) {
  return std::string(orvane::flex_type_enum_to_name(v.get_type())) + " " +
         v.apply_visitor(orvane::flexible_type_impl::get_string_visitor());
}

inline void expect_column(const orvane::dataframe_t& frame, const std::string& name,
                          flex_type_enum type, const column& expected) {
  // A failed ASSERT returns from this helper, so the per-cell loop never runs on a missing column
  // or indexes past either vector.
  ASSERT_TRUE(frame.values.count(name)) << name;
  EXPECT_EQ(frame.types.at(name), type) << name;
  const column& got = frame.values.at(name);
  ASSERT_EQ(got.size(), expected.size()) << name;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(same_value(got[i], expected[i]))
        << name << "[" << i << "]: " << describe(got[i]) << " != " << describe(expected[i]);
  }
}

/// Sets the shared pool to n workers for one scope, then back.
class pool_size_scope {
 public:
  // saved is read before resize, so the destructor can restore the size the pool had before the
  // scope.
  explicit pool_size_scope(size_t n) : saved(orvane::thread_pool::get_instance().size()) {
    orvane::thread_pool::get_instance().resize(n);
  }
  ~pool_size_scope() { orvane::thread_pool::get_instance().resize(saved); }

 private:
  size_t saved;
};

}  // namespace dataframe_tests

#endif
