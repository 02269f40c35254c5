#include <fileio/open_failure.hpp>

#include <utility>

namespace orvane {
namespace fileio {

open_failure::open_failure(const std::string& message, std::string reason)
    : io_failure(message), m_reason(std::move(reason)) {}

open_failure::~open_failure() = default;

std::string open_failure_reason(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const open_failure& e) {
    return e.reason();
  } catch (...) {
    return "";
  }
}

}  // namespace fileio
}  // namespace orvane
