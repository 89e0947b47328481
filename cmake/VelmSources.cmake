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

# A layer: one static library of the sources under `folder` (tests excluded), linking the layers
# named after LINKS. Its sources compile against an include tree of their own, a folder in the build
# tree with links to `folder` and to the folders of the layers it links (and theirs) only, so an
# include of anything else, a layer above or beside it, fails to compile: the header is not found.
# The layer's tests go to the global property VELM_TESTS_<target> for the test binaries.
# EXCLUDE names subfolders of `folder` that belong to another layer: the layer is then made of the
# other subfolders, and only those are in its include tree.
# With VELM_UNITY_BUILD the library compiles its sources eight to a batch, which parses the headers
# they share once per batch; UNIT_PER_SOURCE keeps one compiler run per source for a layer whose
# files reuse file-local names, or whose speed depends on the inlining a batch changes.
function(velm_add_layer target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "UNIT_PER_SOURCE" "" "LINKS;EXCLUDE")
  set(own ${folder})
  if(arg_EXCLUDE)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${folder}/*)
    set(own)
    foreach(child IN LISTS children)
      if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${child} AND NOT child IN_LIST arg_EXCLUDE)
        list(APPEND own ${child})
      endif()
    endforeach()
  endif()
  velm_collect_sources(sources tests ${own})
  set(folders ${own})
  foreach(below IN LISTS arg_LINKS)
    get_property(below_folders GLOBAL PROPERTY VELM_FOLDERS_${below})
    list(APPEND folders ${below_folders})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set_property(GLOBAL PROPERTY VELM_FOLDERS_${target} ${folders})
  set_property(GLOBAL PROPERTY VELM_TESTS_${target} ${tests})

  # Made afresh at every configure, so a link dropped from LINKS does not linger.
  set(tree ${CMAKE_BINARY_DIR}/layer-include/${target})
  file(REMOVE_RECURSE ${tree})
  foreach(visible IN LISTS folders)
    get_filename_component(parent ${tree}/${visible} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${visible} ${tree}/${visible} SYMBOLIC)
  endforeach()

  # A layer whose folder has no sources yet still makes a library, so the layers above can link it.
  if(NOT sources)
    set(sources ${CMAKE_BINARY_DIR}/layer-empty/${target}.cpp)
    file(CONFIGURE OUTPUT ${sources} CONTENT "// ${target} has no sources yet.\n")
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${tree})
  target_link_libraries(${target} PUBLIC ${arg_LINKS})
  if(VELM_UNITY_BUILD AND NOT arg_UNIT_PER_SOURCE)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  velm_add_headers_alone(${target} ${own})
endfunction()

# Every header of a layer compiles on its own, with nothing before it, against the layer's include
# tree: `<target>_headers_alone` builds one generated source per header that includes only that
# header. A header that leans on an include its users happen to make first, or on a folder its
# layer does not see, fails here even when only a layer above ever includes it. The fixtures of the
# test binaries (`*TestSupport.h`) are left out: they belong to the tests, which see every folder.
function(velm_add_headers_alone target)
  # The main build checks them; a sanitized or fuzzing build would only compile them again.
  if(VELM_SANITIZE OR VELM_FUZZ)
    return()
  endif()
  set(probes)
  set(root ${CMAKE_BINARY_DIR}/layer-headers/${target})
  file(REMOVE_RECURSE ${root})
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${dir}/*.h)
    foreach(header IN LISTS headers)
      if(header MATCHES "TestSupport\\.h$")
        continue()
      endif()
      set(probe ${root}/${header}.cpp)
      file(CONFIGURE OUTPUT ${probe} CONTENT "#include \"${header}\"\n")
      list(APPEND probes ${probe})
    endforeach()
  endforeach()
  if(NOT probes)
    return()
  endif()
  add_library(${target}_headers_alone OBJECT ${probes})
  # The layer's own include settings and definitions, and nothing else.
  target_link_libraries(${target}_headers_alone PRIVATE ${target})
  target_compile_options(${target}_headers_alone PRIVATE -O0 -g0)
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

# With VELM_UNITY_BUILD a test binary compiles its files eight to a batch too: gtest's and gmock's
# templates are then instantiated once per batch rather than once per file. Their file-local names
# must not meet within a batch either; the helpers several test files share live in the fixtures
# under tests/support/ and the layers' *TestSupport.h.
function(velm_unity_test_binary name)
  if(VELM_UNITY_BUILD)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# A test binary: `name` from the sources after `library`; PRECOMPILE names headers of that layer to
# parse once along with the common ones.
function(velm_add_test_binary name library)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "PRECOMPILE")
  if(NOT arg_UNPARSED_ARGUMENTS)
    return()
  endif()
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  # Tests read their fixtures under tests/ and may reach across the layers they link.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${library} GTest::gtest GTest::gmock GTest::gtest_main)
  target_precompile_headers(${name} PRIVATE ${VELM_TEST_PRECOMPILED_HEADERS} ${arg_PRECOMPILE})
  target_compile_options(${name} PRIVATE ${VELM_TEST_COMPILE_OPTIONS})
  velm_unity_test_binary(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT VELM_TESTING=1)
endfunction()
