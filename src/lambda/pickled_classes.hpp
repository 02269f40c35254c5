#ifndef ORVANE_LAMBDA_PICKLED_CLASSES_HPP
#define ORVANE_LAMBDA_PICKLED_CLASSES_HPP

// Whether cPickle.dumps of the embedded interpreter pickles the objects the
// row pickler writes itself the way that writer does. Decided from what the
// run has registered and replaced, never from sample values: a customisation
// may depend on the value (a reducer that writes long arrays as bytes, an
// image class that compresses large images).
//
// A kind is customised when cPickle would consult anything but the built-in
// or shipped code for it: an entry in the dispatch table or an extension
// code in the registry for a class it writes (in the tables cPickle took
// from copy_reg when it was imported, or in those copy_reg names now, which
// code may have bound to new ones), a class that is not the built-in or
// shipped one, a module that no longer names the class the pickle refers to,
// or shipped classes whose methods, module functions or the built-ins they
// use were changed. A Python error while checking counts as customised and
// is cleared. Every check needs the interpreter's global lock.

#include <lambda/py_object.hpp>

namespace orvane {
namespace lambda {

// array.array objects.
bool arrays_pickle_as_built();

// Aware datetime objects in the zone class "GMT" of "orvane_util.timezone",
// whose module this imports as converting a date-time does.
bool zoned_date_times_pickle_as_shipped();

// Instances of `image_class`, which must be the class "Image" shipped in
// "orvane.data_structures.image".
bool images_pickle_as_shipped(const py_object& image_class);

// Whether `dumps` is cPickle's own function.
bool is_builtin_dumps(const py_object& dumps);

// Whether `b64encode` is the function of the interpreter's standard
// library, calling the built-in binascii.b2a_base64.
bool is_standard_b64encode(const py_object& b64encode);

}  // namespace lambda
}  // namespace orvane

#endif
