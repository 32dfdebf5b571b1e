# GoogleTest: the installed package, or built here from a source tree (the
# cross builds, Linux and Windows, use Debian's /usr/src/googletest, which
# has no target build). Included by every test tree that needs it.
include_guard(GLOBAL)
set(KESTRAVOL_GTEST_SOURCE "" CACHE PATH "GoogleTest source tree to build instead of the package")
if(KESTRAVOL_GTEST_SOURCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KESTRAVOL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)
