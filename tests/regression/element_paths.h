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

struct ElementPath {
  std::string name;
  PropsVector props{};
  std::array<double, 6> Sig0{};
  std::int32_t iUndrained = 0;
  std::vector<Vec6> dStrain;  // one increment per step
};

// The soft-clay parameter set of the paths.
PropsVector soft_clay_props();

// Over-consolidated (OCR 2) and POP start in undrained triaxial compression,
// an oedometric load-unload-reload cycle, undrained simple shear cycles.
std::vector<ElementPath> element_paths();

// One row per step, after the step.
inline constexpr std::size_t kNumColumns = 8;
inline constexpr std::array<const char*, kNumColumns> kColumnNames = {
    "sig_xx", "sig_yy", "sig_zz", "sig_xy", "pw", "pm", "alpha_scalar", "e_current"};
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

// Per-column tolerance |actual - reference| <= abs + rel*|reference|.
struct Tolerance {
  double abs = 0, rel = 0;
};
using Tolerances = std::array<Tolerance, kNumColumns>;

// Every difference beyond the tolerances (and a differing row count), one
// text per finding; empty when the curves agree.
std::vector<std::string> compare_curves(const Curve& reference, const Curve& actual,
                                        const Tolerances& tol);

}  // namespace tervalin::regression
