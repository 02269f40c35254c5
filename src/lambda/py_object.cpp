/*
 * Turns Python 2.7 C API calls into owning py_object handles and exceptions. Every wrapper here
 * routes its raw result through steal or checks the C API's negative status, so a failure always
 * surfaces as python_error with the Python error still pending for the caller to report. borrow
 * adds a reference to objects the interpreter only lends, such as entries of sys.modules, while
 * steal adopts new references. import_module and the small constructors build on these two, and
 * str() relies on str_bytes to copy the bytes out.
 */
#include <lambda/py_object.hpp>

namespace orvane {
namespace lambda {

const char* python_error::what() const noexcept { return "Python error"; }

py_object py_object::steal(PyObject* p) {
  if (p == nullptr) {
    // A call that fails without setting an error would leave callers with
    // nothing to report; give it one.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "NULL result without error");
    throw python_error();
  }
  return py_object(p);
}

py_object py_object::borrow(PyObject* p) {
  // A null borrowed pointer goes through steal so it throws exactly as a failed new-reference call
  // does, with an error set.
  if (p == nullptr) return steal(p);
  Py_INCREF(p);
  return py_object(p);
}

py_object py_object::attr(const char* name) const { return steal(PyObject_GetAttrString(ptr, name)); }

void py_object::set_attr(const char* name, const py_object& value) const {
  if (PyObject_SetAttrString(ptr, name, value.get()) < 0) throw python_error();
}

py_object py_object::call(const py_object& args, const py_object& kwargs) const {
  return steal(PyObject_Call(ptr, args.get(), kwargs.get()));
}

std::string py_object::str() const {
  py_object s = steal(PyObject_Str(ptr));
  // A unicode result is encoded to UTF-8 here because str_bytes accepts only a str object.
  if (PyUnicode_Check(s.get())) s = steal(PyUnicode_AsUTF8String(s.get()));
  return str_bytes(s);
}

py_object import_module(const char* name) {
  // A module already in sys.modules is what the import statement returns;
  // taking it from there skips the import machinery on every row.
  PyObject* loaded = PyDict_GetItemString(PyImport_GetModuleDict(), name);  // borrowed
  // An entry set to None in sys.modules is not a usable module, so it falls through to the full
  // import.
  if (loaded != nullptr && loaded != Py_None) return py_object::borrow(loaded);
  return py_object::steal(PyImport_ImportModule(name));
}

py_object py_long(int64_t v) { return py_object::steal(PyLong_FromLongLong(v)); }
// Builds a Python 2 int, unlike py_long, which always builds a long.
py_object py_int(long v) { return py_object::steal(PyInt_FromLong(v)); }
py_object py_float(double v) { return py_object::steal(PyFloat_FromDouble(v)); }
py_object py_str(const char* s) { return py_object::steal(PyString_FromString(s)); }
py_object py_str(const std::string& s) {
  return py_object::steal(PyString_FromStringAndSize(s.data(), Py_ssize_t(s.size())));
}
py_object py_dict() { return py_object::steal(PyDict_New()); }
py_object py_list() { return py_object::steal(PyList_New(0)); }

void dict_set(const py_object& dict, const py_object& key, const py_object& value) {
  if (PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) throw python_error();
}

void dict_set(const py_object& dict, const char* key, const py_object& value) {
  if (PyDict_SetItemString(dict.get(), key, value.get()) < 0) throw python_error();
}

void list_append(const py_object& list, const py_object& item) {
  if (PyList_Append(list.get(), item.get()) < 0) throw python_error();
}

std::string str_bytes(const py_object& s) {
  char* data = nullptr;
  Py_ssize_t len = 0;
  // The buffer belongs to the Python object; the std::string below copies it, so the result
  // outlives s.
  if (PyString_AsStringAndSize(s.get(), &data, &len) < 0) throw python_error();
  return std::string(data, size_t(len));
}

}  // namespace lambda
}  // namespace orvane
