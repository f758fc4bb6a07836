#include "bounding/image_point_fast.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "bounding/image_point_ranges.h"
#include "common/constants.h"

// Why a trial may be skipped.
//
// Write the search function at a point y of the line with its two terms,
// F = P - T, P = A^(n/2) = R^n with R = sqrt(A) = kA*|r| (kA = sqrt(1.5/den),
// den = N^2 - a^2), and T = p^n * c * ln(pm/p) with c = B/ln(r_y). On the
// line, r and p are affine in t. With n >= 1, den > 0, B > 0, ln(r_y) > 0 and
// 0 < p < pm:
// - R is a norm of an affine function of t, so it is convex;
// - G = T^(1/n) = p*(c*ln(pm/p))^(1/n) is concave in p (G'' has the sign of
//   -(ln(pm/p) + 1 - 1/n)), hence in t;
// - for E >= 0, k(G) = (G^n - E)^(1/n) is increasing and concave in G where
//   G^n > E, so (T - E)^(1/n) is concave in t there;
// - so phi_E = R - (T - E)^(1/n) is convex on the interval of t where
//   0 < p < pm and T > E, and phi_E < 0 exactly where F < -E.
// Two points a and b of the line with F < -E lie in that interval (F < -E
// needs T > E + P >= E and 0 < p < pm), hence so does every point between
// them, and phi_E < 0 there: F < -E at every trial between them.
//
// E bounds the difference between the computed value at a trial point and
// the exact value at the point of the exact line that it stands for, over
// the whole stretch between a and b (the trial points are rounded off the
// line by a few units in the last place). It is formed from magnitudes whose
// largest value on the stretch is taken at one of its ends (the distance
// from the origin of each component, |p|, R; T from the range of p), with
// bounds over the whole surface (both_proven_negative). A computed value
// below -2E at both ends then proves the exact values below -E there, and
// every computed value between them negative. Next to the surface at large
// stresses E is larger than the values themselves; the third proof below
// holds there.
//
// A second proof needs no bound: every component of a trial point is a
// monotone function of the trial index (t = i*h, then a product and a sum,
// each rounded monotonically), so two trials of a level that are the same
// point in every bit enclose trials that are that point too, with its value.
// Late in a march the step is far below the spacing of the doubles, and long
// runs of trials round to the same point.
//
// The first proof needs n_y >= 1, N^2 > a^2, B > 0, ln(r_y) > 0 and pm > 0;
// the fast march checks them once and does without it otherwise.
//
// A third proof bounds the computed values themselves over a stretch of
// trials, with no condition on the parameters (block_negative): every
// operation of the search function is evaluated on ranges, at their ends.
// Each component of a trial point is a monotone function of the trial
// index (above), and every correctly rounded operation (+, -, *, /) is a
// monotone function of each argument on the ranges where the exact one is,
// so its computed results over a range lie between its computed results at
// the range's ends, with no widening. pow and log are not correctly
// rounded: their results at the ends are widened by a relative 16 units
// (the exact functions are monotone and the library's error is a unit or
// two), except where the range is one value, whose result is exactly the
// one the trial gets. The relative deviator and the mean stress are also
// bounded as affine functions of the trial's position with their rounding
// (which keeps them tight where the point moves along the anisotropy axis),
// and each is taken in the intersection of both ranges. A stretch whose
// range of values lies below zero has every trial negative. Where the
// search function is within its own rounding of zero over millions of
// trials (next to a surface whose band is narrower than a unit in the last
// place of the trials' mean stress, where the logarithmic term takes a few
// values only), this proof settles the stretch where the others cannot.
//
// Work. The search counts its work in evaluations of the search function
// (a proof that uses powers and logarithms counts like one or two
// evaluations) and, with a work cap, ends with WorkCapReached when it has
// spent it.

namespace tervalin {
namespace {

// Twice the unit roundoff: every rounding and every library function (pow,
// log: within one unit in the last place on the platforms we build for) is
// counted with it, which leaves room for a less exact library.
constexpr double kUnit = DBL_EPSILON;
// Factor on the whole error bound, for whatever the term-by-term count has
// missed. It widens only the stretch next to the surface where trials are
// evaluated one by one.
constexpr double kSafety = 16.0;
// Evaluated trials kept per refinement level; a level that needs more runs
// the march itself. The search needs a few dozen at most.
constexpr int kMaxPoints = 64;
constexpr double kE = 2.718281828459045;
constexpr double kSlack = 1.0 + 1.0 / 64.0;

// Per-search constants of the error bound.
struct ErrorBound {
  double n = 0;     // n_y
  double Cm = 0;    // upper bound of c*pm^n
  double Tmax = 0;  // upper bound of T on 0 < p < pm: c*pm^n/(e*n)
  double Pmax = 0;  // upper bound of P where F < 0: Tmax
  double Rmax = 0;  // upper bound of R where F < 0
  double kA = 0;    // upper bound of sqrt(1.5/den)
  double Rfac = 0;  // upper bound of n*R^(n-1) near Rmax
  double c = 0;     // B/ln(r_y)
  double pm = 0;
  double kA0 = 0;  // sqrt(1.5/den) as computed
  bool valid = false;
};

bool positive_finite(double x) noexcept { return x > 0.0 && std::isfinite(x); }

ErrorBound make_error_bound(const ImagePointProblem& pr) noexcept {
  ErrorBound b;
  const double n = pr.n_y;
  const double den = pr.N * pr.N - pr.a * pr.a;
  const double ln_ry = std::log(pr.r_y);
  if (!(n >= 1.0) || !std::isfinite(n) || !positive_finite(den) || !positive_finite(ln_ry) ||
      !positive_finite(pr.B) || !positive_finite(pr.pm))
    return b;
  b.n = n;
  b.c = pr.B / ln_ry;
  b.pm = pr.pm;
  b.kA0 = std::sqrt(1.5 / den);
  b.Cm = pr.B / ln_ry * std::pow(pr.pm, n) * kSlack;
  b.Tmax = b.Cm / (kE * n) * kSlack;
  b.Pmax = b.Tmax;
  b.Rmax = std::pow(b.Pmax, 1.0 / n) * kSlack;
  b.kA = std::sqrt(1.5 / den) * kSlack;
  b.Rfac = n * std::pow(b.Rmax * (17.0 / 16.0), n - 1.0) * kSlack;
  b.valid = positive_finite(b.c) && positive_finite(b.kA0) && positive_finite(b.Cm) &&
            positive_finite(b.Tmax) && positive_finite(b.Rmax) && positive_finite(b.kA) &&
            positive_finite(b.Rfac);
  return b;
}

// Work of the operations of a search, in FastMarchCost::work.
constexpr std::int64_t kEvaluationWork = kWorkUnit;  // one search-function evaluation

// One evaluated trial.
// Left uninitialised where it is declared (the search keeps arrays of them
// per level), every member is written by Level::evaluate.
struct Point {
  Vec6 X;            // the trial point
  std::int64_t idx;  // trial index
  double F;          // the march's value
  double pos;        // sign * xx component: the position along the movement
  double p;          // computed mean stress
  double M3;         // (m_xx + m_yy + m_zz)/3, m_k = |S_k| + |t*u_k|
  double W;          // sum of 1.5*m_k + (M3 + |p|)*(1 + |ad_k|)
};

// True when a and b prove every trial between them negative (see above).
bool both_proven_negative(const ErrorBound& b, const Point& x, const Point& y) noexcept {
  const double u = kUnit;
  const double M3 = std::max(x.M3, y.M3) * 1.01;
  const double W = std::max(x.W, y.W) * 1.01;
  // Mean stress: off-line rounding of the trial point, the sum, the division.
  const double eps_p = 8.0 * u * M3;
  const double p_min = std::min(x.p, y.p) - eps_p;
  if (!(p_min > 0.0)) return false;
  const double rho = eps_p / p_min;
  if (!(rho * 16.0 * b.n <= 1.0)) return false;
  // R: the relative deviator's components, each off by at most 8u times its
  // share of W.
  const double eps_R = b.kA * 8.0 * u * W;
  if (!(eps_R * 16.0 <= b.Rmax)) return false;
  // P = R^n: the perturbation of R, then the roundings of A and pow.
  const double eps_P = b.Rfac * eps_R + (4.5 * b.n + 4.0) * u * b.Pmax * 1.1;
  // T: the perturbation of p (|dT/dp|*eps_p <= rho*c*p^n*(n*ln(pm/p) + 1) with
  // n*T <= c*pm^n/e), then the roundings of p^2, pow, the products, the
  // quotient and the logarithm (an absolute error of about u in ln).
  const double eps_T = 1.6 * rho * b.Cm + (0.5 * b.n + 12.0) * u * b.Tmax * 1.1 + 1.2 * u * b.Cm;
  const double E = kSafety * (eps_P + eps_T + 1.1 * u * (b.Pmax + b.Tmax));
  return x.F < -2.0 * E && y.F < -2.0 * E;
}

// Components that compare equal (a zero equals a negative zero).
bool equal_values(const Vec6& x, const Vec6& y) noexcept {
  for (std::size_t k = 0; k < 6; ++k)
    if (!(x[k] == y[k])) return false;
  return true;
}

// The same point in every bit.
bool same_point(const Vec6& x, const Vec6& y) noexcept {
  for (std::size_t k = 0; k < 6; ++k)
    if (!(x[k] == y[k]) || std::signbit(x[k]) != std::signbit(y[k])) return false;
  return true;
}

// The trials of one refinement level: restart point S, direction u, step h,
// indices after i0.
class Level {
 public:
  Level(const ImagePointProblem& pr, double sign, const Vec6& S, const Vec6& u, double h,
        FastMarchCost& cost) noexcept
      : pr_(pr), sign_(sign), S_(S), u_(u), h_(h), cost_(cost) {}

  // The march's trial j, exactly as the march forms it.
  Vec6 trial(std::int64_t j) const noexcept {
    const double t = static_cast<double>(j) * h_;
    Vec6 X;
    for (std::size_t k = 0; k < 6; ++k) X[k] = S_[k] + sign_ * t * u_[k];
    return X;
  }

  // Trial j with its value; `known` (may be null) is an evaluated trial of
  // this level whose value is reused when its point is the same in every bit.
  Point evaluate(std::int64_t j, const Point* known) noexcept {
    const double t = static_cast<double>(j) * h_;
    Point P;
    Vec6& X = P.X;
    double m[6];
    for (std::size_t k = 0; k < 6; ++k) {
      const double step = sign_ * t * u_[k];
      X[k] = S_[k] + step;
      m[k] = std::abs(S_[k]) + std::abs(step);
    }
    P.idx = j;
    if (known != nullptr && same_point(known->X, X)) {
      P.F = known->F;
    } else {
      P.F = SearchFunction(X, pr_.ad, pr_.a, pr_.N, pr_.pm, pr_.n_y, pr_.r_y, pr_.B);
      ++cost_.evaluations;
      cost_.work += kEvaluationWork;
    }
    P.pos = sign_ * X[0];
    P.p = search_mean_stress(X);
    P.M3 = (m[0] + m[1] + m[2]) / 3.0;
    double W = 0.0;
    for (std::size_t k = 0; k < 6; ++k)
      W += 1.5 * m[k] + (P.M3 + std::abs(P.p)) * (1.0 + std::abs(pr_.ad[k]));
    P.W = W;
    return P;
  }

  // Position of the restart point along the movement, and the step.
  double origin() const noexcept { return sign_ * S_[0]; }
  double step() const noexcept { return h_; }
  FastMarchCost& cost() noexcept { return cost_; }

  // True when every trial j1..j2 (j1 <= j2) of the level is proven to have
  // a negative value (the range of its computed values lies below zero).
  bool block_negative(std::int64_t j1, std::int64_t j2) noexcept {
    cost_.work += kBlockProofWork;
    ++cost_.block_proofs;
    ValueRange F;
    return search_function_range(pr_, S_, u_, h_, sign_, j1, j2, F) && F.hi < 0.0;
  }

 private:
  const ImagePointProblem& pr_;
  double sign_;
  Vec6 S_;
  Vec6 u_;
  double h_;
  FastMarchCost& cost_;
};

// The best bracket of the crossing seen so far along the line, for a guess of
// the index; the search is exact whatever the guess.
struct Bracket {
  bool have_in = false, have_out = false;
  double in_pos = 0, in_F = 0;    // farthest negative value
  double out_pos = 0, out_F = 0;  // nearest finite value that is not negative

  void add(const Point& P) noexcept {
    if (P.F < 0.0) {
      if (!have_in || P.pos > in_pos) {
        have_in = true;
        in_pos = P.pos;
        in_F = P.F;
      }
    } else if (std::isfinite(P.F)) {
      if (!have_out || P.pos < out_pos) {
        have_out = true;
        out_pos = P.pos;
        out_F = P.F;
      }
    }
  }

  // The first index of the level whose trial lies at or beyond the
  // interpolated crossing; false when there is no usable bracket.
  bool guess(const Level& level, std::int64_t& g) const noexcept {
    if (!have_in || !have_out || !(in_pos < out_pos)) return false;
    const double x = in_pos + (out_pos - in_pos) * (-in_F / (out_F - in_F));
    const double k = std::ceil((x - level.origin()) / level.step());
    if (!(k >= 1.0) || !(k < 9.0e15)) return false;
    g = static_cast<std::int64_t>(k);
    return true;
  }
};

// The first proven trial of a level and the last few.
struct ProvenTrials {
  static constexpr int kRecent = 4;
  Point first;
  Point ring[kRecent];
  std::int64_t count = 0;

  void push(const Point& P) noexcept {
    if (count == 0) first = P;
    ring[count % kRecent] = P;
    ++count;
  }
  int recent() const noexcept { return static_cast<int>(std::min<std::int64_t>(count, kRecent)); }
  // The k-th most recent one, k < recent().
  const Point& back(int k) const noexcept { return ring[(count - 1 - k) % kRecent]; }
};

enum class SearchOutcome { Crossing, PastLimit, TooManyPoints, WorkCap };

// The first trial index j > i0 (and <= limit) whose value is not negative,
// every trial between i0 and j being negative; PastLimit when every trial up
// to the limit is negative.
//
// work_cap (in FastMarchCost::work, negative for none) ends the search with
// WorkCap once the march's work has passed it.
SearchOutcome first_not_negative(Level& level, const ErrorBound& bound, Bracket& bracket,
                                 std::int64_t i0, std::int64_t limit, std::int64_t work_cap,
                                 std::int64_t& j, Point& at_j) noexcept {
  FastMarchCost& cost = level.cost();
  // Every trial in (i0, lo] is negative; hi is the first evaluated trial that
  // is not (limit + 1 while there is none).
  std::int64_t lo = i0;
  std::int64_t hi = limit + 1;
  bool hi_evaluated = false;
  // Evaluated trials up to lo (negative), and evaluated negative trials
  // beyond lo whose gap to lo is not yet proven, in increasing index order.
  // Of the proven trials only the first and the most recent ones are kept:
  // they are the partners of the proofs.
  ProvenTrials proven;
  Point pending[kMaxPoints];
  int n_pending = 0;
  std::int64_t gallop = 1;
  bool skip_guess = false;

  auto is_pending = [&](std::int64_t q) {
    for (int k = 0; k < n_pending; ++k)
      if (pending[k].idx == q) return true;
    return false;
  };
  // A pending trial proven negative with its gap to lo: the same point as
  // the trial at lo, or a pair with a proven trial (the nearest ones are the
  // likeliest partners; the bound of the stretch itself costs more and is
  // tried last).
  // The proofs by a pair of evaluated trials need the conditions of the
  // error bound; the one over the stretch's own values (block_negative)
  // needs none, and is tried last.
  auto cheap = [&](const Point& x, const Point& y) {
    cost.work += kCheapProofWork;
    return bound.valid && both_proven_negative(bound, x, y);
  };
  // The trials strictly between the trial at lo and P. A range over a
  // stretch holds the range over every stretch inside it, so a stretch from
  // the same start that is no shorter than one that failed fails too, and
  // is not tried.
  std::int64_t failed_start = -1, failed_end = 0;
  auto stretch = [&](const Point& at_lo, const Point& P) {
    const std::int64_t a = at_lo.idx + 1, b = P.idx - 1;
    if (b < a) return true;
    if (a == failed_start && b >= failed_end) return false;
    if (level.block_negative(a, b)) return true;
    failed_start = a;
    failed_end = b;
    return false;
  };
  // The dearer proofs (powers and logarithms) are tried for the nearest
  // pending trial only: they fail more often over the longer gaps, which the
  // nearer trials close first.
  auto proven_by_newest = [&](const Point& P, bool nearest) {
    if (proven.count == 0) return false;
    const Point& at_lo = proven.back(0);
    return same_point(at_lo.X, P.X) || cheap(at_lo, P) || (nearest && stretch(at_lo, P));
  };
  // The range over the stretch is tried right after the cheap proof with
  // the trial at lo: at large stresses, next to the surface, it is the one
  // that holds, and the others seldom do.
  auto proven_by_any = [&](const Point& P) {
    if (proven.count == 0) return false;
    const Point& at_lo = proven.back(0);
    if (same_point(at_lo.X, P.X)) return true;
    if (cheap(at_lo, P) || stretch(at_lo, P)) return true;
    for (int k = 1; k < proven.recent(); ++k)
      if (cheap(proven.back(k), P)) return true;
    return cheap(proven.first, P);
  };

  while (hi != lo + 1) {
    if (work_cap >= 0 && cost.work > work_cap) return SearchOutcome::WorkCap;
    std::int64_t q = -1;
    bool from_guess = false;
    std::int64_t g = 0;
    if (lo == i0) {
      q = i0 + 1;
    } else {
      if (!skip_guess && bracket.guess(level, g)) {
        if (g - 1 > lo && g - 1 < hi && !is_pending(g - 1))
          q = g - 1;
        else if (g > lo && g < hi && !is_pending(g))
          q = g;
        from_guess = q > 0;
      }
      skip_guess = false;
      if (q < 0) {
        if (n_pending > 0) {
          q = lo + (pending[0].idx - lo) / 2;
        } else if (!hi_evaluated) {
          q = (gallop > limit - lo) ? limit : lo + gallop;
          gallop = gallop * 2;
        } else {
          q = lo + (hi - lo) / 2;
        }
      }
    }

    const Point P = level.evaluate(q, proven.count > 0 ? &proven.back(0) : nullptr);
    bracket.add(P);
    if (!(P.F < 0.0)) {
      hi = q;
      at_j = P;
      hi_evaluated = true;
      while (n_pending > 0 && pending[n_pending - 1].idx > q) --n_pending;
      if (from_guess && q == g - 1) skip_guess = true;  // the guess was late
    } else {
      if (n_pending == kMaxPoints) return SearchOutcome::TooManyPoints;
      int k = n_pending;
      while (k > 0 && pending[k - 1].idx > q) {
        pending[k] = pending[k - 1];
        --k;
      }
      pending[k] = P;
      ++n_pending;
      if (from_guess && q == g) skip_guess = true;  // the guess was early
    }

    // Move lo over pending trials: the new one with every partner, then,
    // each time lo moves, the rest with the new partner at lo (they were
    // tried with the older ones already); the farthest one first.
    int from = -1;
    if (P.F < 0.0) {
      for (int k = 0; k < n_pending; ++k)
        if (pending[k].idx == q && (q == lo + 1 || proven_by_any(P))) from = k;
    }
    while (from >= 0) {
      for (int m = 0; m <= from; ++m) proven.push(pending[m]);
      lo = pending[from].idx;
      for (int m = from + 1; m < n_pending; ++m) pending[m - from - 1] = pending[m];
      n_pending -= from + 1;
      from = -1;
      // The nearest few only: the farther ones come next as lo moves.
      for (int k = std::min(n_pending - 1, 3); k >= 0; --k) {
        if (pending[k].idx == lo + 1 || proven_by_newest(pending[k], k == 0)) {
          from = k;
          break;
        }
      }
    }
  }
  if (hi > limit) return SearchOutcome::PastLimit;
  j = hi;
  return SearchOutcome::Crossing;
}

}  // namespace

namespace {

MarchResult fast_march(const ImagePointProblem& pr, double h0, double sign, std::int64_t limit,
                       FastMarchCost& c, std::int64_t plain_limit, std::int64_t work_cap) noexcept {
  // The march itself costs one evaluation per trial: where it has to run,
  // its own limit bounds the time of the search, and the work cap what is
  // left of it.
  const std::int64_t march_limit = plain_limit >= 0 && plain_limit < limit ? plain_limit : limit;
  const std::int64_t cap = work_cap >= 0 ? work_cap * kWorkUnit : -1;
  auto work_left = [&]() -> std::int64_t {
    if (cap < 0) return -1;
    return std::max<std::int64_t>(0, cap - c.work);
  };
  auto plain = [&]() {
    c.plain = true;
    const MarchResult r = ImagePointMarchSkipping(pr, h0, sign, march_limit, work_left());
    c.evaluations += r.walked;
    c.work += r.work;
    return r;
  };

  // Without the conditions of the error bound the pairs of trials prove
  // nothing, and the search does with the proof over a stretch's own values.
  const ErrorBound bound = make_error_bound(pr);

  // The march's state at the start of a level: restart point S, last inside
  // point Zl (the same point but in the first level of a march that started
  // outside), step h, trial counter i0.
  Vec6 S = pr.sigma;
  Vec6 Zl = pr.sigma;
  double F_in = pr.F_0;
  double h = h0;
  std::int64_t i0 = 0;
  if (!(pr.F_0 < 0.0)) {
    // A start value that is not negative (or not a number): the march
    // accepts trials above the band without refining until its first trial
    // inside, so it runs trial by trial up to there (skipping what it can by
    // proof), and the search follows it from that trial on. Such a march
    // keeps the trial limit of the march itself.
    limit = march_limit;
    MarchResult ended;
    MarchState st;
    const bool inside = ImagePointMarchToInside(pr, h0, sign, limit, ended, st, work_left());
    c.evaluations += ended.walked;
    c.work += ended.work;
    if (!inside) {
      c.plain = true;
      return ended;
    }
    S = st.S;
    Zl = st.Z;
    F_in = st.F_prev;
    h = st.h;
    i0 = st.i;
  }
  Bracket bracket;
  bracket.have_in = true;
  bracket.in_pos = sign * Zl[0];
  bracket.in_F = F_in;
  MarchResult res;
  for (;;) {
    if (!(i0 < limit)) {
      res.status = MarchStatus::LimitReached;
      res.trials = i0;
      return res;
    }
    Vec6 u;
    if (!march_direction(S, pr.SigC, u)) {
      res.status = MarchStatus::NoDirection;
      res.trials = i0;
      return res;
    }

    Level level(pr, sign, S, u, h, c);
    std::int64_t j = 0;
    Point at_j{};
    switch (first_not_negative(level, bound, bracket, i0, limit, cap, j, at_j)) {
      case SearchOutcome::PastLimit:
        res.status = MarchStatus::LimitReached;
        res.trials = limit;
        return res;
      case SearchOutcome::WorkCap:
        // Safeguard: the search has spent its work; the counter says where
        // the march had been proven to go.
        res.status = MarchStatus::WorkCapReached;
        res.trials = i0;
        return res;
      case SearchOutcome::TooManyPoints:
        return plain();
      case SearchOutcome::Crossing:
        break;
    }
    const double F = at_j.F;
    if (0.0 <= F && F <= band_f) {
      res.point = level.trial(j);
      res.trials = j;
      res.status = MarchStatus::Found;
      return res;
    }
    // A value that is not a number becomes the march's previous value, after
    // which it accepts trials above the band: the march itself goes on.
    if (!(F > band_f)) return plain();
    // Above the band after a negative value: a tenth of the step, from the
    // last inside point (the trial before j, when it belongs to this level).
    const Vec6 Z = j - 1 > i0 ? level.trial(j - 1) : Zl;
    // The march's safeguard: a crossing trial that is the restart point
    // itself, the restart point being the last inside point, would repeat
    // for ever.
    if (equal_values(level.trial(j), S) && equal_values(S, Z)) {
      res.status = MarchStatus::NeverEnds;
      res.trials = j;
      return res;
    }
    S = Z;
    Zl = Z;
    h = h / 10.0;
    i0 = j;
  }
}

}  // namespace

MarchResult ImagePointMarchFast(const ImagePointProblem& pr, double h0, double sign,
                                std::int64_t limit, FastMarchCost* cost, std::int64_t plain_limit,
                                std::int64_t work_cap) noexcept {
  FastMarchCost local;
  FastMarchCost& c = cost != nullptr ? *cost : local;
  c = FastMarchCost{};
  MarchResult res = fast_march(pr, h0, sign, limit, c, plain_limit, work_cap);
  // Every trial the fast search evaluated, its own and the march's.
  res.walked = c.evaluations;
  res.work = c.work;
  return res;
}

MarchResult ImagePoint1Fast(const ImagePointProblem& pr, std::int64_t limit, FastMarchCost* cost,
                            std::int64_t plain_limit, std::int64_t work_cap) noexcept {
  const double p = search_mean_stress(pr.sigma);
  const double p_c = search_mean_stress(pr.SigC);
  const double sign = p_c > p ? -1.0 : 1.0;
  return ImagePointMarchFast(pr, tenth_f, sign, limit, cost, plain_limit, work_cap);
}

MarchResult ImagePoint2Fast(const ImagePointProblem& pr, std::int64_t limit, FastMarchCost* cost,
                            std::int64_t plain_limit, std::int64_t work_cap) noexcept {
  const double p = search_mean_stress(pr.sigma);
  const double p_c = search_mean_stress(pr.SigC);
  const double sign = p_c > p ? 1.0 : -1.0;
  return ImagePointMarchFast(pr, 1.0, sign, limit, cost, plain_limit, work_cap);
}

}  // namespace tervalin
