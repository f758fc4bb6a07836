#pragma once
// Element paths of one stress point, driven as a host drives the model:
// task 1 once; then per step task 3 at the start-of-step state for Dmat and
// Kw, and task 2 with them; stresses, pore pressure and state carried from
// step to step. Stresses and strains in host sign (tension positive).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/vec6.h"
#include "integration/substep.h"
#include "material/parameters.h"

namespace tervalin::regression {

// A 3x3 rotation, row by row: tensor T becomes R T R^T.
using Rotation = std::array<double, 9>;

struct ElementPath {
  std::string name;
  PropsVector props{};
  std::array<double, 6> Sig0{};
  std::int32_t iUndrained = 0;
  std::vector<Vec6> dStrain;  // one increment per step
  // When set, the sample is turned by this rotation after task 1: the
  // anisotropy tensor (state 1-6) and the centre (state 10-15) that task 1
  // built about the vertical axis are rotated, as a host would hand back the
  // state of a sample with tilted bedding. Sig0 and dStrain are given in the
  // turned axes already.
  bool tilted = false;
  Rotation rotation{};
};

// A tensor in the vector order xx, yy, zz, xy, yz, zx, turned by R; with
// engineering_shear the shear entries are engineering strains.
Vec6 rotated(const Rotation& R, const Vec6& v, bool engineering_shear);

// The rotation of the tilted paths: about an oblique axis, so that every
// shear component of a turned axisymmetric tensor is non-zero.
Rotation tilt();

// The soft-clay parameter set of the paths.
PropsVector soft_clay_props();

// Over-consolidated (OCR 2) and POP start in undrained triaxial compression,
// an oedometric load-unload-reload cycle, undrained simple shear cycles;
// OCR and POP starts whose initial stress carries shear; a sample with
// tilted bedding (every anisotropy component non-zero) loaded, unloaded and
// reloaded in drained triaxial compression.
std::vector<ElementPath> element_paths();

// One row per step, after the step: every output of task 2 that carries a
// result, SigEnd (host sign), PwEnd and all 17 state variables.
enum class Col : std::size_t {
  sig_xx,
  sig_yy,
  sig_zz,
  sig_xy,
  sig_yz,
  sig_zx,  // SigEnd
  pw,      // PwEnd
  alpha_x,
  alpha_y,
  alpha_z,
  alpha_xy,
  alpha_yz,
  alpha_zx,
  alpha_scalar,
  pm,
  e_current,
  SigC_x,
  SigC_y,
  SigC_z,
  SigC_xy,
  SigC_yz,
  SigC_zx,  // state 10-15, the centre
  Gamma,
  init,
  Count
};
inline constexpr std::size_t kNumColumns = static_cast<std::size_t>(Col::Count);
constexpr std::size_t col(Col c) noexcept { return static_cast<std::size_t>(c); }
inline constexpr std::array<const char*, kNumColumns> kColumnNames = {
    "sig_xx",  "sig_yy",  "sig_zz",   "sig_xy",   "sig_yz",   "sig_zx",       "pw",    "alpha_x",
    "alpha_y", "alpha_z", "alpha_xy", "alpha_yz", "alpha_zx", "alpha_scalar", "pm",    "e_current",
    "SigC_x",  "SigC_y",  "SigC_z",   "SigC_xy",  "SigC_yz",  "SigC_zx",      "Gamma", "init"};
using Row = std::array<double, kNumColumns>;
using Curve = std::vector<Row>;

// Through the built shared library, as a host.
Curve run_through_library(const std::string& library, const ElementPath& path);

// Through the core, with the counts of the integration.
Curve run_through_core(const ElementPath& path, IntegrationStats& stats);

// CSV with a header line of the column names; values in shortest round-trip
// form.
void write_csv(const std::string& file, const Curve& curve);
Curve read_csv(const std::string& file);  // empty when the file cannot be read

// Per-column tolerance |actual - reference| <= abs + rel*|reference|. A
// tolerance of zero means bit for bit: the two values have the same bits
// (so -0 differs from 0, and a NaN matches only the same NaN).
struct Tolerance {
  double abs = 0, rel = 0;
};
using Tolerances = std::array<Tolerance, kNumColumns>;

// Every difference beyond the tolerances (and a differing row count), one
// text per finding; empty when the curves agree.
std::vector<std::string> compare_curves(const Curve& reference, const Curve& actual,
                                        const Tolerances& tol);

}  // namespace tervalin::regression
