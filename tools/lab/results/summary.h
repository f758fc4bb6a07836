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
  double p = NAN, q = NAN, qmax = NAN, du = NAN;  // at the end; q signed
  // Of the worst step, the failing one included.
  int max_iterations = 0, max_cuts = 0;
  // Fallbacks of the solver over the test.
  long fd_tangents = 0, broyden_updates = 0, damped_steps = 0;
  std::string misfit;  // the measured curves' RMSE, or why they could not be used
};

TestSummary summarise(const TestPlan& plan, const TestResult& res, const StressUnit& unit);

}  // namespace tervalin::lab
