find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem iostreams system thread date_time random)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(LibXml2 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)

# Embedded CPython 2.7 (wide-Unicode). Looked up under the pyenv root, then
# through a python2.7-config on the PATH; PYTHON27_PREFIX overrides both.
set(PYTHON27_PREFIX "" CACHE PATH "Prefix of the CPython 2.7 installation")
if(NOT PYTHON27_PREFIX)
  set(_pyenv_root "$ENV{PYENV_ROOT}")
  if(NOT _pyenv_root)
    set(_pyenv_root "$ENV{HOME}/.pyenv")
  endif()
  if(EXISTS "${_pyenv_root}/versions/2.7.18/bin/python2.7-config")
    set(PYTHON27_PREFIX "${_pyenv_root}/versions/2.7.18")
  else()
    find_program(_py27_config python2.7-config)
    if(_py27_config)
      execute_process(COMMAND ${_py27_config} --prefix OUTPUT_VARIABLE PYTHON27_PREFIX
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
  endif()
endif()
if(NOT PYTHON27_PREFIX OR NOT EXISTS "${PYTHON27_PREFIX}/include/python2.7/Python.h")
  message(FATAL_ERROR "CPython 2.7 not found: install it under $(pyenv root)/versions/2.7.18, "
                      "put python2.7-config on the PATH, or set -DPYTHON27_PREFIX=<prefix>")
endif()
set(PYTHON27_EXECUTABLE "${PYTHON27_PREFIX}/bin/python2.7")
add_library(python27 SHARED IMPORTED GLOBAL)
set_target_properties(python27 PROPERTIES
  IMPORTED_LOCATION "${PYTHON27_PREFIX}/lib/libpython2.7.so"
  INTERFACE_INCLUDE_DIRECTORIES "${PYTHON27_PREFIX}/include/python2.7")
add_library(python27_headers INTERFACE IMPORTED GLOBAL)
set_target_properties(python27_headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${PYTHON27_PREFIX}/include/python2.7")
message(STATUS "CPython 2.7: ${PYTHON27_PREFIX}")
