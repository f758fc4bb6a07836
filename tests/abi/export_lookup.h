#pragma once
// Finds an export of the library under test by name, for the exports the
// host stand-in does not resolve (the lower-case aliases).
#include <string>

#include "abi/model_case.h"
#include "hostlib/host_library.h"

namespace tervalin::testing_support {

// The address of the export `name`, or nullptr. The library is the one
// library() loaded; opening it again by its path returns the same module.
inline void* find_export(const char* name) {
  library();
  std::string error;
  void* h = host::open_library(TERVALIN_LIBRARY, error);
  return h ? host::find_symbol(h, name) : nullptr;
}

template <class Fn>
Fn find_export_as(const char* name) {
  return reinterpret_cast<Fn>(find_export(name));
}

}  // namespace tervalin::testing_support
