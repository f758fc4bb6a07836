#pragma once
// A stand-in for the finite-element host: loads the model library from its
// file, as the host does, and calls its exports with host-sized arrays.
//
// The host's arrays are larger than the library reads (its initial-stress
// array holds 20 reals and its strain-increment array 12); HostCall keeps
// them that size so that callers can check that nothing beyond what the
// library may write was changed.
#include <array>
#include <cstdint>
#include <string>

#include "tervalin/host_interface.h"

namespace tervalin::host {

// Pointers to the exports, of the types the host interface declares them
// with.
using UserModFn = tervalin_user_mod*;
using CountFn = tervalin_model_count*;
using ModelCountFn = tervalin_model_item_count*;
using ModelNameFn = tervalin_model_name*;
using IndexedNameFn = tervalin_model_item_text*;

// The library's eight exports, resolved by name.
class HostLibrary {
 public:
  // Loads the library; throws std::runtime_error naming the file and the
  // missing export when it cannot.
  explicit HostLibrary(const std::string& path);
  ~HostLibrary();
  HostLibrary(const HostLibrary&) = delete;
  HostLibrary& operator=(const HostLibrary&) = delete;

  UserModFn USER_MOD = nullptr;
  CountFn GETMODELCOUNT = nullptr;
  ModelNameFn GETMODELNAME = nullptr;
  ModelCountFn GETPARAMCOUNT = nullptr;
  IndexedNameFn GETPARAMNAME = nullptr;
  IndexedNameFn GETPARAMUNIT = nullptr;
  ModelCountFn GETSTATEVARCOUNT = nullptr;
  IndexedNameFn GETSTATEVARNAME = nullptr;

  const std::string& path() const noexcept { return path_; }

 private:
  void* handle_ = nullptr;
  std::string path_;
};

// The 31 arguments of one USER_MOD call, in host-sized arrays. Fill the
// inputs, call(), read the outputs.
struct HostCall {
  std::int32_t iTask = 0, iMod = 1, iUndrained = 0, iArg4 = 0, iArg5 = 0;
  std::int32_t iPos1 = 1, iPos2 = 1;
  double rArg8 = 0, rArg9 = 0, rArg10 = 0, rArg11 = 0, rArg12 = 0;
  std::array<double, 50> Props{};
  std::array<double, 20> Sig0{};
  double Pw0 = 0;
  std::array<double, 50> StVar0{};
  std::array<double, 12> dStrain{};
  std::array<double, 36> Dmat{};
  double Kw = 0;
  std::array<double, 20> SigEnd{};
  double PwEnd = 0;
  std::array<double, 50> StVarEnd{};
  std::int32_t iPlastic = 0, nStateVars = 17;
  std::int32_t iAttr1 = 0, iAttr2 = 0, iAttr3 = 0, iAttr4 = 0;
  std::array<std::int32_t, 64> iPathCodes{};
  std::int32_t nPathCodes = 0, iErrorFlag = 0;

  void call(const HostLibrary& lib);
};

// The text of a counted catalogue buffer (length byte, then the text).
std::string counted_text(const char* buffer);
// The text of a plain catalogue buffer with its trailing blanks removed.
std::string plain_text(const char* buffer, std::size_t length);

// The operating system's loading of a dynamic library and lookup of one of
// its exports by name (dlopen and dlsym, LoadLibrary and GetProcAddress):
// the library's handle, or nullptr with the system's reason in `error`; the
// export's address, or nullptr.
void* open_library(const std::string& path, std::string& error);
void* find_symbol(void* handle, const char* name);

// The path of the library built beside the running program, or empty.
std::string default_library_path();

}  // namespace tervalin::host
