#pragma once
// Finds an export of the library under test by name, for the exports the
// host stand-in does not resolve (the lower-case aliases).
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "abi/model_case.h"

namespace tervalin::testing_support {

// The address of the export `name`, or nullptr. The library is the one
// library() loaded; opening it again by its path returns the same module.
inline void* find_export(const char* name) {
  library();
#if defined(_WIN32)
  HMODULE h = LoadLibraryA(TERVALIN_LIBRARY);
  return h ? reinterpret_cast<void*>(GetProcAddress(h, name)) : nullptr;
#else
  void* h = dlopen(TERVALIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  return h ? dlsym(h, name) : nullptr;
#endif
}

template <class Fn>
Fn find_export_as(const char* name) {
  return reinterpret_cast<Fn>(find_export(name));
}

}  // namespace tervalin::testing_support
