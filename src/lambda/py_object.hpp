#ifndef ORVANE_LAMBDA_PY_OBJECT_HPP
#define ORVANE_LAMBDA_PY_OBJECT_HPP

// A small object layer over the Python 2.7 C API: an owning handle that
// releases its reference, and the exception raised when a call leaves a
// Python error pending. Every use needs the interpreter's global lock.

#include <lambda/python_api.hpp>

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace orvane {
namespace lambda {

// Thrown when a Python call failed. The Python error stays pending in the
// interpreter; parse_python_error() formats and clears it.
class python_error : public std::exception {
 public:
  const char* what() const noexcept override;
};

// Owns one reference to a Python object (or nothing) and releases it when
// dropped. Copies take a reference of their own.
class py_object {
 public:
  py_object() noexcept : ptr(nullptr) {}
  // Takes over a new reference; a null result of a failed call throws
  // python_error with the Python error left pending.
  static py_object steal(PyObject* p);
  // Takes a reference of its own to a borrowed object; null throws as steal.
  static py_object borrow(PyObject* p);
  static py_object none() { return borrow(Py_None); }

  py_object(const py_object& o) noexcept : ptr(o.ptr) { Py_XINCREF(ptr); }
  py_object(py_object&& o) noexcept : ptr(o.ptr) { o.ptr = nullptr; }
  py_object& operator=(py_object o) noexcept {
    std::swap(ptr, o.ptr);
    return *this;
  }
  ~py_object() { Py_XDECREF(ptr); }

  PyObject* get() const noexcept { return ptr; }
  // Hands the reference to the caller; the handle becomes empty.
  PyObject* release() noexcept { return std::exchange(ptr, nullptr); }
  explicit operator bool() const noexcept { return ptr != nullptr; }
  bool is_none() const noexcept { return ptr == Py_None; }

  py_object attr(const char* name) const;
  void set_attr(const char* name, const py_object& value) const;

  // Calls the object with positional arguments (each a py_object).
  template <typename... Args>
  py_object operator()(const Args&... args) const {
    return call(make_tuple(args...));
  }
  // Calls the object with an argument tuple and an optional keyword dict.
  py_object call(const py_object& args, const py_object& kwargs = py_object()) const;

  // The object's str() as bytes (unicode results are UTF-8 encoded).
  std::string str() const;

  template <typename... Args>
  static py_object make_tuple(const Args&... args) {
    py_object t = steal(PyTuple_New(sizeof...(Args)));
    Py_ssize_t i = 0;
    (t.put_item(i++, args), ...);
    return t;
  }

 private:
  // Stores item i of a new tuple (the tuple gets a reference of its own).
  void put_item(Py_ssize_t i, const py_object& item) const noexcept {
    Py_XINCREF(item.get());
    PyTuple_SET_ITEM(ptr, i, item.get());
  }
  explicit py_object(PyObject* p) noexcept : ptr(p) {}
  PyObject* ptr;
};

// import <name>: the module object.
py_object import_module(const char* name);

// Constructors of the basic objects; each throws python_error on failure.
py_object py_long(int64_t v);
py_object py_int(long v);
py_object py_float(double v);
py_object py_str(const char* s);
py_object py_str(const std::string& s);  // all bytes, NULs included
py_object py_dict();
py_object py_list();

// Containers: each throws python_error on failure.
void dict_set(const py_object& dict, const py_object& key, const py_object& value);
void dict_set(const py_object& dict, const char* key, const py_object& value);
void list_append(const py_object& list, const py_object& item);

// Bytes of a Python str (the object must be one).
std::string str_bytes(const py_object& s);

}  // namespace lambda
}  // namespace orvane

#endif
