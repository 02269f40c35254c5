// Runs init_python as a program would, then reports on standard output what
// the interpreter looks like from another thread. Driven by init_python_test.
#include <lambda/pyflex.hpp>
#include <lambda/python_init.hpp>

#include <iostream>
#include <string>
#include <thread>

using namespace orvane::lambda;

int main(int argc, char** argv) {
  try {
    init_python(argc, argv);
  } catch (const std::string& text) {
    std::cout << "THROWN:" << text << std::flush;
    return 3;
  }
  // The lock is free now: a new thread takes it like any user.
  std::thread user([] {
    PyGILState_STATE state = PyGILState_Ensure();
    try {
      py_object sys = import_module("sys");
      std::cout << "path=" << sys.attr("path").str() << "\n";
      std::cout << "argv=" << sys.attr("argv").str() << "\n";
      std::cout << "image_class=" << image_class.attr("__module__").str() << "."
                << image_class.attr("__name__").str() << "\n";
    } catch (const python_error&) {
      std::cout << "ERROR:" << parse_python_error();
    }
    PyGILState_Release(state);
  });
  user.join();
  return 0;
}
