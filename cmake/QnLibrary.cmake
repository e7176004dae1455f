# Default CTest timeouts in seconds, one per kind of test: a test that hangs fails
# on its own instead of waiting out CTest's 1,500 s default.
set(QN_TEST_TIMEOUT_UNIT 60)
set(QN_TEST_TIMEOUT_INTEROP 120)
set(QN_TEST_TIMEOUT_NETNS 300)

# Unity sources: several files compiled as one unit share what they instantiate (the
# async kit, the records, gtest), which the compiler then generates once per unit
# instead of once per file; so the files of one target keep their file-local names
# apart. GCC takes every file of a unit but the first for a header, and so warns of
# each of their file-local types inside a header's template; the per-file build
# (QN_UNITY=OFF) keeps that warning.
option(QN_UNITY "Compile the libraries and the test programs as unity sources" ON)
# Files per unit: larger units repeat less, and two compile jobs still have enough
# units to share.
set(QN_UNITY_BATCH 32 CACHE STRING "Files per unity unit")
function(qn_unity_target target)
  if(QN_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QN_UNITY_BATCH})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# qn_discover_tests(<exe> LABELS <labels...>)
# Registers the gtest cases of <exe> with the labels and the timeout of their kind
# (netns, else interop or gui, else unit): a gui test starts the client, its display
# and a window manager, which takes seconds on a loaded machine.
function(qn_discover_tests exe)
  cmake_parse_arguments(ARG "" "" "LABELS" ${ARGN})
  if("netns" IN_LIST ARG_LABELS)
    set(timeout ${QN_TEST_TIMEOUT_NETNS})
  elseif("interop" IN_LIST ARG_LABELS OR "gui" IN_LIST ARG_LABELS)
    set(timeout ${QN_TEST_TIMEOUT_INTEROP})
  else()
    set(timeout ${QN_TEST_TIMEOUT_UNIT})
  endif()
  gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60)
  # gtest_discover_tests splits a list-valued property apart, so the properties are
  # set by a second include that runs after the discovered list is known.
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${exe}_properties.cmake)
  file(WRITE ${script}
       "if(${exe}_TESTS)\n"
       "  set_tests_properties(\${${exe}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\" TIMEOUT ${timeout})\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# qn_library(<name> DEPS <targets...>)
# One static library per folder under libs/: every .cpp of the folder (tests/ aside) is
# compiled in, and its tests are found by name:
#   tests/*_test.cpp          unit tests            label <name>
#   tests/*_interop_test.cpp  against real peers    labels <name>;interop
#   tests/*_netns_test.cpp    need root and netns   labels <name>;netns
# Test support code shared by a library's tests lives in tests/support/ (see below).
function(qn_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  if(sources)
    add_library(qn_${name} STATIC ${sources})
    target_include_directories(qn_${name} PUBLIC ${PROJECT_SOURCE_DIR}/libs)
    target_link_libraries(qn_${name} PUBLIC ${ARG_DEPS})
    qn_precompiled(qn_${name} lib)
    qn_unity_target(qn_${name})
  else()
    # Headers only, so far.
    add_library(qn_${name} INTERFACE)
    target_include_directories(qn_${name} INTERFACE ${PROJECT_SOURCE_DIR}/libs)
    target_link_libraries(qn_${name} INTERFACE ${ARG_DEPS})
  endif()

  if(NOT QN_BUILD_TESTS)
    return()
  endif()
  # Support code is built once, for every test program of the library and for the
  # tests of code built on it (qn_<name>_test_support).
  file(GLOB_RECURSE support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  set(support_library)
  if(support)
    set(support_library qn_${name}_test_support)
    add_library(${support_library} STATIC ${support})
    target_link_libraries(${support_library} PUBLIC qn_${name} ${ARG_TEST_DEPS} GTest::gtest
                                                    GTest::gmock)
    target_compile_definitions(${support_library} PRIVATE QN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    target_include_directories(${support_library} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    qn_precompiled(${support_library} test)
    qn_unity_target(${support_library})
  endif()
  foreach(kind unit interop netns)
    if(kind STREQUAL "unit")
      file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
      list(FILTER tests EXCLUDE REGEX "_(interop|netns)_test\\.cpp$")
      set(exe qn_${name}_tests)
      set(labels ${name})
    else()
      file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_${kind}_test.cpp)
      set(exe qn_${name}_${kind}_tests)
      set(labels "${name};${kind}")
    endif()
    if(NOT tests)
      continue()
    endif()
    add_executable(${exe} ${tests})
    target_link_libraries(${exe} PRIVATE qn_${name} ${support_library} ${ARG_TEST_DEPS} GTest::gtest
                                         GTest::gmock GTest::gtest_main)
    target_compile_definitions(${exe} PRIVATE QN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    qn_precompiled(${exe} test)
    qn_unity_target(${exe})
    qn_discover_tests(${exe} LABELS ${labels})
  endforeach()
endfunction()

# qn_run_alone(<exe> <test names...>)
# Marks discovered tests of <exe> RUN_SERIAL: tests that count what the kernel's TCP
# did under load, which other tests running beside them would skew.
function(qn_run_alone exe)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${exe}_run_alone.cmake)
  file(WRITE ${script} "")
  foreach(test IN LISTS ARGN)
    file(APPEND ${script}
         "list(FIND ${exe}_TESTS \"${test}\" found)\n"
         "if(NOT found EQUAL -1)\n"
         "  set_tests_properties(\"${test}\" PROPERTIES RUN_SERIAL TRUE)\n"
         "endif()\n")
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# qn_test_timeout(<exe> <seconds> <test names...>)
# Gives the discovered tests of <exe> whose names begin with one of the given ones (a
# parameterised test's every instance) a longer timeout than their kind's default: tests
# that must walk a large space (every id of a protocol field, say) even in a
# sanitized build.
function(qn_test_timeout exe seconds)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${exe}_timeouts.cmake)
  file(WRITE ${script} "")
  foreach(test IN LISTS ARGN)
    file(APPEND ${script}
         "foreach(name IN LISTS ${exe}_TESTS)\n"
         "  string(FIND \"\${name}\" \"${test}\" at)\n"
         "  if(at EQUAL 0)\n"
         "    set_tests_properties(\"\${name}\" PROPERTIES TIMEOUT ${seconds})\n"
         "  endif()\n"
         "endforeach()\n")
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
