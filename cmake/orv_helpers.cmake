# orv_object_library(<name> DIRS <dir>... [EXCLUDE <regex>] [LIBS <target>...])
# Object libraries, not static archives: sources that register configuration
# variables at static initialisation must never be dropped by the linker.
function(orv_object_library name)
  cmake_parse_arguments(A "" "EXCLUDE" "DIRS;FILES;LIBS" ${ARGN})
  set(srcs)
  foreach(d ${A_DIRS})
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${d}/*.cpp)
    list(SORT s)
    list(APPEND srcs ${s})
  endforeach()
  foreach(f ${A_FILES})
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${f})
    list(SORT s)
    list(APPEND srcs ${s})
  endforeach()
  if(A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${A_EXCLUDE}")
  endif()
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} OBJECT ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

# orv_test_folder(<label> [NAME <name>] LIBS <targets>... [EXTRA_SOURCES <files>...])
# One GoogleTest executable per tests/ folder; every test it holds carries the
# folder's name as its CTest label, so `ctest -L <folder>` runs one area.
function(orv_test_folder folder)
  cmake_parse_arguments(A "" "NAME" "LIBS;EXTRA_SOURCES" ${ARGN})
  if(NOT A_NAME)
    set(A_NAME ${folder})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(SORT srcs)
  if(NOT srcs)
    return()
  endif()
  set(exe test_${A_NAME})
  add_executable(${exe} ${srcs} ${A_EXTRA_SOURCES})
  target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${exe} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${exe} PRIVATE
    ORV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ORV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(workdir ${CMAKE_BINARY_DIR}/testrun/${A_NAME})
  file(MAKE_DIRECTORY ${workdir})
  set(ORV_LAST_TEST_EXE ${exe} PARENT_SCOPE)
  gtest_discover_tests(${exe}
    WORKING_DIRECTORY ${workdir}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${folder}
               # Object-store names without a server of the test's own go to a
               # closed loopback port, never to a public store.
               ENVIRONMENT "ORV_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
               ENVIRONMENT_MODIFICATION "CLOUDVAT_S3_HOST=set:127.0.0.1:1")
endfunction()
