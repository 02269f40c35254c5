/*
 * Stores the message so that what() returns its text while the exception lives.
 */
#include <util/bad_cast.hpp>

namespace quillnet {

bad_cast::bad_cast(const std::string& message) : message(message) {}
bad_cast::~bad_cast() = default;
const char* bad_cast::what() const noexcept { return message.c_str(); }

}  // namespace quillnet
