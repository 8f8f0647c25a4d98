# The libraries we call. scripts/setup installs them.

find_package(PkgConfig REQUIRED)

find_package(Boost 1.81 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(SQLiteCpp REQUIRED)
find_package(ZLIB REQUIRED)
find_package(fmt REQUIRED)
find_package(pugixml REQUIRED)
find_package(simdjson REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(CLI11 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

pkg_check_modules(gumbo REQUIRED IMPORTED_TARGET gumbo)
# GNU readline and terminfo, found without their pkg-config files, whose flags (terminfo's
# feature macros) the precompiled headers refuse. Homebrew keeps readline out of the default path.
if(APPLE)
  execute_process(COMMAND brew --prefix readline OUTPUT_VARIABLE readline_prefix
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
find_path(READLINE_INCLUDE_DIR readline/readline.h HINTS ${readline_prefix}/include REQUIRED)
find_library(READLINE_LIBRARY readline HINTS ${readline_prefix}/lib REQUIRED)
find_library(TERMINFO_LIBRARY NAMES tinfo ncurses REQUIRED)
pkg_search_module(lua REQUIRED IMPORTED_TARGET lua5.4-c++ lua5.4 lua-5.4)

find_library(CCTZ_LIBRARY cctz REQUIRED)
find_library(UNISTRING_LIBRARY unistring REQUIRED)
