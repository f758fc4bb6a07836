#pragma once
// The step solver on any Residual. Two methods (SolverSettings::Method):
// the first chord-and-Newton solver, and the robust one for
// piecewise-smooth, direction-dependent responses, the default.
#include "lab/drive/residual.h"
#include "lab/foundation/programme.h"

namespace tervalin::lab {

struct SolveOutcome {
  Vector x;
  double residual = 0;  // max |r(x)|, infinite when not a number
  int evaluations = 0;  // of the residual, difference tangents included
  int fd_tangents = 0;
  int broyden_updates = 0;
  int damped_steps = 0;  // Levenberg–Marquardt steps tried
  bool converged = false;
  // No strain increment inside the trust region lowers the residual: the
  // response cannot reach the target from here (at this step size).
  bool stalled = false;
  bool budget_spent = false;  // stopped at the evaluation budget
  int evaluation = 0;         // the number of the evaluation that gave x
};

// `budget` bounds the evaluations of this solve (the robust method; the
// chord method has its own fixed budgets).
SolveOutcome solve(Residual& problem, const SolverSettings& set, int budget);

}  // namespace tervalin::lab
