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

std::string malformed_name_reason(const std::string& name, const std::string& shown,
                                  bool url_form) {
  const std::string reason = "Malformed URL";
  if (url_form) return reason;
  const std::string rule =
      " (a local path whose first part holds ':' is written with \"./\" before it";
  // A name that is not shown whole may hold a secret: the hint shows none.
  if (shown != name) return reason + rule + ", as ./run:2024/table)";
  return reason + rule + ": ./" + shown + ")";
}

}  // namespace fileio
}  // namespace orvane
