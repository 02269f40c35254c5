#ifndef ORVANE_LAMBDA_PYFLEX_HPP
#define ORVANE_LAMBDA_PYFLEX_HPP

// Conversion of values to new Python 2.7 objects:
//   integer -> long, float -> float, string -> str (cut at the first NUL),
//   vector -> array.array('f'), list -> list, dict -> dict,
//   date-time -> datetime.datetime in its own orvane_util.timezone.GMT zone,
//   undefined -> None, image -> an instance of `image_class`.
// Every failing Python call throws python_error with the error left pending.
// Callers hold the interpreter's global lock.

#include <lambda/py_object.hpp>

#include <flexible_type/flexible_type.hpp>

namespace orvane {
namespace lambda {

// The class images convert to. None until set up (see load_image_class in
// python_init.hpp); then the class "Image" of "orvane.data_structures.image".
// Never destroyed, so no reference is dropped after the interpreter's use ends.
extern py_object& image_class;

// One conversion per kind that needs more than one Python call.
struct PyObjectVisitor {
  py_object operator()(const flex_vec& v) const;
  py_object operator()(const flex_date_time& dt) const;
  py_object operator()(const flex_image& img) const;
  py_object operator()(const flex_list& l) const;
  py_object operator()(const flex_dict& d) const;
};

py_object PyObject_FromFlex(const flexible_type& value);

}  // namespace lambda
}  // namespace orvane

#endif
