# The few kinds of target this project has. A folder is a target, so a new file needs no entry.

add_compile_definitions(
  BOOST_ASIO_SEPARATE_COMPILATION # Asio's own code is compiled once, in base/asio.cpp.
  BOOST_ASIO_NO_DEPRECATED
  FMT_SHARED)

# tessaline_precompile(NAME HEADERS...): headers parsed once and reused by other targets.
function(tessaline_precompile name)
  file(CONFIGURE OUTPUT ${name}.cpp CONTENT "")
  add_library(${name} OBJECT ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE Boost::headers fmt::fmt)
  target_precompile_headers(${name} PRIVATE ${ARGN})
endfunction()

set(common_headers
    <algorithm> <array> <chrono> <cmath> <deque> <filesystem> <functional> <list> <map> <memory>
    <mutex> <numeric> <optional> <ranges> <set> <span> <string> <unordered_map> <variant> <vector>
    <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/io_context.hpp>
    <boost/asio/post.hpp> <boost/asio/use_awaitable.hpp> <cctz/time_zone.h> <fmt/format.h>)
tessaline_precompile(common_pch ${common_headers})
tessaline_precompile(test_pch ${common_headers} <gmock/gmock.h> <gtest/gtest.h>)
# The test headers are parsed with the definitions that GoogleTest gives its users.
target_link_libraries(test_pch PRIVATE GTest::gmock)

# Sets `out` to the sources: each of ARGN is a file, or a folder that is searched in depth.
function(tessaline_sources out)
  set(found "")
  foreach(item IN LISTS ARGN)
    if(item MATCHES "\\.cpp$")
      file(GLOB matches CONFIGURE_DEPENDS ${item})
    else()
      file(GLOB_RECURSE matches CONFIGURE_DEPENDS ${item}/*.cpp)
    endif()
    list(APPEND found ${matches})
  endforeach()
  if(NOT found)
    file(CONFIGURE OUTPUT empty.cpp CONTENT "")
    set(found ${CMAKE_CURRENT_BINARY_DIR}/empty.cpp)
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# tessaline_library(NAME SOURCES files-or-folders... [USES public...] [PRIVATE private...])
function(tessaline_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;USES;PRIVATE" ${ARGN})
  tessaline_sources(sources ${arg_SOURCES})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${arg_USES} PRIVATE ${arg_PRIVATE})
  target_precompile_headers(${name} REUSE_FROM common_pch)
endfunction()

# tessaline_program(NAME SOURCES files-or-folders... USES libraries... [PCH target])
function(tessaline_program name)
  cmake_parse_arguments(arg "" "PCH" "SOURCES;USES" ${ARGN})
  if(NOT arg_PCH)
    set(arg_PCH common_pch)
  endif()
  tessaline_sources(sources ${arg_SOURCES})
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${arg_USES})
  target_precompile_headers(${name} REUSE_FROM ${arg_PCH})
endfunction()
