#include "lab/drive/step_solver.h"

#include <algorithm>
#include <cmath>

namespace tervalin::lab {

bool solve_dense(Matrix& A, Vector& b, std::size_t n) {
  for (std::size_t col = 0; col < n; ++col) {
    std::size_t piv = col;
    for (std::size_t r = col + 1; r < n; ++r)
      if (std::fabs(A[r * n + col]) > std::fabs(A[piv * n + col])) piv = r;
    const double pv = A[piv * n + col];
    if (!(std::fabs(pv) > 0.0) || !std::isfinite(pv)) return false;
    if (piv != col) {
      for (std::size_t c = 0; c < n; ++c) std::swap(A[piv * n + c], A[col * n + c]);
      std::swap(b[piv], b[col]);
    }
    for (std::size_t r = col + 1; r < n; ++r) {
      const double f = A[r * n + col] / A[col * n + col];
      for (std::size_t c = col; c < n; ++c) A[r * n + c] -= f * A[col * n + c];
      b[r] -= f * b[col];
    }
  }
  for (std::size_t i = n; i-- > 0;) {
    double s = b[i];
    for (std::size_t c = i + 1; c < n; ++c) s -= A[i * n + c] * b[c];
    b[i] = s / A[i * n + i];
    if (!std::isfinite(b[i])) return false;
  }
  return true;
}

namespace {

struct Evaluation {
  Vector r;
  double norm = 0;  // max |r|, infinite when not a number
  int number = 0;
};

Evaluation evaluate(Residual& p, const Vector& x) {
  Evaluation ev;
  ev.number = p.evaluate(x, ev.r);
  for (double v : ev.r) {
    const double a = std::fabs(v);
    ev.norm = std::isnan(a) ? INFINITY : std::max(ev.norm, a);
  }
  return ev;
}

// Central differences of the residual at x.
Matrix fd_jacobian(Residual& p, const Vector& x, double h_rel) {
  const std::size_t n = p.size();
  double scale = p.x_scale();
  for (double v : x) scale = std::max(scale, std::fabs(v));
  const double h = h_rel * std::max(scale, 1e-6);
  Matrix J(n * n);
  for (std::size_t b = 0; b < n; ++b) {
    Vector xp = x, xm = x;
    xp[b] += h;
    xm[b] -= h;
    const Evaluation ep = evaluate(p, xp), em = evaluate(p, xm);
    for (std::size_t a = 0; a < n; ++a) J[a * n + b] = (ep.r[a] - em.r[a]) / (2.0 * h);
  }
  return J;
}

}  // namespace

SolveOutcome solve(Residual& prob, const SolverSettings& set) {
  const std::size_t n = prob.size();
  SolveOutcome res;
  const double tolerance = prob.tolerance();

  Vector x = n ? prob.first_guess() : Vector{};
  Evaluation ev = evaluate(prob, x);
  res.evaluations = 1;
  const Matrix J_el = prob.chord_matrix();
  // One update x + lambda·dx with J, halved while the residual grows. The
  // finite-difference evaluations of a tangent count toward the evaluations
  // only through the tangent count, as they always have in the tables.
  auto update = [&](Matrix J, int budget) {
    Vector dx(n);
    for (std::size_t a = 0; a < n; ++a) dx[a] = -ev.r[a];
    if (!solve_dense(J, dx, n)) return false;
    double lambda = 1.0;
    Evaluation next;
    Vector xn(n);
    for (int bt = 0; bt < 5; ++bt) {
      for (std::size_t a = 0; a < n; ++a) xn[a] = x[a] + lambda * dx[a];
      next = evaluate(prob, xn);
      ++res.evaluations;
      if (next.norm < ev.norm || res.evaluations >= budget) break;
      lambda *= 0.5;
    }
    x = xn;
    ev = std::move(next);
    return true;
  };
  // Chord iterations with the chord matrix while they contract fast, then
  // Newton with the finite-difference tangent.
  bool use_fd = false;
  while (ev.norm > tolerance && res.evaluations < set.max_iterations) {
    const double before = ev.norm;
    if (use_fd) {
      ++res.fd_tangents;
      if (!update(fd_jacobian(prob, x, set.fd_step), set.max_iterations)) break;
    } else {
      if (!update(J_el, set.max_iterations)) break;
      if (ev.norm > set.slow_ratio * before) use_fd = true;
    }
  }
  // Where the response has a kink (a stress point changing between loading
  // and unloading within the step) Newton can jump to and fro across it.
  // The chord iteration with the elastic matrix, stiffer than most tangents
  // of the model, still contracts there: it gets a second budget.
  if (ev.norm > tolerance && n > 0) {
    const int budget = res.evaluations + 4 * set.max_iterations;
    while (ev.norm > tolerance && res.evaluations < budget)
      if (!update(J_el, budget)) break;
  }
  res.x = x;
  res.residual = ev.norm;
  res.converged = ev.norm <= tolerance;
  res.evaluation = ev.number;
  return res;
}

}  // namespace tervalin::lab
