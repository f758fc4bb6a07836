# The laboratory's header-only dependencies for the Windows cross build.
#
# Debian's CLI11, toml++ and Eigen are headers with Linux CMake packages
# (toml++'s links a Linux shared library). The cross build must not search
# the Linux tree, so each gets a package of its own here: an interface
# target whose include folder holds a link to that one header folder and
# nothing else, so that no other Linux header can reach a Windows program.
# toml++ is used in its header-only form.
set(TERVALIN_LINUX_INCLUDE_DIR /usr/include CACHE PATH
  "Folder of Debian's CLI11, toml++ and Eigen headers, used by the Windows laboratory")
set(_tervalin_lab_headers ${CMAKE_BINARY_DIR}/lab-headers)

# tervalin_header_package(PACKAGE TARGET FOLDER): the package PACKAGE with
# the target TARGET, whose include folder shows
# ${TERVALIN_LINUX_INCLUDE_DIR}/FOLDER under FOLDER's last name.
function(tervalin_header_package pkg target folder)
  set(source ${TERVALIN_LINUX_INCLUDE_DIR}/${folder})
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "${source} not found: install Debian's ${pkg} headers "
      "(scripts/install-deps)")
  endif()
  get_filename_component(name ${folder} NAME)
  set(dir ${_tervalin_lab_headers}/${pkg})
  file(MAKE_DIRECTORY ${dir}/include)
  file(CREATE_LINK ${source} ${dir}/include/${name} SYMBOLIC)
  file(WRITE ${dir}/${pkg}Config.cmake
    "if(NOT TARGET ${target})\n"
    "  add_library(${target} INTERFACE IMPORTED)\n"
    "  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES\n"
    "    ${dir}/include)\n"
    "endif()\n")
  set(${pkg}_DIR ${dir} CACHE PATH "" FORCE)
endfunction()

tervalin_header_package(CLI11 CLI11::CLI11 CLI)
tervalin_header_package(tomlplusplus tomlplusplus::tomlplusplus toml++)
tervalin_header_package(Eigen3 Eigen3::Eigen eigen3/Eigen)
