#include <fileio/open_failure.hpp>

#include <algorithm>

namespace orvane {
namespace fileio {

namespace {

std::string reason_in_message(const std::string& message, const std::string& shown_name) {
  const size_t at = shown_name.empty() ? std::string::npos : message.find(shown_name);
  if (at == std::string::npos) return message;
  const size_t after = at + shown_name.size();
  const size_t stop = message.find(". ", after);
  const size_t colon = message.find(": ", after);
  const size_t separator = std::min(stop, colon);
  if (separator == std::string::npos) return "";
  return message.substr(separator + 2);
}

}  // namespace

open_failure::open_failure(const std::string& message, std::string reason)
    : io_failure(message), m_reason(std::move(reason)) {}

open_failure::~open_failure() = default;

std::string open_failure_reason(const std::exception_ptr& error, const std::string& shown_name) {
  try {
    std::rethrow_exception(error);
  } catch (const open_failure& e) {
    return e.reason();
  } catch (const std::exception& e) {
    return reason_in_message(e.what(), shown_name);
  } catch (const char* message) {
    return reason_in_message(message, shown_name);
  } catch (const std::string& message) {
    return reason_in_message(message, shown_name);
  } catch (...) {
    return "";
  }
}

}  // namespace fileio
}  // namespace orvane
