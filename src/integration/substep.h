#pragma once
// What the sub-stepping driver hands to a branch, and what it counts.
#include <cstdint>

#include "common/vec6.h"
#include "diagnostics/trace.h"
#include "material/parameters.h"
#include "material/state_vector.h"

namespace tervalin {

// Values of one sub-step (model sign, compression positive).
struct SubStep {
  Vec6 sig{};          // stress at the start of the sub-step
  Vec6 ad{};           // anisotropy vector, sqrt(2) form
  double ad_norm = 0;  // its size sqrt(3/2 * sum ad_k^2)
  double M_theta = 0;  // critical-state ratio at the Lode angle of sig
  double N_theta = 0;  // yield-surface ratio at the Lode angle of sig
  double e = 0;        // void ratio at the start of the step
  Vec6 dEps{};         // strain increment of the sub-step, engineering shear
};

// Counts of what the integration did; optional, for tests, tools and
// benchmarks. USER_MOD passes none.
struct IntegrationStats {
  std::int64_t substeps_on_surface = 0;  // counted by PlasticBranch
  std::int64_t substeps_inside = 0;      // counted by InsideBranch
  std::int64_t substeps_inside_plastic = 0;
  std::int64_t substeps_without_image_point = 0;  // safeguard taken
  std::int64_t march_trials = 0;                  // over all marches
  std::int64_t longest_march = 0;                 // trials of the longest single march
  std::int64_t search_evaluations = 0;            // search-function evaluations, all marches
  std::int64_t longest_walk = 0;  // most evaluations of the search function in one march
};

// The error-log line of a sub-step on the surface whose loading index is not
// a number: it is taken as 0, and the sub-step is elastic.
inline constexpr const char* kNanLoadingIndexLine = "loading index not a number: elastic sub-step";

// The branch for a sub-step on or outside the yield surface. It reads the
// sub-step, the elastic matrix D and the state st (anisotropy values,
// alpha_scalar, pm), always applies the hardening law, which writes the new
// alpha_x .. alpha_zx, alpha_scalar and pm into st, and returns the stress
// increment of the sub-step in dSig (model sign). The branch for a sub-step
// inside the surface, InsideBranch, is in bounding/inside_branch.h.
void PlasticBranch(const Parameters& prm, const SubStep& sub, const Mat6& D, StateVector& st,
                   Vec6& dSig, Trace& trace, IntegrationStats* stats) noexcept;

// What task 2 reads, as the host passes it (host sign, engineering shear
// strains): the start-of-step stress and pore pressure, the state
// variables, the strain increment, and the elastic matrix Dmat (column by
// column) and pore-fluid modulus Kw that tasks 3 and 6 returned.
struct StepInput {
  std::int32_t iUndrained = 0;
  const double* Sig0 = nullptr;  // 6
  double Pw0 = 0;
  const double* StVar0 = nullptr;   // nStateVars (at least 17 are read)
  const double* dStrain = nullptr;  // 6
  const double* Dmat = nullptr;     // 36
  double Kw = 0;
  std::int32_t nStateVars = 0;
};

// Where task 2 writes. The arrays may be the input arrays themselves.
struct StepOutput {
  double* SigEnd = nullptr;    // 6
  double* PwEnd = nullptr;     // 1
  double* StVarEnd = nullptr;  // 17
  std::int32_t* iPlastic = nullptr;
};

// Task 2 for one stress point: integrates Sig0 and StVar0 over dStrain with
// Dmat and Kw. Writes SigEnd, PwEnd, StVarEnd and iPlastic.
void IntegrateStep(const Parameters& prm, const StepInput& in, const StepOutput& out, Trace& trace,
                   IntegrationStats* stats = nullptr) noexcept;

// The number of sub-steps StepSize gives for the strain increment dStrain
// (host sign, six components).
std::int32_t number_of_substeps(double StepSize, const double* dStrain) noexcept;

}  // namespace tervalin
