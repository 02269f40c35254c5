#ifndef ORV_TESTS_GRIDEL_BLOCKS_TYPED_BLOCK_UTIL_HPP
#define ORV_TESTS_GRIDEL_BLOCKS_TYPED_BLOCK_UTIL_HPP

#include <string>
#include <vector>

#include <flexible_type/flexible_type.hpp>
#include <gridel/blocks/v2_block_types.hpp>
#include <gridel/blocks/vellis_v2_type_encoding.hpp>
#include <logger/logger.hpp>

namespace blocks_test {

/// The block record of a typed block of n values in size bytes.
inline orvane::v2_block_impl::block_info typed_info(size_t n, size_t size) {
  orvane::v2_block_impl::block_info info;
  info.flags = orvane::v2_block_impl::FLAG_TYPED;
  info.num_elem = n;
  info.block_size = size;
  return info;
}

/// Decodes the bytes of a typed block of n values.
inline bool decode(const std::string& bytes, size_t n, std::vector<orvane::flexible_type>& out) {
  return orvane::v2_block_impl::typed_decode(typed_info(n, bytes.size()), bytes.data(),
                                             bytes.size(), out);
}

/// The error lines logged while it lives.
struct logged_errors {
  std::vector<std::string> lines;
  logged_errors() {
    global_logger().set_observer(LOG_ERROR, [this](int, const char* text, size_t length) {
      lines.emplace_back(text, length);
    });
    global_logger().set_observer_flag(LOG_ERROR, true);
  }
  ~logged_errors() {
    global_logger().set_observer_flag(LOG_ERROR, false);
    global_logger().set_observer(LOG_ERROR, nullptr);
  }
  logged_errors(const logged_errors&) = delete;
  logged_errors& operator=(const logged_errors&) = delete;
};

}  // namespace blocks_test

#endif
