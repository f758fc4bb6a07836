#pragma once
// Whether a derived quantity means what its name says, for the curve it was
// read from: each check is a pure function of the stage's columns and
// returns a flag ("valid", or what the value is instead) and the reason,
// with the numbers that decided it. The laboratory prints the value either
// way, with its flag next to it. Criteria and their tolerances are in
// docs/derived.md.
#include <cstddef>
#include <string>

#include "lab/results/derived.h"

namespace tervalin::lab {

struct Validity {
  std::string flag = "valid";  // "valid", or what the value is instead
  std::string reason;          // empty for a plain valid value
  bool valid() const { return flag == "valid"; }
};

// The stated tolerances.
struct ValidityTolerances {
  // Critical state: over the last `cs_window` of the stage's driving strain
  // q and p′ change by at most `cs_tolerance` of p′ at the end.
  double cs_window = 0.2;
  double cs_tolerance = 0.01;
  // ... and, where the model's critical-state ratio is known, q/p′ at the
  // end lies within this fraction of it (a state that has levelled off far
  // below it is still on its way, however slowly).
  double cs_ratio_tolerance = 0.05;
  // E50: the change of the stress from the start to the peak is at least
  // this fraction of the peak's magnitude.
  double e50_min_fraction = 0.1;
  // λ and Cc: on the normal compression line when the yield surface's size
  // pm follows the stress over the chord (Δln pm ≥ this fraction of
  // Δln σ′) and the chord starts at or above the largest stress of the
  // rows before its branch.
  double ncl_pm_follow = 0.8;
  // Extension: p′ falling below this fraction of its start is a collapse.
  double collapse_fraction = 0.1;
};

// φ′ read at the end of a shearing stage: "φ′ at critical state" when q and
// p′ are steady over the last part of the stage, else "mobilised φ′" with
// the changes that missed the tolerance.
// M: the model's critical-state ratio on the stage's side (M_c or M_e), 0
// when not known.
Validity critical_state_validity(Samples strain, Samples q, Samples p, double M = 0,
                                 const ValidityTolerances& tol = {});

// A peak at the stage's first row (the stress only falls) or last row (it
// still rises at the end): "no peak within the test".
Validity peak_validity(std::size_t peak_index, std::size_t rows);

// E50 needs a stress change to the peak of at least a stated fraction of
// the peak: else "Δq too small".
Validity e50_validity(Samples stress, ShearDirection dir, const ValidityTolerances& tol = {});

// λ or Cc read over the chord from `chord_low` to the branch's top:
// "not on the NCL" when pm (may be empty: not checked) does not follow the
// stress over the chord, or when the chord starts below the largest stress
// of the rows before its branch (a reloading that has not yet passed its
// previous maximum). stress: σ′v or p′ of the whole curve; the branch's
// rows [first, last].
Validity ncl_validity(Samples stress, Samples pm, std::size_t first, std::size_t last,
                      double chord_low, const ValidityTolerances& tol = {});

// An extension stage whose q_signed never becomes negative ("extension side
// not reached") or whose p′ falls below a fraction of its start ("p′
// collapsed"): the model's undrained extension from K0 states.
Validity extension_validity(Samples q, Samples p, const ValidityTolerances& tol = {});

// The cycle in which a cyclic stage fails: the first cycle whose double
// amplitude reaches `threshold`, or whose strain runs away to one side by as
// much (a cycle that never turned back).
struct CyclicFailure {
  int cycle = 0;  // 0: not reached
  bool run_away = false;
  double strain_range = 0;  // of that cycle
};
CyclicFailure cycles_to_failure(const std::vector<CycleResponse>& cycles, double threshold = 0.05);

}  // namespace tervalin::lab
