# Cross build of the Windows x64 DLL with Debian's mingw-w64 toolchain.
#
# The posix thread model is used on purpose: the win32 one has no std::mutex,
# which the log files need. Every program and the DLL link the GCC and C++
# runtimes statically, so the DLL imports system DLLs only (KERNEL32.dll and
# msvcrt.dll) and the host needs nothing but the one file.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TERVALIN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TERVALIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TERVALIN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TERVALIN_MINGW_TRIPLE}-windres)

# Libraries, headers and packages come from the mingw sysroot only: a Linux
# header or library must never slip into the Windows build.
set(CMAKE_FIND_ROOT_PATH /usr/${TERVALIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine. Their test lists are read when ctest starts
# rather than after each link, so the build itself never starts Wine.
get_filename_component(_tervalin_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_tervalin_source_dir}/tests/windows/wine-run")
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# GoogleTest is compiled for Windows from Debian's source package, right
# after the project() call of this project.
set(CMAKE_PROJECT_tervalin_INCLUDE "${_tervalin_source_dir}/cmake/mingw-googletest.cmake")
