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

// The 0-based index of the catalogue entry whose text is `name`: `count`
// and `text` are a count export and its name export, `decode` reads a name
// buffer. Throws when the catalogue has no such name.
template <class Count, class Text, class Decode>
std::size_t catalogue_index(Count count, Text text, Decode decode, std::string_view name,
                            const char* what) {
  std::int32_t model = 1, n = 0;
  count(&model, &n);
  for (std::int32_t i = 1; i <= n; ++i) {
    std::array<char, TERVALIN_NAME_BUFFER_LENGTH> buffer{};
    text(&model, &i, buffer.data());
    if (decode(buffer.data()) == name) return static_cast<std::size_t>(i - 1);
  }
  throw std::logic_error(std::string("the catalogue names no ") + what + " " + std::string(name));
}

// The 0-based index into Props of the parameter the library's catalogue
// names `name` (GETPARAMNAME's text, with the host's markup: "@k#" is
// kappa): the tests place a parameter as a host does, by the catalogue, and
// keep no list of indices of their own.
inline std::size_t param(std::string_view name) {
  return catalogue_index(
      library().GETPARAMCOUNT, library().GETPARAMNAME,
      [](const char* b) { return host::counted_text(b); }, name, "parameter");
}

// The 0-based index into the state variables of the one the catalogue names
// `name` (GETSTATEVARNAME's text, with the host's markup: "@g#" is Gamma).
inline std::size_t state_var(std::string_view name) {
  return catalogue_index(
      library().GETSTATEVARCOUNT, library().GETSTATEVARNAME,
      [](const char* b) { return host::plain_text(b, TERVALIN_NAME_BUFFER_LENGTH); }, name,
      "state variable");
}

// A parameter or state variable the tests use, by its catalogue name; it
// converts to its index when used.
struct Param {
  std::string_view name;
  operator std::size_t() const { return param(name); }
};
struct StateVar {
  std::string_view name;
  operator std::size_t() const { return state_var(name); }
};

inline constexpr Param kappa{"@k#"}, lambda{"@l#"}, N_c{"N_c#"}, n_y{"n_y#"}, r_y{"r_y#"},
    alpha_0{"@a#_0#"}, OCR{"OCR"}, POP{"POP"}, StepSize{"StepSize"};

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
