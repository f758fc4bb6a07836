#pragma once
// Parameter sets and host calls shared by the tests that go through the
// built library.
#include <array>
#include <cstdint>

#include "hostlib/host_library.h"

namespace tervalin::testing_support {

// The library under test, loaded once per test program.
inline const host::HostLibrary& library() {
  static const host::HostLibrary lib(TERVALIN_LIBRARY);
  return lib;
}

// Indices into Props, 0-based.
enum P : std::size_t {
  kappa,
  nu,
  lambda,
  M_c,
  M_e,
  N_c,
  n_y,
  r_y,
  n_p,
  m_p,
  mu,
  psi_r,
  a_r,
  b_r,
  alpha_0,
  h_l,
  phi_1,
  e_0,
  OCR,
  POP,
  StepSize
};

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
