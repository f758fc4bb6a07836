#pragma once
// The derived quantities of each test of a run, read off its table by the
// functions of derived.h on the stages where they apply: su, the strain at
// the peak, E50 and φ′ of the shearing stage; Cc, Cs and σ′p of an
// oedometer test; λ and κ of an isotropic test; the K0 of a stage with zero
// lateral strain; G/Gmax, damping and the cycles to failure of a cyclic
// stage. Not a number where a quantity applies but the curve does not
// determine it; `applies` says which groups apply.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "lab/foundation/programme.h"
#include "lab/results/derived.h"
#include "lab/results/table.h"
#include "lab/results/validity.h"

namespace tervalin::lab {

// The flag of a φ′ read at a critical state (the only flag that is not a
// warning).
inline constexpr const char* kAtCriticalState = "φ′ at critical state";

// The validity of one derived quantity: its name ("peak" for su and the
// strain at the peak, "E50", "phi_peak", "phi_end", "Cc", "lambda",
// "sigma_p", "cycles_to_failure") and its flag with the reason.
struct QuantityFlag {
  std::string quantity;
  Validity validity;
};

struct DerivedRow {
  std::string test, kind;
  bool undrained = false;
  // The test did not complete: its quantities are read off the rows up to
  // where it ended (set by the caller, which knows the result).
  bool failed = false;
  bool interrupted = false;  // abandoned at a Ctrl-C (failed too)
  // The accuracy check (set by the caller): the estimated discretisation
  // error in the table's stress unit, relative to the stress scale, and
  // "yes", "no" or why it was not checked; empty when the check is off.
  double accuracy_error = NAN, accuracy_relative = NAN;
  std::string converged;

  bool shear = false;     // a monotonic shearing stage (triaxial, simple shear)
  std::string direction;  // "compression" or "extension" (triaxial), "" otherwise
  double su_peak = NAN, su_end = NAN, su_ratio = NAN;    // su/σ′v0 at the peak
  double strain_at_peak = NAN;                           // fraction; of the peak of q (or τ)
  double E50 = NAN;                                      // E50 on q-ε_a, G50 on τ-γ
  double phi_peak = NAN, phi_end = NAN, eta_peak = NAN;  // degrees; q/p′

  bool oedometer = false;
  double Cc = NAN, Cs = NAN, sigma_p = NAN;
  bool isotropic = false;
  double lambda = NAN, kappa = NAN;  // −Δe/Δln p′ of the first loading and unloading branch

  bool k0 = false;  // a stage with zero lateral strain
  int k0_stage = 0;
  double K0 = NAN, K0_incremental = NAN;

  bool cyclic = false;
  double Gmax = NAN;  // of the first step of the cyclic stage
  std::optional<int> cycles_to_da5, cycles_to_ru09;
  // The first cycle whose double amplitude reaches 5 %, or whose strain
  // runs away to one side by as much (a cycle that never turned back).
  CyclicFailure failure;
  std::vector<CycleResponse> cycles;

  // The flags of the quantities that have criteria, in the order of the
  // table's columns; a quantity without an entry is valid.
  std::vector<QuantityFlag> flags;
  // The flag of a quantity, "valid" when it has none.
  const Validity& flag_of(const std::string& quantity) const;
};

// The stage's rows from the last row before it (its start state) to its
// last row: [first, last]; nullopt when the table has no row of that stage.
struct RowSpan {
  std::size_t first, last;
};
std::optional<RowSpan> stage_rows(const Table& t, int stage);

// The model's critical-state ratios, when known: φ′ is "at critical state"
// only where q/p′ ends near them.
struct CriticalStateRatios {
  double M_c = 0, M_e = 0;
};
DerivedRow derive_test(const TestPlan& plan, const Table& table, const CriticalStateRatios& M = {});

}  // namespace tervalin::lab
