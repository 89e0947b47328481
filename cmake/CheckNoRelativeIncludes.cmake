# Fails when a source or header under ROOT includes a path that climbs out of its folder
# (`#include "../x.h"`). Such an include is found beside the file, past the layer's include tree, so
# it would let a layer reach a folder it does not see. Every include is written from the repository
# root instead. Run with: cmake -DROOT=<repository> -P CheckNoRelativeIncludes.cmake
if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()
set(found)
foreach(top IN ITEMS app engine platform tests bench fuzz tools)
  file(GLOB_RECURSE files ${ROOT}/${top}/*.h ${ROOT}/${top}/*.hpp ${ROOT}/${top}/*.cpp ${ROOT}/${top}/*.cc
       ${ROOT}/${top}/*.inc)
  foreach(file IN LISTS files)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][ \t]*\\.\\.")
    foreach(line IN LISTS lines)
      file(RELATIVE_PATH shown ${ROOT} ${file})
      string(STRIP "${line}" line)
      list(APPEND found "${shown}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " listed)
  message(FATAL_ERROR "Relative includes climb out of their folder; include from the repository root:\n  ${listed}")
endif()
message(STATUS "No relative includes.")
