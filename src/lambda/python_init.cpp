/*
 * Brings up the embedded interpreter in a fixed order: start, argument vector, search path from
 * the environment, the image class, and only then releases the global lock so other threads can
 * take it. A failing search path is cleared and only warned about, while a failing image class
 * becomes text that is printed and thrown. parse_python_error turns the pending error into its
 * printed traceback, and py_set_random_seed seeds Python's random module.
 */
#include <lambda/python_init.hpp>

#include <iostream>
#include <vector>

#include <lambda/pyflex.hpp>

namespace orvane {
namespace lambda {

namespace {

// sys.path = os.environ.get("__OV_SYS_PATH__").split(":")
void set_sys_path_from_environment() {
  py_object sys = import_module("sys");
  // When the variable is unset, get returns None, so the split on the next line fails and the
  // warning path in init_python runs.
  py_object value = import_module("os").attr("environ").attr("get")(py_str("__OV_SYS_PATH__"));
  py_object path = value.attr("split")(py_str(":"));
  sys.set_attr("path", path);
}

}  // namespace

void load_image_class() {
  py_object cls = import_module("orvane.data_structures.image").attr("Image");
  image_class = cls;
}

void init_python(int argc, char** argv) {
  Py_Initialize();
  PySys_SetArgvEx(argc, argv, 0);

  try {
    set_sys_path_from_environment();
  } catch (const python_error&) {
    // Cleared so the error does not stay pending into later calls.
    PyErr_Clear();
    std::cerr << "Warning: user_sys_path is not set" << std::endl;
  }

  try {
    load_image_class();
  } catch (const python_error&) {
    std::string text = parse_python_error();
    std::cerr << text << std::endl;
    throw text;
  }

  PyEval_InitThreads();
  PyEval_SaveThread();
}

std::string parse_python_error() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // Normalizing gives format_exception an exception instance rather than a raw value.
  PyErr_NormalizeException(&type, &value, &traceback);
  // Own the three references from here on, whatever happens below.
  py_object type_obj, value_obj, traceback_obj;
  if (type) type_obj = py_object::steal(type);
  if (value) value_obj = py_object::steal(value);
  if (traceback) traceback_obj = py_object::steal(traceback);

  if (!type_obj) throw python_error();
  if (!value_obj) return type_obj.str();

  py_object format_exception = import_module("traceback").attr("format_exception");
  py_object lines = format_exception(type_obj, value_obj,
                                     traceback_obj ? traceback_obj : py_object::none());
  py_object joined = py_str("").attr("join")(lines);
  return joined.str();
}

void py_set_random_seed(uint64_t seed) {
  // Seeds from 2^63 on would turn negative as a Py_ssize_t (2^63 would become -2^63), so they go
  // through an unsigned long instead.
  py_object number = seed < (uint64_t(1) << 63)
                         ? py_object::steal(PyInt_FromSsize_t(Py_ssize_t(seed)))
                         : py_object::steal(PyLong_FromUnsignedLongLong(seed));
  import_module("random").attr("seed")(number);
}

}  // namespace lambda
}  // namespace orvane
