#pragma once
// The step solver: chord iterations with the chord matrix while they
// contract fast, then Newton with finite-difference tangents of the
// residual, then, where that stalls at a kink, a second budget of chord
// iterations. Works on any Residual.
#include "lab/drive/residual.h"
#include "lab/recipe/programme.h"

namespace tervalin::lab {

struct SolveOutcome {
  Vector x;
  double residual = 0;  // max |r(x)|, infinite when not a number
  int evaluations = 0;
  int fd_tangents = 0;
  bool converged = false;
  int evaluation = 0;  // the number of the evaluation that gave x
};

SolveOutcome solve(Residual& problem, const SolverSettings& set);

}  // namespace tervalin::lab
