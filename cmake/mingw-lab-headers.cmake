# The laboratory's header-only dependencies for the Windows cross build.
#
# Debian's CLI11 and toml++ are headers with Linux CMake packages (toml++'s
# links a Linux shared library). The cross build must not search the Linux
# tree, so each gets a package of its own here: an interface target whose
# include folder holds a link to that one header folder and nothing else,
# so that no other Linux header can reach a Windows program. toml++ is used
# in its header-only form.
set(TERVALIN_LINUX_INCLUDE_DIR /usr/include CACHE PATH
  "Folder of Debian's CLI11 and toml++ headers, used by the Windows laboratory")
set(_tervalin_lab_headers ${CMAKE_BINARY_DIR}/lab-headers)
foreach(pkg_dir CLI11:CLI tomlplusplus:toml++)
  string(REPLACE ":" ";" pkg_dir ${pkg_dir})
  list(GET pkg_dir 0 pkg)
  list(GET pkg_dir 1 dir)
  if(NOT EXISTS ${TERVALIN_LINUX_INCLUDE_DIR}/${dir})
    message(FATAL_ERROR "${TERVALIN_LINUX_INCLUDE_DIR}/${dir} not found: install Debian's "
      "${pkg} headers (scripts/install-deps)")
  endif()
  file(MAKE_DIRECTORY ${_tervalin_lab_headers}/${pkg}/include)
  file(CREATE_LINK ${TERVALIN_LINUX_INCLUDE_DIR}/${dir} ${_tervalin_lab_headers}/${pkg}/include/${dir}
    SYMBOLIC)
  file(WRITE ${_tervalin_lab_headers}/${pkg}/${pkg}Config.cmake
    "if(NOT TARGET ${pkg}::${pkg})\n"
    "  add_library(${pkg}::${pkg} INTERFACE IMPORTED)\n"
    "  set_target_properties(${pkg}::${pkg} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES\n"
    "    ${_tervalin_lab_headers}/${pkg}/include)\n"
    "endif()\n")
  set(${pkg}_DIR ${_tervalin_lab_headers}/${pkg} CACHE PATH "" FORCE)
endforeach()
