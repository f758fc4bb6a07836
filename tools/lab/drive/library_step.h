#pragma once
// One calculation step of a laboratory test under mixed control: each of
// the six components is either strain-controlled (its increment is given)
// or stress-controlled (its end-of-step stress is given, and its strain
// increment is the unknown). The unknowns are found by the step solver on
// the stress residual of task 2, every evaluation being one task-2 call
// from the same start-of-step state with the Dmat and Kw that task 3 gave
// there, as the host would integrate the step.
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "lab/drive/library_model.h"
#include "lab/drive/solver_counts.h"
#include "lab/foundation/programme.h"

namespace tervalin::lab {

// The end-of-step target of a controlled combination of stresses.
struct CombinationTarget {
  Vec6 coeff{};
  double target = 0;
};

struct StepRequest {
  Controls control{};
  Vec6 deps{};    // strain increments of the strain-controlled components
  Vec6 target{};  // end-of-step stresses of the stress-controlled components
  // Targets are total stresses: the pore pressure adds to the normal
  // components (the host's undrained route with Kw).
  bool total = false;
  bool undrained = false;  // iUndrained = 1 in tasks 2 and 3
  // When not empty, as many as there are stress-controlled components: the
  // residual is coeff · stress − target per combination (the strains of the
  // stress-controlled components stay the unknowns), and `target` is unused.
  std::vector<CombinationTarget> combinations;
};

// A step and the solver's counts of it.
struct StepResult : SolverCounts {
  PointState end;
  Vec6 deps{};           // the strain increment of the step, unknowns solved
  double tolerance = 0;  // the bound the residual had to meet, in stress units
  bool converged = false;
  bool stalled = false;  // no increment inside the trust region lowered the residual
};

// A step that did not converge even after the allowed cuts.
class StepFailure : public std::runtime_error {
 public:
  StepFailure(const std::string& what, StepResult last)
      : std::runtime_error(what), last_(std::move(last)) {}
  const StepResult& last() const { return last_; }

 private:
  StepResult last_;
};

// The words that open the reason of a step no strain increment reaches
// (the model's response excludes the target's direction there).
inline constexpr const char* kCannotFollow = "the model cannot follow this path here";

// The stress a stress-controlled component is held at: effective, or total
// on the normal components when `total`.
double controlled_stress(const PointState& s, std::size_t i, bool total);
// coeff · the controlled stresses of s.
double combination_value(const Vec6& coeff, const PointState& s, bool total);
// The request aiming a fraction f of the way from `from` to its targets:
// strain increments times f, each stress and combination target f of the
// way from its value at `from`.
StepRequest scaled_request(const PointState& from, const StepRequest& req, double f);

// Solves one step from `start` with the stiffness `k` of task 3 there. Does
// not throw on non-convergence: the result says so, with its residual.
StepResult solve_step(const LibraryModel& model, const Props& props, const PointState& start,
                      const Stiffness& k, const StepRequest& req, const SolverSettings& set);

// Solves a step, halving it (up to set.max_cuts times) where it does not
// converge; returns the accepted pieces in order. Throws StepFailure, with
// the best residual and the step's evaluations and deepest cut, when a
// piece of the smallest size still fails, when the step takes more than
// set.max_evaluations task-2 evaluations, or when the clock passes
// `deadline` (seconds of std::chrono::steady_clock; infinite for none).
std::vector<StepResult> advance(const LibraryModel& model, const Props& props,
                                const PointState& start, const StepRequest& req,
                                const SolverSettings& set, double deadline = INFINITY);

// Seconds on the steady clock, the time base of deadlines.
double clock_seconds();

}  // namespace tervalin::lab
