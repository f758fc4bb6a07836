#pragma once
// The convergence report's differences: the end of a test run at several
// StepSize values against the completed run with the most library
// sub-steps.
#include <cmath>
#include <string>
#include <vector>

#include "lab/drive/stage_runner.h"
#include "lab/results/table.h"

namespace tervalin::lab {

struct RunEnd {
  double step_size = 0;
  long substeps = 0;  // measured over the accepted steps
  bool failed = false;
  bool interrupted = false;  // abandoned at a Ctrl-C, or not run after one
  std::string status;
  PointState state;
  double du = 0;
};

RunEnd run_end(double step_size, const TestResult& res);

struct EndDifference {
  double sigma_max = NAN;  // max |Δσ| over the six components
  double sigma_rel = NAN;  // over |p'| of the reference
  double e = NAN;          // |Δe|
  double du = NAN;
  double state_rel = NAN;  // largest relative difference of a state variable
};

// The reference of a set of runs: the completed run with the most
// sub-steps; nullptr when none completed.
const RunEnd* reference_run(const std::vector<RunEnd>& runs);

// Differences of `run` against `ref`; not a number where either failed.
// `e_index` is the void ratio's state variable (-1 when there is none).
EndDifference end_difference(const RunEnd& run, const RunEnd* ref, int e_index,
                             const StressUnit& unit);

}  // namespace tervalin::lab
