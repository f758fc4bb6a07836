#pragma once
// The model's strength against the stress targets of a test: a drained
// stress-controlled stage whose end stress lies at a stress ratio above the
// critical-state ratio on its side (M_c in triaxial compression, M_e in
// extension) asks for a state the model does not carry, so no strain
// increment reaches it; it is refused before anything runs. Geotechnical
// sign: compression positive.
#include <cstddef>
#include <optional>
#include <string>

#include "lab/foundation/programme.h"

namespace tervalin::lab {

struct StrengthExcess {
  double eta = 0;    // |q|/p′ of the stress
  double limit = 0;  // the ratio it exceeds
  bool extension = false;
  bool triaxial = true;  // an axisymmetric stress (else: against the larger of M_c and M_e)
};

// The stress's ratio against the model's strength: M_c when σyy is the
// largest of an axisymmetric stress (σxx = σzz, no shear), M_e when it is
// the smallest, the larger of the two for any other stress (whose Lode
// angle lies between). Nothing when the stress is within it, or p′ ≤ 0.
std::optional<StrengthExcess> beyond_strength(const Vec6& sig, double M_c, double M_e);

// "q/p′ 1.71 on the compression side, above M_c = 1.2".
std::string strength_text(const StrengthExcess& e);

// The K0 whose stress ratio q/p′ = 3(1 − K0)/(1 + 2·K0) equals M_c (the
// smallest K0 the model carries in compression) and M_e (the largest, in
// extension).
double lowest_k0(double M_c);
double highest_k0(double M_e);

struct StageBeyondStrength {
  std::size_t stage = 0;  // 0-based, within the plan
  StrengthExcess excess;
};
// The first drained stage whose normal stresses are all stress-controlled
// and whose end stress lies beyond the strength, following the planned end
// stresses from the test's initial state; the search ends at the first
// stage that leaves a normal stress to the strains (its end stress is not
// known before it runs). Constant-ratio stages are checked by their ratio.
std::optional<StageBeyondStrength> first_stage_beyond_strength(const TestPlan& plan, double M_c,
                                                               double M_e);

}  // namespace tervalin::lab
