# GoogleTest for the Windows cross build, compiled from the sources Debian's
# googletest package installs. The Linux libraries of libgtest-dev cannot
# link into Windows programs. Declared as a package override, so the test
# tree's find_package(GTest) finds these targets.
if(NOT TERVALIN_BUILD_TESTS)
  return()
endif()
set(TERVALIN_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
  "GoogleTest sources compiled into the Windows test programs")
if(NOT EXISTS ${TERVALIN_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${TERVALIN_GOOGLETEST_SOURCE_DIR}: "
    "install Debian's googletest package (scripts/install-deps)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
include(FetchContent)
FetchContent_Declare(GTest
  SOURCE_DIR ${TERVALIN_GOOGLETEST_SOURCE_DIR}
  OVERRIDE_FIND_PACKAGE)
FetchContent_MakeAvailable(GTest)
