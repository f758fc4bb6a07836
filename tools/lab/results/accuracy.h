#pragma once
// The accuracy check of a run: each test run again with more library
// sub-steps, and the discretisation error of the run estimated from the
// two (Richardson's extrapolation for a first-order scheme).
//
// The library's explicit sub-stepping is first order in the sub-step size,
// so with n and r·n sub-steps per step a value x has the error
// x_n − x_∞ ≈ (x_n − x_rn)·r/(r − 1). The laboratory takes r = 4: the
// estimate is then 4/3 of the difference of the two runs.
#include <cmath>
#include <string>

#include "lab/drive/stage_runner.h"
#include "lab/results/table.h"

namespace tervalin::lab {

// The factor of sub-steps (or of the sub-step size's inverse) of the check.
inline constexpr double kAccuracyRefinement = 4.0;

// The StepSize of the check run: `ratio` times the sub-steps per step of a
// positive StepSize, the sub-step size divided by `ratio` for a negative
// one; a StepSize below 1 (one sub-step) becomes `ratio`.
double finer_step_size(double step_size, double ratio = kAccuracyRefinement);

struct AccuracyEstimate {
  bool checked = false;          // both runs completed and were compared
  std::string not_checked;       // why not, when not checked
  double step_size = NAN;        // of the run
  double check_step_size = NAN;  // of the check run
  // The estimated error of the run, kPa: the largest over the compared rows
  // of a stage of the six effective stresses, p′ and the excess pore
  // pressure, in the stage where it is largest against the stage's scale.
  double error = NAN;
  // That stage's stress scale, kPa: the largest magnitude of an effective
  // stress component over its rows and its start (at least 1 kPa), so that
  // a shearing stage after a history at twice its stress is measured
  // against its own stresses.
  double scale = NAN;
  double tolerance = kDefaultAccuracyTolerance;  // relative to the scale
  std::string where;  // the quantity and row of the largest error ("p' at step 200")
  bool converged() const { return checked && error <= tolerance * scale; }
  double relative() const { return error / scale; }
};

// Compares the run with its check run. Rows are paired stage by stage, row
// for row where the stage has as many rows in both (the same steps, no
// different halvings), else only at the stage's last row (a stop condition
// or a cyclic reversal lands where it lands in each run). A run that did
// not complete is not checked; a check run that did not complete where the
// run did is said so.
AccuracyEstimate estimate_accuracy(const TestResult& run, const TestResult& check, double step_size,
                                   double check_step_size,
                                   double tolerance = kDefaultAccuracyTolerance,
                                   double ratio = kAccuracyRefinement);

// One line for the summary: "error 0.41 kPa (0.4 % of 100 kPa, StepSize 4
// against 16)", or why it was not checked. Stresses in the given unit.
std::string accuracy_text(const AccuracyEstimate& a, const StressUnit& unit);

// The advice of a test that is not converged.
std::string accuracy_advice(const AccuracyEstimate& a);

}  // namespace tervalin::lab
