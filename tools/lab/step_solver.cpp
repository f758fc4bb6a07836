#include "lab/step_solver.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace tervalin::lab {

namespace {

// Solves the dense system A x = b in place by Gaussian elimination with
// partial pivoting; false when A is singular or not finite.
bool solve_dense(std::vector<double>& A, std::vector<double>& b, std::size_t n) {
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

struct Evaluation {
  PointState end;
  std::vector<double> r;  // residual per unknown
  double norm = 0;        // max |r|, infinite when not a number
};

class StepProblem {
 public:
  StepProblem(const LibraryModel& model, const Props& props, const PointState& start,
              const Stiffness& k, const StepRequest& req)
      : model_(model), props_(props), start_(start), k_(k), req_(req) {
    for (std::size_t i = 0; i < 6; ++i)
      if (req.control[i] == Control::Stress) unknown_.push_back(i);
  }

  const std::vector<std::size_t>& unknown() const { return unknown_; }

  Vec6 strain_of(const std::vector<double>& x) const {
    Vec6 d = req_.deps;
    for (std::size_t j = 0; j < unknown_.size(); ++j) d[unknown_[j]] = x[j];
    return d;
  }

  Evaluation evaluate(const std::vector<double>& x) const {
    Evaluation ev;
    ev.end = model_.integrate(props_, start_, k_, strain_of(x), req_.undrained);
    ev.r.resize(unknown_.size());
    for (std::size_t j = 0; j < unknown_.size(); ++j) {
      const std::size_t i = unknown_[j];
      ev.r[j] = controlled_stress(ev.end, i, req_.total) - req_.target[i];
      const double a = std::fabs(ev.r[j]);
      ev.norm = std::isnan(a) ? INFINITY : std::max(ev.norm, a);
    }
    return ev;
  }

  // The elastic matrix of task 3 on the unknown components, with the
  // pore-fluid stiffness on the normal ones when the targets are total.
  std::vector<double> elastic_jacobian() const {
    const std::size_t n = unknown_.size();
    std::vector<double> J(n * n);
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t b = 0; b < n; ++b) {
        const std::size_t i = unknown_[a], j = unknown_[b];
        double v = k_.D(i, j);
        if (req_.total && req_.undrained && i < 3 && j < 3) v += k_.Kw;
        J[a * n + b] = v;
      }
    return J;
  }

  // The residual predicted by the elastic matrix for x = 0, so the first
  // iterate is the elastic predictor and costs no task-2 call.
  std::vector<double> elastic_predictor() const {
    const std::size_t n = unknown_.size();
    std::vector<double> J = elastic_jacobian();
    std::vector<double> rhs(n);
    for (std::size_t a = 0; a < n; ++a) {
      const std::size_t i = unknown_[a];
      double known = 0.0;
      for (std::size_t j = 0; j < 6; ++j) {
        if (req_.control[j] != Control::Strain) continue;
        double v = k_.D(i, j);
        if (req_.total && req_.undrained && i < 3 && j < 3) v += k_.Kw;
        known += v * req_.deps[j];
      }
      rhs[a] = req_.target[i] - controlled_stress(start_, i, req_.total) - known;
    }
    if (!solve_dense(J, rhs, n)) return std::vector<double>(n, 0.0);
    return rhs;
  }

  // Central differences of the residual of task 2 from the same start.
  std::vector<double> fd_jacobian(const std::vector<double>& x, double h_rel) const {
    const std::size_t n = unknown_.size();
    double scale = 0.0;
    for (double d : req_.deps) scale = std::max(scale, std::fabs(d));
    for (double v : x) scale = std::max(scale, std::fabs(v));
    const double h = h_rel * std::max(scale, 1e-6);
    std::vector<double> J(n * n);
    for (std::size_t b = 0; b < n; ++b) {
      std::vector<double> xp = x, xm = x;
      xp[b] += h;
      xm[b] -= h;
      const Evaluation ep = evaluate(xp), em = evaluate(xm);
      for (std::size_t a = 0; a < n; ++a) J[a * n + b] = (ep.r[a] - em.r[a]) / (2.0 * h);
    }
    return J;
  }

  double stress_scale() const {
    double s = 1.0;
    for (double v : start_.sig) s = std::max(s, std::fabs(v));
    for (std::size_t i : unknown_) s = std::max(s, std::fabs(req_.target[i]));
    return s;
  }

 private:
  const LibraryModel& model_;
  const Props& props_;
  const PointState& start_;
  const Stiffness& k_;
  const StepRequest& req_;
  std::vector<std::size_t> unknown_;
};

}  // namespace

double controlled_stress(const PointState& s, std::size_t i, bool total) {
  return s.sig[i] + (total && i < 3 ? s.u : 0.0);
}

StepResult solve_step(const LibraryModel& model, const Props& props, const PointState& start,
                      const Stiffness& k, const StepRequest& req, const SolverSettings& set) {
  StepProblem prob(model, props, start, k, req);
  const std::size_t n = prob.unknown().size();
  StepResult res;
  res.tolerance = set.tolerance * prob.stress_scale();

  std::vector<double> x = n ? prob.elastic_predictor() : std::vector<double>{};
  Evaluation ev = prob.evaluate(x);
  res.iterations = 1;
  const std::vector<double> J_el = prob.elastic_jacobian();
  // One update x + lambda·dx with J, halved while the residual grows.
  auto update = [&](std::vector<double> J, int budget) {
    std::vector<double> dx(n);
    for (std::size_t a = 0; a < n; ++a) dx[a] = -ev.r[a];
    if (!solve_dense(J, dx, n)) return false;
    double lambda = 1.0;
    Evaluation next;
    std::vector<double> xn(n);
    for (int bt = 0; bt < 5; ++bt) {
      for (std::size_t a = 0; a < n; ++a) xn[a] = x[a] + lambda * dx[a];
      next = prob.evaluate(xn);
      ++res.iterations;
      if (next.norm < ev.norm || res.iterations >= budget) break;
      lambda *= 0.5;
    }
    x = xn;
    ev = std::move(next);
    return true;
  };
  // Chord iterations with the elastic matrix while they contract fast, then
  // Newton with the finite-difference tangent of task 2.
  bool use_fd = false;
  while (ev.norm > res.tolerance && res.iterations < set.max_iterations) {
    const double before = ev.norm;
    if (use_fd) {
      ++res.fd_tangents;
      if (!update(prob.fd_jacobian(x, set.fd_step), set.max_iterations)) break;
    } else {
      if (!update(J_el, set.max_iterations)) break;
      if (ev.norm > set.slow_ratio * before) use_fd = true;
    }
  }
  // Where the response has a kink (a stress point changing between loading
  // and unloading within the step) Newton can jump to and fro across it.
  // The chord iteration with the elastic matrix, which is stiffer than any
  // tangent of the model, still contracts there: it gets a second budget.
  if (ev.norm > res.tolerance && n > 0) {
    const int budget = res.iterations + 4 * set.max_iterations;
    while (ev.norm > res.tolerance && res.iterations < budget)
      if (!update(J_el, budget)) break;
  }
  res.end = ev.end;
  res.deps = prob.strain_of(x);
  res.residual = ev.norm;
  res.converged = ev.norm <= res.tolerance;
  res.substeps = substep_count(props[20], res.deps);
  return res;
}

namespace {

void advance_into(const LibraryModel& model, const Props& props, const PointState& start,
                  const StepRequest& req, const SolverSettings& set, int level,
                  std::vector<StepResult>& out) {
  const Stiffness k = model.stiffness(props, start, req.undrained);
  StepResult r = solve_step(model, props, start, k, req, set);
  r.cut_level = level;
  if (r.converged) {
    out.push_back(std::move(r));
    return;
  }
  if (level >= set.max_cuts) {
    std::ostringstream s;
    s << "step did not converge: residual " << r.residual << " above the tolerance "
      << r.tolerance << " after " << r.iterations << " task-2 evaluations";
    if (level > 0) s << " in a piece of 1/" << (1L << level) << " of the step";
    throw StepFailure(s.str(), std::move(r));
  }
  // Two halves: the first aims at the middle of the targets, the second at
  // the targets themselves.
  StepRequest half = req;
  for (std::size_t i = 0; i < 6; ++i) {
    half.deps[i] = 0.5 * req.deps[i];
    if (req.control[i] == Control::Stress)
      half.target[i] = 0.5 * (controlled_stress(start, i, req.total) + req.target[i]);
  }
  advance_into(model, props, start, half, set, level + 1, out);
  StepRequest second = req;
  for (std::size_t i = 0; i < 6; ++i) second.deps[i] = 0.5 * req.deps[i];
  const PointState mid = out.back().end;
  advance_into(model, props, mid, second, set, level + 1, out);
}

}  // namespace

std::vector<StepResult> advance(const LibraryModel& model, const Props& props,
                                const PointState& start, const StepRequest& req,
                                const SolverSettings& set) {
  std::vector<StepResult> out;
  advance_into(model, props, start, req, set, 0, out);
  return out;
}

}  // namespace tervalin::lab
