#ifndef ORVANE_LAMBDA_PYTHON_INIT_HPP
#define ORVANE_LAMBDA_PYTHON_INIT_HPP

// Set-up of an embedded Python 2.7 interpreter and the text of Python errors.

#include <lambda/py_object.hpp>

#include <cstdint>
#include <string>

namespace orvane {
namespace lambda {

// Starts the interpreter on the calling thread: argument vector, module search
// path from the colon-separated __OV_SYS_PATH__ (a warning on standard error
// when it cannot be used), the image class, then releases the global lock.
// When the image class cannot be set up, writes the Python error text to
// standard error and throws it as a std::string (the lock stays held).
void init_python(int argc, char** argv);

// Imports "orvane.data_structures.image" and stores its "Image" in
// image_class. Throws python_error with the error pending on failure.
void load_image_class();

// Text of the pending Python error (the traceback as the interpreter prints
// it), which is cleared. Throws python_error when no error is pending.
std::string parse_python_error();

// random.seed(seed), with an int below 2^63 and a long from there on.
void py_set_random_seed(uint64_t seed);

}  // namespace lambda
}  // namespace orvane

#endif
