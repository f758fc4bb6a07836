#include "lab/drive/step_solver.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <stdexcept>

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

SolveOutcome solve_chord(Residual& prob, const SolverSettings& set) {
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

// The robust method. Small dense algebra on at most six unknowns, in
// fixed-capacity Eigen types (no allocation).
using Vec = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, 6, 1>;
using Mat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, 6, 6>;

class Robust {
 public:
  Robust(Residual& p, const SolverSettings& set, int budget)
      : p_(p), set_(set), n_(p.size()), budget_(budget), tol_(p.tolerance()) {
    if (n_ > 6) throw std::invalid_argument("the step solver takes at most six unknowns");
  }

  SolveOutcome run() {
    Vector x0 = n_ ? p_.first_guess() : Vector{};
    cur_ = eval(to_vec(x0));
    best_ = cur_;
    if (n_ == 0 || done()) return finish();
    Mat Jel(n_, n_);
    const Matrix chord = p_.chord_matrix();
    for (std::size_t a = 0; a < n_; ++a)
      for (std::size_t b = 0; b < n_; ++b) Jel(a, b) = chord[a * n_ + b];

    // Chord iterations while they contract fast: cheap where the step is
    // elastic or nearly so.
    Vec last_dx = Vec::Zero(n_);
    for (int k = 0; k < set_.max_iterations && !done(); ++k) {
      const Vec dx = solve_linear(Jel, -cur_.r);
      if (!dx.allFinite()) break;
      const Point next = eval(cur_.x + dx);
      if (!(next.norm < set_.slow_ratio * cur_.norm)) {
        if (next.merit < cur_.merit) accept(next);
        last_dx = dx;
        break;
      }
      accept(next);
      last_dx = dx;
    }
    if (done()) return finish();

    // Newton with one-sided difference tangents in the direction of the
    // correction, Broyden updates between tangents, and damped steps.
    Mat J = tangent(Jel, last_dx);
    bool fresh = true;
    double mu = -1;  // Levenberg–Marquardt damping; negative: not in use
    while (!done() && !spent()) {
      if (mu < 0) {
        const Vec dx = solve_linear(J, -cur_.r);
        if (dx.allFinite()) {
          const Point next = eval(cur_.x + dx);
          if (next.merit < cur_.merit) {
            broyden(J, next.x - cur_.x, next.r - cur_.r);
            accept(next);
            fresh = false;
            continue;
          }
          // A kink between here and there: the tangent of the side the
          // correction points into.
          if (!fresh) {
            J = tangent(J, dx);
            fresh = true;
            continue;
          }
        }
        mu = initial_damping(J);
      }
      // Levenberg–Marquardt: (JᵀJ + μ diag JᵀJ) dx = −Jᵀr, μ raised until
      // the step lowers the residual.
      const Mat JtJ = J.transpose() * J;
      Mat A = JtJ;
      for (std::size_t i = 0; i < n_; ++i) A(i, i) += mu * std::max(JtJ(i, i), 1e-300);
      const Vec dx = solve_linear(A, -(J.transpose() * cur_.r));
      ++damped_;
      if (!dx.allFinite() || dx.norm() <= 1e-15 * (cur_.x.norm() + p_.x_scale() + 1e-300)) {
        stalled_ = true;
        break;
      }
      const Point next = eval(cur_.x + dx);
      if (next.merit < cur_.merit) {
        broyden(J, next.x - cur_.x, next.r - cur_.r);
        accept(next);
        fresh = false;
        // Back to Newton once the damping is small again.
        mu = mu / 9.0 < 1e-6 ? -1 : mu / 9.0;
        continue;
      }
      mu *= 4.0;
      if (mu > 1e12) {
        if (!fresh) {
          // The model of the response may be stale: one fresh tangent, then
          // damping from the start.
          J = tangent(J, dx);
          fresh = true;
          mu = initial_damping(J);
          continue;
        }
        stalled_ = true;
        break;
      }
    }
    return finish();
  }

 private:
  struct Point {
    Vec x, r;
    double norm = 0;   // max |r|
    double merit = 0;  // |r|², the measure a step must lower
    int number = 0;
  };

  static Vec to_vec(const Vector& v) {
    Vec out(static_cast<Eigen::Index>(v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) out(static_cast<Eigen::Index>(i)) = v[i];
    return out;
  }

  Point eval(const Vec& x) {
    Point pt;
    pt.x = x;
    Vector xs(n_), r;
    for (std::size_t i = 0; i < n_; ++i) xs[i] = x(static_cast<Eigen::Index>(i));
    pt.number = p_.evaluate(xs, r);
    ++evaluations_;
    pt.r = to_vec(r);
    pt.norm = 0;
    for (double v : r) pt.norm = std::isnan(v) ? INFINITY : std::max(pt.norm, std::fabs(v));
    pt.merit = std::isfinite(pt.norm) ? pt.r.squaredNorm() : INFINITY;
    return pt;
  }

  void accept(const Point& p) {
    cur_ = p;
    if (p.norm < best_.norm) best_ = p;
  }
  bool done() const { return cur_.norm <= tol_; }
  bool spent() const { return evaluations_ >= budget_; }

  static Vec solve_linear(const Mat& A, const Vec& b) {
    if (!A.allFinite() || !b.allFinite()) return Vec::Constant(b.size(), NAN);
    Eigen::ColPivHouseholderQR<Mat> qr(A);
    if (qr.rank() < A.rows()) return Vec::Constant(b.size(), NAN);
    return qr.solve(b);
  }

  // One-sided differences of the residual at the current point, column b
  // perturbed toward the sign of dir_b (the side the correction goes to).
  // Keeps the columns of `fallback` where a perturbation gives no number.
  Mat tangent(const Mat& fallback, const Vec& dir) {
    double scale = p_.x_scale();
    for (Eigen::Index i = 0; i < cur_.x.size(); ++i) scale = std::max(scale, std::fabs(cur_.x(i)));
    const double h = set_.fd_step * std::max(scale, 1e-6);
    Mat J = fallback;
    for (std::size_t b = 0; b < n_ && !spent(); ++b) {
      const auto bi = static_cast<Eigen::Index>(b);
      const double hb = dir(bi) < 0.0 ? -h : h;
      Vec xp = cur_.x;
      xp(bi) += hb;
      const Point e = eval(xp);
      const Vec col = (e.r - cur_.r) / hb;
      if (col.allFinite()) J.col(bi) = col;
    }
    ++fd_;
    return J;
  }

  // Broyden's rank-one update with the step taken and the change of the
  // residual it gave.
  void broyden(Mat& J, const Vec& s, const Vec& y) {
    const double ss = s.squaredNorm();
    if (!(ss > 0.0) || !y.allFinite()) return;
    J += ((y - J * s) * s.transpose()) / ss;
    ++broyden_;
  }

  double initial_damping(const Mat& J) const {
    const Mat JtJ = J.transpose() * J;
    double d = 0;
    for (std::size_t i = 0; i < n_; ++i) d = std::max(d, JtJ(i, i));
    return d > 0 ? 1e-3 : 1.0;
  }

  SolveOutcome finish() const {
    SolveOutcome o;
    const Point& end = cur_.norm <= best_.norm ? cur_ : best_;
    o.x.assign(end.x.data(), end.x.data() + end.x.size());
    o.residual = end.norm;
    o.evaluation = end.number;
    o.converged = end.norm <= tol_;
    o.evaluations = evaluations_;
    o.fd_tangents = fd_;
    o.broyden_updates = broyden_;
    o.damped_steps = damped_;
    o.stalled = !o.converged && stalled_;
    o.budget_spent = !o.converged && !stalled_ && spent();
    return o;
  }

  Residual& p_;
  const SolverSettings& set_;
  std::size_t n_;
  int budget_;
  double tol_;
  Point cur_, best_;
  int evaluations_ = 0, fd_ = 0, broyden_ = 0, damped_ = 0;
  bool stalled_ = false;
};

}  // namespace

SolveOutcome solve(Residual& prob, const SolverSettings& set, int budget) {
  if (set.method == SolverSettings::Method::Chord) return solve_chord(prob, set);
  return Robust(prob, set, budget).run();
}

}  // namespace tervalin::lab
