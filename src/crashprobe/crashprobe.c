/* crashprobe: a Python 2.7 extension module whose two functions end the
 * calling process at once, by a memory fault or by exit(0) without the
 * interpreter's shutdown. Supervisors use it to see how they cope with a
 * worker that crashes or vanishes. */
#include <Python.h>
#include <frameobject.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define CRASHPROBE_FULL_NAME "orvane.natext.crashprobe"

/* Read through a volatile object, so the compiler cannot know the address is
 * zero and cannot turn the store into a trap instruction or drop it. */
static int *volatile fault_address = NULL;

static PyObject *bad_memory_access_fun(PyObject *self, PyObject *unused) {
  (void)self;
  (void)unused;
  volatile int *target = fault_address;
  *target = 10;
  /* Only reached where page zero is mapped: fault by hand. */
  signal(SIGSEGV, SIG_DFL);
  raise(SIGSEGV);
  Py_RETURN_NONE;
}

static PyObject *force_exit_fun(PyObject *self, PyObject *unused) {
  (void)self;
  (void)unused;
  exit(0);
  Py_RETURN_NONE;
}

static PyMethodDef module_methods[] = {{NULL, NULL, 0, NULL}};

static PyMethodDef bad_memory_access_def = {"bad_memory_access_fun", bad_memory_access_fun,
                                            METH_NOARGS, NULL};
static PyMethodDef force_exit_def = {"force_exit_fun", force_exit_fun, METH_NOARGS, NULL};

/* Adds a frame "init orvane.natext.crashprobe" at the failing line to the
 * pending error's traceback, so an import failure names where it happened. */
static void add_init_traceback(int line) {
  PyObject *globals = NULL;
  PyCodeObject *code = NULL;
  PyFrameObject *frame = NULL;
  code = PyCode_NewEmpty("crashprobe", "init " CRASHPROBE_FULL_NAME, line);
  if (code == NULL) goto done;
  globals = PyDict_New();
  if (globals == NULL) goto done;
  frame = PyFrame_New(PyThreadState_Get(), code, globals, NULL);
  if (frame == NULL) goto done;
  frame->f_lineno = line;
  PyTraceBack_Here(frame);
done:
  Py_XDECREF(frame);
  Py_XDECREF(globals);
  Py_XDECREF(code);
}

static int add_function(PyObject *dict, PyMethodDef *def, PyObject *module_name) {
  PyObject *fn = PyCFunction_NewEx(def, NULL, module_name);
  if (fn == NULL) return -1;
  int rc = PyDict_SetItemString(dict, def->ml_name, fn);
  Py_DECREF(fn);
  return rc;
}

/* Warns, as compiled extension modules do, when the interpreter's major or
 * minor version differs from the one the module was built for. */
static int check_version(void) {
  char compile_version[4];
  char runtime_version[4];
  snprintf(compile_version, sizeof compile_version, "%d.%d", PY_MAJOR_VERSION, PY_MINOR_VERSION);
  snprintf(runtime_version, sizeof runtime_version, "%s", Py_GetVersion());
  if (compile_version[0] != runtime_version[0] || compile_version[2] != runtime_version[2]) {
    char message[200];
    snprintf(message, sizeof message,
             "compiletime version %s of module '%.100s' does not match runtime version %s",
             compile_version, CRASHPROBE_FULL_NAME, runtime_version);
    return PyErr_WarnEx(NULL, message, 1);
  }
  return 0;
}

/* The one symbol the library exports (the rest is hidden by the build). */
__attribute__((visibility("default"))) PyMODINIT_FUNC initcrashprobe(void) {
  PyObject *module = NULL; /* borrowed from the interpreter's module table */
  PyObject *builtins = NULL;
  PyObject *module_name = NULL;
  PyObject *test_dict = NULL;
  PyObject *dict;
  int line = 0;

  if (check_version() < 0) {
    line = __LINE__;
    goto fail;
  }
  module = Py_InitModule4_64("crashprobe", module_methods, NULL, NULL, PYTHON_API_VERSION);
  if (module == NULL) {
    line = __LINE__;
    goto fail;
  }
  dict = PyModule_GetDict(module);
  builtins = PyImport_AddModule("__builtin__"); /* borrowed */
  if (builtins == NULL || PyObject_SetAttrString(module, "__builtins__", builtins) < 0) {
    line = __LINE__;
    goto fail;
  }
  module_name = PyString_FromString(CRASHPROBE_FULL_NAME);
  if (module_name == NULL) {
    line = __LINE__;
    goto fail;
  }
  if (add_function(dict, &bad_memory_access_def, module_name) < 0) {
    line = __LINE__;
    goto fail;
  }
  if (add_function(dict, &force_exit_def, module_name) < 0) {
    line = __LINE__;
    goto fail;
  }
  test_dict = PyDict_New();
  if (test_dict == NULL || PyDict_SetItemString(dict, "__test__", test_dict) < 0) {
    line = __LINE__;
    goto fail;
  }
  Py_DECREF(test_dict);
  Py_DECREF(module_name);
  return;

fail:
  Py_XDECREF(test_dict);
  Py_XDECREF(module_name);
  if (module != NULL) {
    if (PyErr_Occurred()) add_init_traceback(line);
    /* The module itself is owned by sys.modules: not ours to release. */
  } else if (!PyErr_Occurred()) {
    PyErr_SetString(PyExc_ImportError, "init " CRASHPROBE_FULL_NAME);
  }
}
