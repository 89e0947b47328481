# Sources live beside their tests: Foo.cpp builds into the layer's library, Foo_test.cpp into the
# layer's test binary. Collecting them by folder keeps the layer boundaries in one place.
function(velm_collect_sources out_sources out_tests)
  set(sources)
  set(tests)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    foreach(f IN LISTS found)
      if(f MATCHES "_test\\.cpp$")
        list(APPEND tests ${f})
      else()
        list(APPEND sources ${f})
      endif()
    endforeach()
  endforeach()
  set(${out_sources} ${sources} PARENT_SCOPE)
  set(${out_tests} ${tests} PARENT_SCOPE)
endfunction()

# The headers nearly every test reads, parsed once per test binary instead of once per file.
set(VELM_TEST_PRECOMPILED_HEADERS
    <gtest/gtest.h> <gmock/gmock.h> <algorithm> <atomic> <chrono> <cstdint> <functional> <memory>
    <optional> <set> <string> <string_view> <thread> <vector>)

# Tests need no optimisation beyond what keeps them quick to run, nor debug information; both would
# more than double their compile time, which dominates the build. A sanitized build keeps its own
# light settings, whose line tables the reports need.
if(VELM_SANITIZE OR VELM_FUZZ)
  set(VELM_TEST_COMPILE_OPTIONS)
else()
  set(VELM_TEST_COMPILE_OPTIONS -O1 -g0)
endif()

# A test binary: `name` from the sources after `library`; PRECOMPILE names headers of that layer to
# parse once along with the common ones.
function(velm_add_test_binary name library)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "PRECOMPILE")
  if(NOT arg_UNPARSED_ARGUMENTS)
    return()
  endif()
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${library} GTest::gtest GTest::gmock GTest::gtest_main)
  target_precompile_headers(${name} PRIVATE ${VELM_TEST_PRECOMPILED_HEADERS} ${arg_PRECOMPILE})
  target_compile_options(${name} PRIVATE ${VELM_TEST_COMPILE_OPTIONS})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()
