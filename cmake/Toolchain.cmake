# Language level, warnings and sanitizers, for every target alike.

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  message(FATAL_ERROR "GCC before 13 miscompiles temporaries inside co_await; use clang 19.")
endif()

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_CXX_SCAN_FOR_MODULES OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# Fused multiply-add would make figures differ in their last digit from machine to machine.
add_compile_options(-ffp-contract=off -pthread)
add_link_options(-pthread)
add_compile_options(-Wall -Wextra -Wpedantic -Wimplicit-fallthrough -Wnon-virtual-dtor -Werror
                    -Wno-missing-field-initializers)

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Without a time stamp in it, ccache can reuse a precompiled header.
  add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
  if(NOT APPLE)
    add_link_options(-fuse-ld=lld -Wl,--as-needed)
  endif()
endif()

find_program(CCACHE ccache)
if(CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros CCACHE_DEPEND=1
                                  ${CCACHE})
endif()

set(TESSALINE_SANITIZE "" CACHE STRING "Sanitizers to build with, as -fsanitize takes them")
if(TESSALINE_SANITIZE)
  add_compile_options(-fsanitize=${TESSALINE_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TESSALINE_SANITIZE})
endif()

option(TESSALINE_FUZZ "Instrument for libFuzzer and build the fuzz targets" OFF)
if(TESSALINE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
