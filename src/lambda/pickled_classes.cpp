#include <lambda/pickled_classes.hpp>

#include <lambda/shipped_modules.hpp>

#include <marshal.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orvane {
namespace lambda {

namespace {

// Runs a check, taking a Python error for a customisation.
template <typename Check>
bool without_errors(Check&& check) {
  try {
    return check();
  } catch (const python_error&) {
    PyErr_Clear();
    return false;
  }
}

bool is_heap_type(PyObject* o) {
  return PyType_Check(o) && (reinterpret_cast<PyTypeObject*>(o)->tp_flags & Py_TPFLAGS_HEAPTYPE);
}

// A type defined in C (Python code cannot make one, nor change its methods)
// under its full dotted name.
bool is_built_in_type(PyObject* o, const char* name) {
  return PyType_Check(o) && !is_heap_type(o) &&
         std::strcmp(reinterpret_cast<PyTypeObject*>(o)->tp_name, name) == 0;
}

// A module-level function defined in C by the module `module`.
bool is_built_in_function(PyObject* o, const char* module, const char* name) {
  if (!PyCFunction_Check(o) || PyCFunction_GET_SELF(o) != nullptr) return false;
  const auto* f = reinterpret_cast<PyCFunctionObject*>(o);
  return f->m_module != nullptr && PyString_Check(f->m_module) &&
         std::strcmp(PyString_AS_STRING(f->m_module), module) == 0 &&
         std::strcmp(f->m_ml->ml_name, name) == 0;
}

// The dispatch table cPickle consults: the one it took from copy_reg when it
// was imported, which copy_reg's name no longer shows once code rebinds it.
// Each pickler holds a reference to it and shows it, beside its memo, to
// the garbage collector's traversal. Empty when that cannot be told.
py_object cpickle_dispatch_table() {
  const py_object make_pickler = import_module("cPickle").attr("Pickler");
  if (!is_built_in_function(make_pickler.get(), "cPickle", "Pickler")) return py_object();
  const py_object pickler = make_pickler(py_int(2));
  const PyTypeObject* type = Py_TYPE(pickler.get());
  if (std::strcmp(type->tp_name, "cPickle.Pickler") != 0 || type->tp_traverse == nullptr)
    return py_object();
  std::vector<PyObject*> dicts;
  type->tp_traverse(
      pickler.get(),
      [](PyObject* o, void* found) {
        if (PyDict_Check(o)) static_cast<std::vector<PyObject*>*>(found)->push_back(o);
        return 0;
      },
      &dicts);
  const py_object memo = pickler.attr("memo");
  dicts.erase(std::remove(dicts.begin(), dicts.end(), memo.get()), dicts.end());
  if (dicts.size() != 1) return py_object();
  return py_object::borrow(dicts.front());
}

// Whether cPickle writes the class itself as the global module.name, the
// way the row pickler writes it: not when the extension registry cPickle
// took from copy_reg at import, which nothing outside cPickle reaches,
// holds a code for it.
bool pickled_as_its_global(PyObject* cls, const char* module, const char* name) {
  const py_object dumps = import_module("cPickle").attr("dumps");
  if (!is_builtin_dumps(dumps)) return false;
  const py_object pickle = dumps(py_object::borrow(cls), py_int(2));
  // PROTO 2, GLOBAL, its memo entry (BINPUT 1), STOP.
  const std::string expected = std::string("\x80\x02" "c") + module + "\n" + name + "\nq\x01.";
  return PyString_CheckExact(pickle.get()) && str_bytes(pickle) == expected;
}

// cPickle looks a class up in its dispatch table before its own reducer,
// and writes a registered extension code in place of its global. Its
// tables are those copy_reg named when cPickle was imported; copy_reg's
// names are checked too, since code may have bound them to new tables.
bool registered_with_copy_reg(PyObject* cls, const char* module, const char* name) {
  const py_object copy_reg = import_module("copy_reg");
  const py_object table = copy_reg.attr("dispatch_table");
  const py_object extensions = copy_reg.attr("_extension_registry");
  const py_object cpickle_table = cpickle_dispatch_table();
  if (!cpickle_table || !PyDict_Check(table.get()) || !PyDict_Check(extensions.get())) return true;
  if (PyDict_GetItem(table.get(), cls) != nullptr ||
      PyDict_GetItem(cpickle_table.get(), cls) != nullptr)
    return true;
  const py_object key = py_object::make_tuple(py_str(module), py_str(name));
  if (PyDict_GetItem(extensions.get(), key.get()) != nullptr) return true;
  return !pickled_as_its_global(cls, module, name);
}

// Whether the module the pickle names still holds `cls` under its name, so
// that cPickle writes that global.
bool named_by_its_module(PyObject* cls, const char* module, const char* name) {
  return import_module(module).attr(name).get() == cls;
}

bool is_dunder(const char* name) {
  const size_t n = std::strlen(name);
  return n > 4 && std::strncmp(name, "__", 2) == 0 && std::strcmp(name + n - 2, "__") == 0;
}

// Values the shipped modules hold as plain data: equal by the built-in
// comparison of their own type.
bool same_constant(PyObject* live, PyObject* shipped) {
  if (live == shipped) return true;
  if (Py_TYPE(live) != Py_TYPE(shipped)) return false;
  if (PyTuple_CheckExact(shipped)) {
    const Py_ssize_t n = PyTuple_GET_SIZE(shipped);
    if (PyTuple_GET_SIZE(live) != n) return false;
    for (Py_ssize_t i = 0; i < n; ++i)
      if (!same_constant(PyTuple_GET_ITEM(live, i), PyTuple_GET_ITEM(shipped, i))) return false;
    return true;
  }
  const bool plain = PyBool_Check(shipped) || PyInt_CheckExact(shipped) ||
                     PyLong_CheckExact(shipped) || PyFloat_CheckExact(shipped) ||
                     PyString_CheckExact(shipped) || PyUnicode_CheckExact(shipped);
  if (!plain) return false;
  const int equal = PyObject_RichCompareBool(live, shipped, Py_EQ);
  if (equal < 0) throw python_error();
  return equal == 1;
}

// Compares a live module with the shipped source of it, run afresh.
class module_comparison {
 public:
  module_comparison(PyObject* live_module, const char* source, const char* module_name)
      : live(py_object::borrow(PyModule_GetDict(live_module))) {
    const std::string file = std::string("<shipped ") + module_name + ">";
    code = py_object::steal(Py_CompileString(source, file.c_str(), Py_file_input));
    shipped = py_dict();
    dict_set(shipped, "__name__", py_str(module_name));
    dict_set(shipped, "__builtins__", py_object::borrow(PyEval_GetBuiltins()));
    py_object::steal(PyEval_EvalCode(reinterpret_cast<PyCodeObject*>(code.get()), shipped.get(),
                                     shipped.get()));
  }

  // Every name of the shipped module holds the same in the live one, and
  // the built-ins the shipped code uses are the interpreter's own.
  bool same() {
    PyObject *name = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(shipped.get(), &pos, &name, &value)) {
      if (!PyString_Check(name) || is_dunder(PyString_AS_STRING(name))) continue;
      PyObject* live_value = PyDict_GetItem(live.get(), name);
      if (live_value == nullptr || !same_value(live_value, value)) return false;
    }
    std::vector<PyObject*> names;
    global_names(code.get(), names);
    PyObject* builtins = PyDict_GetItemString(live.get(), "__builtins__");
    if (builtins != nullptr && PyModule_Check(builtins)) builtins = PyModule_GetDict(builtins);
    if (builtins == nullptr || !PyDict_Check(builtins)) return false;
    for (PyObject* n : names) {
      if (PyDict_GetItem(shipped.get(), n) != nullptr) continue;
      // A module global of that name would shadow a built-in.
      if (PyDict_GetItem(live.get(), n) != nullptr) return false;
      PyObject* b = PyDict_GetItem(builtins, n);
      if (b != nullptr && !is_interpreters_builtin(PyString_AS_STRING(n), b)) return false;
    }
    return true;
  }

 private:
  // The names the shipped code looks up, in every code object it holds
  // (attribute names among them, which are harmless to check).
  static void global_names(PyObject* code_object, std::vector<PyObject*>& names) {
    const auto* c = reinterpret_cast<PyCodeObject*>(code_object);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(c->co_names); ++i)
      names.push_back(PyTuple_GET_ITEM(c->co_names, i));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(c->co_consts); ++i) {
      PyObject* k = PyTuple_GET_ITEM(c->co_consts, i);
      if (PyCode_Check(k)) global_names(k, names);
    }
  }

  static bool is_interpreters_builtin(const char* name, PyObject* value) {
    if (std::strcmp(name, "True") == 0) return value == Py_True;
    if (std::strcmp(name, "False") == 0) return value == Py_False;
    if (std::strcmp(name, "None") == 0) return value == Py_None;
    if (PyType_Check(value)) return !is_heap_type(value);
    return is_built_in_function(value, "__builtin__", name);
  }

  bool same_function(PyObject* f, PyObject* shipped_f) const {
    if (!PyFunction_Check(f) || PyFunction_GET_GLOBALS(f) != live.get()) return false;
    if (PyFunction_GET_CLOSURE(f) != nullptr || PyFunction_GET_CLOSURE(shipped_f) != nullptr)
      return false;
    // Code objects compare by their bytecode, constants, names and lines.
    const int equal =
        PyObject_RichCompareBool(PyFunction_GET_CODE(f), PyFunction_GET_CODE(shipped_f), Py_EQ);
    if (equal < 0) throw python_error();
    PyObject* defaults = PyFunction_GET_DEFAULTS(f);
    PyObject* shipped_defaults = PyFunction_GET_DEFAULTS(shipped_f);
    if ((defaults == nullptr) != (shipped_defaults == nullptr)) return false;
    return equal == 1 && (defaults == nullptr || same_constant(defaults, shipped_defaults));
  }

  // A class the shipped source defines: the same bases (classes defined in
  // C), the same metaclass and the same attributes.
  bool same_class(PyObject* cls, PyObject* shipped_cls) const {
    if (Py_TYPE(cls) != &PyType_Type || Py_TYPE(shipped_cls) != &PyType_Type) return false;
    const auto* t = reinterpret_cast<PyTypeObject*>(cls);
    const auto* s = reinterpret_cast<PyTypeObject*>(shipped_cls);
    if (!is_heap_type(cls) || std::strcmp(t->tp_name, s->tp_name) != 0) return false;
    const Py_ssize_t n = PyTuple_GET_SIZE(s->tp_bases);
    if (PyTuple_GET_SIZE(t->tp_bases) != n) return false;
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* base = PyTuple_GET_ITEM(t->tp_bases, i);
      if (base != PyTuple_GET_ITEM(s->tp_bases, i) || is_heap_type(base)) return false;
    }
    return same_attributes(t->tp_dict, s->tp_dict);
  }

  bool same_attributes(PyObject* dict, PyObject* shipped_dict) const {
    static const char* const ignored[] = {"__doc__", "__dict__", "__weakref__"};
    const auto is_ignored = [](PyObject* name) {
      if (!PyString_Check(name)) return false;
      for (const char* i : ignored)
        if (std::strcmp(PyString_AS_STRING(name), i) == 0) return true;
      return false;
    };
    if (PyDict_Size(dict) != PyDict_Size(shipped_dict)) return false;
    PyObject *name = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(shipped_dict, &pos, &name, &value)) {
      if (is_ignored(name)) continue;
      PyObject* live_value = PyDict_GetItem(dict, name);
      if (live_value == nullptr || !same_value(live_value, value)) return false;
    }
    return true;
  }

  bool same_value(PyObject* value, PyObject* shipped_value) const {
    if (PyFunction_Check(shipped_value)) return same_function(value, shipped_value);
    if (PyModule_Check(shipped_value)) return value == shipped_value;
    if (PyType_Check(shipped_value))
      return is_heap_type(shipped_value) ? same_class(value, shipped_value) : value == shipped_value;
    if (Py_TYPE(shipped_value) == &PyProperty_Type) {
      if (Py_TYPE(value) != &PyProperty_Type) return false;
      for (const char* accessor : {"fget", "fset", "fdel"}) {
        const py_object a = py_object::borrow(value).attr(accessor);
        const py_object b = py_object::borrow(shipped_value).attr(accessor);
        if (b.is_none() ? !a.is_none() : !same_function(a.get(), b.get())) return false;
      }
      return true;
    }
    return same_constant(value, shipped_value);
  }

  py_object live;
  py_object code;
  py_object shipped;
};

bool matches_shipped_module(PyObject* live_module, const char* source, const char* module_name) {
  return module_comparison(live_module, source, module_name).same();
}

// A class of a shipped module: named by that module under its own name,
// neither registered with copy_reg nor changed.
bool is_shipped_class(PyObject* cls, const char* module, const char* name, const char* source) {
  if (named_by_its_module(cls, module, name) == false) return false;
  const py_object own_module = py_object::borrow(cls).attr("__module__");
  const py_object own_name = py_object::borrow(cls).attr("__name__");
  if (!PyString_CheckExact(own_module.get()) || str_bytes(own_module) != module ||
      !PyString_CheckExact(own_name.get()) || str_bytes(own_name) != name)
    return false;
  return !registered_with_copy_reg(cls, module, name) &&
         matches_shipped_module(import_module(module).get(), source, module);
}

std::string file_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The code of a module of the interpreter's own library: its compiled file
// when there is one (reading it is far cheaper than compiling), else its
// source compiled.
py_object standard_module_code(const std::string& name) {
  const std::string path = std::string(Py_GetPrefix()) + "/lib/python2.7/" + name + ".py";
  const std::string compiled = file_bytes(path + "c");
  // After the magic number and the time stamp, the marshalled code.
  if (compiled.size() > 8) {
    PyObject* code = PyMarshal_ReadObjectFromString(const_cast<char*>(compiled.data()) + 8,
                                                    Py_ssize_t(compiled.size() - 8));
    if (code != nullptr && PyCode_Check(code)) return py_object::steal(code);
    Py_XDECREF(code);
    PyErr_Clear();
  }
  const std::string source = file_bytes(path);
  return py_object::steal(Py_CompileString(source.c_str(), path.c_str(), Py_file_input));
}

}  // namespace

bool arrays_pickle_as_built() {
  return without_errors([] {
    const py_object cls = import_module("array").attr("array");
    return is_built_in_type(cls.get(), "array.array") &&
           !registered_with_copy_reg(cls.get(), "array", "array");
  });
}

bool zoned_date_times_pickle_as_shipped() {
  return without_errors([] {
    const py_object datetime = import_module("datetime");
    // The conversion calls these; the zone class derives from tzinfo.
    for (const char* name : {"datetime", "tzinfo", "timedelta"}) {
      const std::string full = std::string("datetime.") + name;
      if (!is_built_in_type(datetime.attr(name).get(), full.c_str())) return false;
    }
    if (registered_with_copy_reg(datetime.attr("datetime").get(), "datetime", "datetime"))
      return false;
    const py_object zone = import_module("orvane_util.timezone").attr("GMT");
    return is_shipped_class(zone.get(), "orvane_util.timezone", "GMT", shipped_timezone_source);
  });
}

bool images_pickle_as_shipped(const py_object& image_class) {
  return without_errors([&] {
    return is_shipped_class(image_class.get(), "orvane.data_structures.image", "Image",
                            shipped_image_source);
  });
}

bool is_builtin_dumps(const py_object& dumps) {
  return is_built_in_function(dumps.get(), "cPickle", "dumps");
}

bool is_standard_b64encode(const py_object& b64encode) {
  return without_errors([&] {
    PyObject* f = b64encode.get();
    if (!PyFunction_Check(f) || PyFunction_GET_CLOSURE(f) != nullptr) return false;
    const py_object module_code = standard_module_code("base64");
    PyObject* consts = reinterpret_cast<PyCodeObject*>(module_code.get())->co_consts;
    PyObject* standard = nullptr;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(consts); ++i) {
      PyObject* k = PyTuple_GET_ITEM(consts, i);
      if (PyCode_Check(k) &&
          std::strcmp(PyString_AS_STRING(reinterpret_cast<PyCodeObject*>(k)->co_name),
                      "b64encode") == 0)
        standard = k;
    }
    if (standard == nullptr) return false;
    const int equal = PyObject_RichCompareBool(PyFunction_GET_CODE(f), standard, Py_EQ);
    if (equal < 0) throw python_error();
    // b64encode(s, altchars=None) calls binascii.b2a_base64 of its module.
    PyObject* defaults = PyFunction_GET_DEFAULTS(f);
    PyObject* binascii = PyDict_GetItemString(PyFunction_GET_GLOBALS(f), "binascii");
    if (equal != 1 || defaults == nullptr || PyTuple_GET_SIZE(defaults) != 1 ||
        PyTuple_GET_ITEM(defaults, 0) != Py_None || binascii == nullptr)
      return false;
    const py_object b2a = py_object::borrow(binascii).attr("b2a_base64");
    return is_built_in_function(b2a.get(), "binascii", "b2a_base64");
  });
}

}  // namespace lambda
}  // namespace orvane
