#ifndef ORVANE_UTIL_BAD_CAST_HPP
#define ORVANE_UTIL_BAD_CAST_HPP

#include <string>
#include <typeinfo>

namespace quillnet {

// Thrown when a value cannot be converted to a column's type.
class bad_cast : public std::bad_cast {
 public:
  explicit bad_cast(const std::string& message);
  ~bad_cast() override;
  const char* what() const noexcept override;

 private:
  std::string message;
};

}  // namespace quillnet

#endif
