#pragma once
// The parameter guide as a table: per parameter its recipe key, a one-line
// meaning, the typical range from soft to stiff clays and the laboratory test
// that fixes it: for `list`, and for checking a recipe's values against the
// ranges (a warning, never an error: the ranges are experience, not limits
// of the model). The long form with the reasoning is
// docs/parameters.md; the two say the same.
#include <array>
#include <limits>
#include <string>
#include <string_view>

#include "lab/foundation/parameters.h"

namespace tervalin::lab {

struct ParameterGuideRow {
  Param id;
  std::string_view key;      // the recipe key under [parameters]
  bool is_stress;            // in the recipe's stress unit (the range is in kPa)
  std::string_view meaning;  // one line
  double typical_low;        // NaN where no range applies
  double typical_high;
  bool zero_is_default;       // 0 means "not used" or the library's default: never warned
  std::string_view fixed_by;  // the test that fixes it, and how, in one line
};

inline constexpr double kNoRange = std::numeric_limits<double>::quiet_NaN();

inline constexpr std::array<ParameterGuideRow, kNumParams> kParameterGuide{{
    {Param::kappa, "kappa", false, "slope of the swelling line in e–ln p′; sets the bulk modulus",
     0.005, 0.06, false,
     "unloading branch of an isotropic or oedometer test: −Δe/Δln p′ (≈ Cs/2.3)"},
    {Param::nu, "nu", false, "Poisson's ratio of the elastic stiffness (G from K)", 0.1, 0.35,
     false, "small-strain G (bender elements) against K from kappa, or the K0 of unloading"},
    {Param::lambda, "lambda", false, "slope of the normal compression line in e–ln p′", 0.04, 0.45,
     false, "virgin loading of an isotropic or oedometer test: −Δe/Δln p′ (≈ Cc/2.3)"},
    {Param::M_c, "M_c", false, "critical-state stress ratio q/p′ in triaxial compression", 0.8, 1.5,
     false, "q/p′ at large strain in CIU/CID compression: M_c = 6 sin φ′/(3 − sin φ′)"},
    {Param::M_e, "M_e", false, "critical-state stress ratio |q|/p′ in triaxial extension", 0.6,
     1.05, false, "|q|/p′ at large strain in extension: M_e = 6 sin φ′/(3 + sin φ′)"},
    {Param::N_c, "N_c", false, "stress ratio of the yield surface in compression (its height)", 0.6,
     1.4, false, "peak q of CIU compression on a normally consolidated sample; K0 stress ratio"},
    {Param::n_y, "n_y", false, "shape exponent of the yield surface (1: bullet, 2: rounded)", 1, 3,
     false, "shape of the undrained stress path of a normally consolidated sample"},
    {Param::r_y, "r_y", false, "spacing ratio: pm over p′ where the surface reaches ratio N", 1.5,
     3, false, "p′ at the peak of q in CIU against the consolidation stress"},
    {Param::n_p, "n_p", false, "shape exponent of the plastic potential (dilatancy)", 1.5, 3, false,
     "ratio of plastic volumetric to shear strain in drained tests (CID, K0 loading)"},
    {Param::m_p, "m_p", false, "second exponent of the plastic potential (2 with n_p = 2: MCC)",
     1.1, 2.5, false, "with n_p: dilatancy in drained tests, K0 of normally consolidated loading"},
    {Param::mu, "mu", false, "rate of the change of anisotropy with plastic strain", 1, 50, false,
     "post-peak softening of CIU compression after K0 consolidation; K0 loading"},
    {Param::psi_r, "psi_r", false, "target term of the anisotropy under shearing", 0, 1, false,
     "end q of CIU compression (anisotropy left at large strain); CIU extension"},
    {Param::a_r, "a_r", false, "weight of volumetric against shear strain in the anisotropy law",
     0.5, 3, false, "K0 loading against CIU shearing: how far the anisotropy follows each"},
    {Param::b_r, "b_r", false, "exponent of that weight in the distance to the critical state", 0.5,
     3, false, "as a_r: the stress ratio at which shearing takes over"},
    {Param::alpha_0, "alpha_0", false, "initial anisotropy of the yield surface (0: about −0.001)",
     0, 0.6, true, "CIU compression against extension from the K0 state; the K0 stress ratio"},
    {Param::h_l, "h_l", false, "plastic stiffness inside the yield surface (bounding surface)",
     0.001, 1, false, "unload–reload loops, overconsolidated shearing, pore pressure per cycle"},
    {Param::phi_1, "phi_1", false, "exponent of the distance to the surface (0: 2·√h_l)", 0.1, 2,
     true, "shape of the stiffness decay in cyclic tests (G/Gmax and damping against strain)"},
    {Param::e_0, "e_0", false, "void ratio of the sample at the initial state", 0.4, 2.5, false,
     "the sample itself: e₀ = w·Gs for a saturated clay, at the start of the test"},
    {Param::OCR, "OCR", false, "scales the normal initial stresses to find pm (0: not used)", 1, 10,
     true, "σ′p of an oedometer test over σ′v0, or the stress history of the site"},
    {Param::POP, "POP", true, "taken off the compressive initial stresses to find pm (0: not used)",
     0, 0, true, "none: leave at 0 and give OCR (a POP lowers pm in this library)"},
    {Param::StepSize, "StepSize", false, "sub-steps per step (> 0) or sub-step size in ‰ (< 0)",
     kNoRange, kNoRange, true, "tervalin-lab converge: the coarsest setting whose results hold"},
}};

consteval bool guide_follows_param_order() {
  for (std::size_t i = 0; i < kParameterGuide.size(); ++i) {
    if (static_cast<std::size_t>(kParameterGuide[i].id) != i) return false;
    const ParameterGuideRow& r = kParameterGuide[i];
    // A range, where there is one, is ordered (NaN compares false both ways).
    if (r.typical_low == r.typical_low && !(r.typical_low <= r.typical_high)) return false;
  }
  return true;
}
static_assert(guide_follows_param_order(), "the guide's rows follow the Props order");

// The typical range as text: "0.005 to 0.06", a single value where both
// ends are one ("0" for POP), with " kPa" for a stress; empty where no
// range applies.
std::string typical_range(const ParameterGuideRow& row);

// The row of a recipe key, or nullptr for a key that is not a parameter.
const ParameterGuideRow* find_parameter_guide(std::string_view key);

// A one-line warning when `value` lies outside the typical range of `key`,
// or an empty string (inside the range, no range, a key that is not a
// parameter, or 0 where 0 is the default). Stress-valued parameters are
// compared in kPa: `stress_unit` is the recipe's unit ("kPa", "Pa" or "MPa";
// for another unit they are not compared).
std::string range_warning(std::string_view key, double value, std::string_view stress_unit = "kPa");

}  // namespace tervalin::lab
