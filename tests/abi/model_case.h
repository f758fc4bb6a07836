#pragma once
// Parameter sets and host calls shared by the tests that go through the
// built library.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "hostlib/host_library.h"

namespace tervalin::testing_support {

// The library under test, loaded once per test program.
inline const host::HostLibrary& library() {
  static const host::HostLibrary lib(TERVALIN_LIBRARY);
  return lib;
}

// The 0-based index into Props of the parameter the library's catalogue
// names `name` (GETPARAMNAME's text, with the host's markup: "@k#" is
// kappa): the tests place a parameter as a host does, by the catalogue, and
// keep no list of indices of their own. Throws when the catalogue has no
// such name.
inline std::size_t param(std::string_view name) {
  const host::HostLibrary& lib = library();
  std::int32_t model = 1, count = 0;
  lib.GETPARAMCOUNT(&model, &count);
  for (std::int32_t i = 1; i <= count; ++i) {
    std::array<char, TERVALIN_NAME_BUFFER_LENGTH> buffer{};
    lib.GETPARAMNAME(&model, &i, buffer.data());
    if (host::counted_text(buffer.data()) == name) return static_cast<std::size_t>(i - 1);
  }
  throw std::logic_error("the catalogue names no parameter " + std::string(name));
}

// A parameter the tests set, by its catalogue name; it converts to its index
// into Props when used.
struct Param {
  std::string_view name;
  operator std::size_t() const { return param(name); }
};
// The 0-based index into the state variables of the one the catalogue names
// `name` (GETSTATEVARNAME's text, with the host's markup: "@g#" is Gamma).
// Throws when the catalogue has no such name.
inline std::size_t state_var(std::string_view name) {
  const host::HostLibrary& lib = library();
  std::int32_t model = 1, count = 0;
  lib.GETSTATEVARCOUNT(&model, &count);
  for (std::int32_t i = 1; i <= count; ++i) {
    std::array<char, TERVALIN_NAME_BUFFER_LENGTH> buffer{};
    lib.GETSTATEVARNAME(&model, &i, buffer.data());
    if (host::plain_text(buffer.data(), buffer.size()) == name)
      return static_cast<std::size_t>(i - 1);
  }
  throw std::logic_error("the catalogue names no state variable " + std::string(name));
}

// A state variable the tests read or set, by its catalogue name.
struct StateVar {
  std::string_view name;
  operator std::size_t() const { return state_var(name); }
};

inline constexpr Param kappa{"@k#"}, lambda{"@l#"}, N_c{"N_c#"}, r_y{"r_y#"}, alpha_0{"@a#_0#"},
    OCR{"OCR"}, POP{"POP"}, StepSize{"StepSize"};

// A parameter set whose initial state works out by hand: r_y = 2 and
// N_c = 0.3 make the exponent of pm equal to ln 2 for a stress ratio of 0.3;
// alpha_0 = 0.75 gives the anisotropy (0.75, 1.5, 0.75).
inline std::array<double, 21> base_props() {
  return {0.01, 0.2, 0.1, 1.2,  0.9,  0.3, 2.0, 2.0, 2.0, 1.0, 1.0,
          1.0,  1.0, 1.0, 0.75, 0.25, 0.0, 0.8, 0.0, 0.0, 0.01};
}

// A host call with the given task and parameters; the rest of the host's
// arrays is filled with a value the library never writes, so that a test can
// see what it did write.
inline host::HostCall make_call(std::int32_t task, const std::array<double, 21>& props) {
  host::HostCall c;
  c.iTask = task;
  c.Props.fill(-7.25);
  for (std::size_t i = 0; i < props.size(); ++i) c.Props[i] = props[i];
  c.Sig0.fill(-7.25);
  c.StVar0.fill(-7.25);
  c.StVarEnd.fill(-7.25);
  c.SigEnd.fill(-7.25);
  c.Dmat.fill(-7.25);
  c.dStrain.fill(0.0);
  c.Kw = -7.25;
  c.PwEnd = -7.25;
  c.StVar0[16] = 0.0;  // not initialised
  return c;
}

inline void set_sig0(host::HostCall& c, const std::array<double, 6>& sig) {
  for (std::size_t i = 0; i < 6; ++i) c.Sig0[i] = sig[i];
}

}  // namespace tervalin::testing_support
