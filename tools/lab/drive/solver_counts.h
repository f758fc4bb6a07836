#pragma once
// The step solver's account of one step, as a step result and every row of
// a test's table carry it (the columns iterations, fd_tangents,
// broyden_updates, damped_steps, residual, cuts and substeps).

namespace tervalin::lab {

struct SolverCounts {
  int iterations = 0;       // task-2 evaluations of the residual, tangents included
  int fd_tangents = 0;      // difference tangents formed
  int broyden_updates = 0;  // rank-one updates of the tangent
  int damped_steps = 0;     // Levenberg–Marquardt steps tried
  int cut_level = 0;        // 0 for a whole step, n for a piece of 1/2^n of it
  double residual = 0;      // max |stress − target| over the stress-controlled components
  long substeps = -1;       // library sub-steps of the accepted task-2 call, measured
};

// Calls f on each count of c in one fixed order: the one list of the
// fields for what reads or writes them all (the batch's encoding).
template <class Counts, class F>
void for_each_count(Counts& c, F&& f) {
  f(c.iterations);
  f(c.fd_tangents);
  f(c.broyden_updates);
  f(c.damped_steps);
  f(c.cut_level);
  f(c.residual);
  f(c.substeps);
}

}  // namespace tervalin::lab
