#ifndef ORVANE_LAMBDA_SHIPPED_MODULES_HPP
#define ORVANE_LAMBDA_SHIPPED_MODULES_HPP

// The source text of the Python modules shipped in python/ whose classes the
// row pickler writes itself, built into the program so that a run can tell
// the shipped classes from others of the same name.

namespace orvane {
namespace lambda {

extern const char* const shipped_timezone_source;  // orvane_util/timezone.py
extern const char* const shipped_image_source;     // orvane/data_structures/image.py

}  // namespace lambda
}  // namespace orvane

#endif
