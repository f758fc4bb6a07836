/*
 * Loads a model library through the system's loader and calls it with a host's arguments. The
 * HostLibrary constructor takes the handle from open_library and fills each export pointer through
 * resolve, so a constructed object has them all set. HostCall::call needs such an object and
 * passes its own fields by address, so the library writes its results straight into them.
 */
#include "hostlib/host_library.h"

#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace tervalin::host {

namespace {

// Fn is deduced from the member that receives the address, so the cast follows that member's
// declared type.
template <class Fn>
void resolve(void* handle, const std::string& path, const char* name, Fn& fn) {
  void* sym = find_symbol(handle, name);
  if (!sym) throw std::runtime_error("library " + path + " has no export " + name);
  fn = reinterpret_cast<Fn>(sym);
}

}  // namespace

void* open_library(const std::string& path, std::string& error) {
#if defined(_WIN32)
  HMODULE h = LoadLibraryA(path.c_str());
  if (!h) error = "LoadLibrary failed with code " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(h);
#else
  // RTLD_NOW makes an unresolved symbol fail here instead of during a later call.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* e = dlerror();
    error = e ? e : "dlopen failed";
  }
  return h;
#endif
}

void* find_symbol(void* handle, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
#else
  return dlsym(handle, name);
#endif
}

HostLibrary::HostLibrary(const std::string& path) : path_(path) {
  std::string error;
  handle_ = open_library(path, error);
  if (!handle_) throw std::runtime_error("cannot load library " + path + ": " + error);
  // A constructor that throws runs no destructor, so the handle must be released here.
  try {
    resolve(handle_, path, "USER_MOD", USER_MOD);
    resolve(handle_, path, "GETMODELCOUNT", GETMODELCOUNT);
    resolve(handle_, path, "GETMODELNAME", GETMODELNAME);
    resolve(handle_, path, "GETPARAMCOUNT", GETPARAMCOUNT);
    resolve(handle_, path, "GETPARAMNAME", GETPARAMNAME);
    resolve(handle_, path, "GETPARAMUNIT", GETPARAMUNIT);
    resolve(handle_, path, "GETSTATEVARCOUNT", GETSTATEVARCOUNT);
    resolve(handle_, path, "GETSTATEVARNAME", GETSTATEVARNAME);
  } catch (...) {
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
    throw;
  }
}

HostLibrary::~HostLibrary() {
  // The library stays loaded for the life of the process, as the host keeps
  // it: its log state is process-wide and a test may reload it by path.
}

void HostCall::call(const HostLibrary& lib) {
  lib.USER_MOD(&iTask, &iMod, &iUndrained, &iArg4, &iArg5, &iPos1, &iPos2, &rArg8, &rArg9, &rArg10,
               &rArg11, &rArg12, Props.data(), Sig0.data(), &Pw0, StVar0.data(), dStrain.data(),
               Dmat.data(), &Kw, SigEnd.data(), &PwEnd, StVarEnd.data(), &iPlastic, &nStateVars,
               &iAttr1, &iAttr2, &iAttr3, &iAttr4, iPathCodes.data(), &nPathCodes, &iErrorFlag);
}

std::string counted_text(const char* buffer) {
  // Plain char may be signed: without the cast a length byte of 200 would become -56, then a huge
  // size.
  const auto n = static_cast<unsigned char>(buffer[0]);
  return std::string(buffer + 1, n);
}

std::string plain_text(const char* buffer, std::size_t length) {
  std::string s(buffer, length);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string default_library_path() {
#if defined(_WIN32)
  char exe[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
  // A return equal to the buffer size means the path was cut short.
  if (n == 0 || n == MAX_PATH) return {};
  std::string dir(exe, n);
  dir = dir.substr(0, dir.find_last_of("\\/") + 1);
  return dir + "tervalin.dll";
#else
  char exe[PATH_MAX];
  // readlink adds no terminating null, so the string below is built from n.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  std::string dir(exe, static_cast<std::size_t>(n));
  // The + 1 keeps the separator: /opt/lab/tool gives /opt/lab/.
  dir = dir.substr(0, dir.find_last_of('/') + 1);
  return dir + "libtervalin.so";
#endif
}

}  // namespace tervalin::host
