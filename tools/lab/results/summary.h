#pragma once
// What the summary table says of a test: its end state and the solver's
// worst step, from the rows in memory.
#include <cmath>
#include <string>

#include "lab/drive/stage_runner.h"
#include "lab/foundation/programme.h"
#include "lab/results/table.h"

namespace tervalin::lab {

struct TestSummary {
  std::string name, kind, status;
  bool failed = false;
  long steps = 0, calls = 0;
  double p = NAN, q = NAN, du = NAN;  // at the end; q signed
  // The largest q of the test's own stages (of its shearing stage for a
  // triaxial or simple-shear kind, from its start), and of the history and
  // consolidation before them (not a number without one).
  double qmax = NAN, qmax_history = NAN;
  // Of the worst step, the failing one included.
  int max_iterations = 0, max_cuts = 0;
  // Fallbacks of the solver over the test.
  long fd_tangents = 0, broyden_updates = 0, damped_steps = 0;
  std::string misfit;  // the measured curves' RMSE, or why they could not be used
  // The accuracy check's line (empty when it is off), and whether it found
  // the test's estimated error above its tolerance.
  std::string accuracy;
  bool not_converged = false;
};

TestSummary summarise(const TestPlan& plan, const TestResult& res, const StressUnit& unit);

}  // namespace tervalin::lab
