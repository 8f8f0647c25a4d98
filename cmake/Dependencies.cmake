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
pkg_check_modules(libedit REQUIRED IMPORTED_TARGET libedit)
pkg_search_module(lua REQUIRED IMPORTED_TARGET lua5.4-c++ lua5.4 lua-5.4)

find_library(CCTZ_LIBRARY cctz REQUIRED)
find_library(UNISTRING_LIBRARY unistring REQUIRED)
