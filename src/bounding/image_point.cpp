#include "bounding/image_point.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>

#include "bounding/image_point_ranges.h"
#include "common/constants.h"

namespace tervalin {
namespace {

// The parts of one evaluation of the search function; the march reads the
// relative deviator and the two terms for its proof of non-termination.
struct SearchTerms {
  double p = 0;      // mean stress, not clamped
  double p_hat = 0;  // max(0, p)
  Vec6 r{};          // relative deviator s - p*ad, formed with p
  double T1 = 0;     // A^(n_y/2)
  double T2 = 0;     // (p^2)^(n_y/2) * B * ln(pm/p) / ln(r_y), 0 when left out
  double F = 0;
};

// The relative deviator of s, formed with its unclamped mean stress p.
Vec6 search_relative_deviator(const Vec6& s, double p, const Vec6& ad) noexcept {
  Vec6 r;
  for (std::size_t k = 0; k < 3; ++k) r[k] = (s[k] - p) - p * ad[k];
  for (std::size_t k = 3; k < 6; ++k) r[k] = r2 * s[k] - p * ad[k];
  return r;
}

double sum_of_squares(const Vec6& v) noexcept {
  double sum = v[0] * v[0];
  for (std::size_t k = 1; k < 6; ++k) sum = sum + v[k] * v[k];
  return sum;
}

// clamp: the trial form (mean stress clamped at zero, logarithmic term left
// out there); otherwise the start form (logarithmic term always present).
SearchTerms evaluate_search(const Vec6& s, const Vec6& ad, double a, double N, double pm,
                            double n_y, double r_y, double B, bool clamp) noexcept {
  SearchTerms t;
  t.p = search_mean_stress(s);
  // A mean stress that is not a number counts as not above zero; its
  // relative deviator is not a number either, and so is the result.
  t.p_hat = t.p > 0.0 ? t.p : 0.0;
  t.r = search_relative_deviator(s, t.p, ad);
  const double A = 1.5 * sum_of_squares(t.r) / (N * N - a * a);
  const double half = n_y / 2.0;
  t.T1 = std::pow(A, half);
  const double pp = clamp ? t.p_hat : t.p;
  if (clamp && t.p_hat == 0.0) {
    t.T2 = 0.0;
    t.F = t.T1;
    return t;
  }
  t.T2 = std::pow(pp * pp, half) * B * std::log(pm / pp) / std::log(r_y);
  t.F = t.T1 - t.T2;
  return t;
}

// Relative margin on the bound of the logarithmic term, far above rounding.
constexpr double kBoundMargin = 1e-6;
// Relative size of a mean stress (and of its rate) against the trial's
// components (and the direction's) that rounding cannot undo.
constexpr double kMeanMargin = 1e-9;

double max_abs(const Vec6& v) noexcept {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

// Six components that compare equal (a zero of either sign equals a zero:
// the search function takes the same value at both points).
bool same_point(const Vec6& x, const Vec6& y) noexcept {
  for (std::size_t k = 0; k < 6; ++k)
    if (!(x[k] == y[k])) return false;
  return true;
}

// pm for which ln(pm/p), and with it the search function, is not a number at
// every trial with a finite mean stress above zero: pm not a number, or pm
// negative and far enough from zero that pm/p cannot round to -0 (whose
// logarithm is -infinity) even at the largest double.
bool log_term_undefined_above_zero(double pm) noexcept { return std::isnan(pm) || pm <= -1e-15; }

// A stretch of the line on which the search function cannot come back to the
// band, judged at a trial above it. In exact arithmetic:
// - the relative deviator does not shrink (r . w >= 0, w its rate along the
//   movement: |r|^2 is a convex quadratic along the line), so A^(n_y/2) does
//   not fall (N^2 > a^2, n_y > 0);
// - and either the logarithmic term does not grow: the mean stress is at or
//   below zero and does not rise (the term stays left out), or it is at or
//   above pm and does not fall (the term is negative and falls with p for
//   B > 0 and r_y > 1); both terms are then of one sign and the value must
//   lie above twice the band;
// - or A^(n_y/2) already exceeds the largest value the logarithmic term takes
//   anywhere, pm^n_y * B/(e * n_y * ln r_y) at p = pm*exp(-1/n_y), by more
//   than twice the band.
// With N^2 - a^2 not a number the search function is not a number at every
// trial, unless n_y/2 is zero: pow(NaN, 0) is 1, and so is B.
// With pm below zero (far enough from zero, see
// log_term_undefined_above_zero) or not a number the search function is not
// a number wherever the mean stress is above zero, so a trial whose mean
// stress is above zero and rises along the movement cannot be followed by
// one in the band or inside.
// The margins keep rounding in later trials from bringing one into the band.
bool grows_from_here(const SearchTerms& t, const Vec6& v, const Vec6& X,
                     const ImagePointProblem& pr) noexcept {
  // N^2 - a^2 not a number (an anisotropy or a ratio that is not finite):
  // A is not a number at every trial, and so is A^(n_y/2) for every
  // exponent but zero (pow(x, 0) is 1 for every x, NaN included), and with
  // it the search function (the difference with a NaN first term is NaN,
  // and so is the first term alone where the logarithmic one is left out).
  if (std::isnan(pr.N * pr.N - pr.a * pr.a) && pr.n_y / 2.0 != 0.0) return true;
  const double dp = (v[0] + v[1] + v[2]) / 3.0;
  // ln(pm/p) is not a number at every trial with a mean stress above zero:
  // a mean stress above zero that rises along the movement (by a margin far
  // above the rounding of the trials) stays above zero.
  if (log_term_undefined_above_zero(pr.pm) && t.p > kMeanMargin * max_abs(X) &&
      dp > kMeanMargin * max_abs(v))
    return true;
  if (!(t.F > 2.0 * band_f) || !std::isfinite(t.F)) return false;
  if (!(pr.n_y > 0.0) || !(pr.N * pr.N - pr.a * pr.a > 0.0)) return false;
  const Vec6 w = search_relative_deviator(v, dp, pr.ad);
  double rw = 0.0;
  for (std::size_t k = 0; k < 6; ++k) rw += t.r[k] * w[k];
  if (!(rw >= 0.0)) return false;
  if (t.p <= 0.0 && dp <= 0.0) return true;
  const double ln_r_y = std::log(pr.r_y);
  if (!(pr.pm > 0.0) || !(pr.B > 0.0) || !(ln_r_y > 0.0)) return false;
  if (t.p >= pr.pm && dp >= 0.0) return true;
  const double log_term_max = std::pow(pr.pm, pr.n_y) * pr.B / (std::numbers::e * pr.n_y * ln_r_y);
  return std::isfinite(log_term_max) && t.T1 > log_term_max * (1.0 + kBoundMargin) + 2.0 * band_f;
}

// The mean stress of trial j of a stretch without refinement (restart point
// S, direction u, step h), formed as the march forms the trial, and a bound
// of its rounding against the mean stress of the exact line at t = j*h (as
// rounded): two roundings per component of the trial, the sum and the
// division, counted generously.
struct TrialMean {
  double p = 0;
  double err = 0;
  bool finite = false;
};

// Trial j of a stretch without refinement, formed as the march forms it,
// with the sums of |S_k| + |t*u_k| over the normal components (m3) and over
// all six (m6), which bound the size of what rounding does to it.
struct TrialPoint {
  Vec6 X{};
  double m3 = 0;
  double m6 = 0;
  bool finite = false;
};

TrialPoint trial_point(const Vec6& S, const Vec6& u, double h, double sign,
                       std::int64_t j) noexcept {
  const double t = static_cast<double>(j) * h;
  TrialPoint tp;
  bool finite = std::isfinite(t);
  for (std::size_t k = 0; k < 6; ++k) {
    tp.X[k] = S[k] + sign * t * u[k];
    finite = finite && std::isfinite(tp.X[k]);
    const double m = std::fabs(S[k]) + std::fabs(t * u[k]);
    if (k < 3) tp.m3 += m;
    tp.m6 += m;
  }
  tp.finite = finite;
  return tp;
}

TrialMean trial_mean(const Vec6& S, const Vec6& u, double h, double sign, std::int64_t j) noexcept {
  const TrialPoint tp = trial_point(S, u, h, sign, j);
  TrialMean tm;
  tm.p = search_mean_stress(tp.X);
  tm.err = 8.0 * DBL_EPSILON * tp.m3;
  tm.finite = tp.finite;
  return tm;
}

// Trials first..k proven to have a finite mean stress above zero: the mean
// stress of the exact line is affine in t and t = j*h is monotone in j, so
// values above twice the rounding bound at both ends (the bound grows with
// t, so the one at k covers the stretch) keep every trial between them above
// zero.
// p_hi bounds the mean stress of every trial between them.
bool mean_above_zero_between(const Vec6& S, const Vec6& u, double h, double sign,
                             std::int64_t first, std::int64_t k, double& p_hi) noexcept {
  const TrialMean a = trial_mean(S, u, h, sign, first);
  const TrialMean b = trial_mean(S, u, h, sign, k);
  const double E = std::max(a.err, b.err);
  p_hi = std::max(a.p, b.p) + 2.0 * E;
  return a.finite && b.finite && a.p > 2.0 * E && b.p > 2.0 * E;
}

// ln(pm/p), and with it the search function, not a number at every mean
// stress p in (0, p_hi]: B not a number, pm not a number, or pm negative
// with pm/p unable to round to -0 (whose logarithm is -infinity), which
// needs |pm/p| at least the smallest subnormal number for every such p.
bool log_term_undefined_up_to(double pm, double B, double p_hi) noexcept {
  if (std::isnan(B) || std::isnan(pm)) return true;
  return pm < 0.0 && std::isfinite(p_hi) && (p_hi <= 1.0 || -pm * 0.5 >= p_hi * DBL_TRUE_MIN);
}

// The relative deviator of trial j of a stretch without refinement, formed
// as the search function forms it, with a bound of the rounding of each
// component against the exact line at t = j*h (as rounded), counted
// generously.
struct TrialDeviator {
  Vec6 r{};
  Vec6 err{};
  bool finite = false;
};

TrialDeviator trial_deviator(const Vec6& S, const Vec6& u, double h, double sign, std::int64_t j,
                             const Vec6& ad) noexcept {
  const TrialPoint tp = trial_point(S, u, h, sign, j);
  bool finite = tp.finite;
  TrialDeviator d;
  d.r = search_relative_deviator(tp.X, search_mean_stress(tp.X), ad);
  for (std::size_t k = 0; k < 6; ++k) {
    d.err[k] = 16.0 * DBL_EPSILON * tp.m6 * (2.0 + std::fabs(ad[k]));
    finite = finite && std::isfinite(d.r[k]);
  }
  d.finite = finite;
  return d;
}

// With N^2 - a^2 below zero and n_y/2 not a whole number and above zero,
// A = 1.5*|r|^2 / (N^2 - a^2) is negative wherever the relative deviator is
// not zero (and does not round to zero), and A^(n_y/2) is then not a number
// (or +infinity when A overflows): no such trial is in the band or inside,
// whatever its mean stress. Trials first..k are proven so when one component of the
// relative deviator keeps its sign at both ends, above twice its rounding
// bound (which grows with t) and above the size whose square, over
// |N^2 - a^2|, could round to zero: the component is affine along the exact
// line, so it keeps that size at every trial between.
bool deviator_kept_between(const Vec6& S, const Vec6& u, double h, double sign, std::int64_t first,
                           std::int64_t k, const ImagePointProblem& pr) noexcept {
  const double den = pr.N * pr.N - pr.a * pr.a;
  const double half = pr.n_y / 2.0;
  // A negative exponent would turn an A that overflows to -infinity into
  // pow(-inf, half) = +0, a value in the band: the proof needs half > 0.
  if (!(den < 0.0) || !std::isfinite(den) || !(half > 0.0) || !std::isfinite(half) ||
      std::floor(half) == half)
    return false;
  const TrialDeviator a = trial_deviator(S, u, h, sign, first, pr.ad);
  const TrialDeviator b = trial_deviator(S, u, h, sign, k, pr.ad);
  if (!a.finite || !b.finite) return false;
  const double floor_r = 1e-140 * std::sqrt(-den) + 1e-140;
  for (std::size_t c = 0; c < 6; ++c) {
    const double E = std::max(a.err[c], b.err[c]);
    const double need = 2.0 * E + floor_r;
    if ((a.r[c] > need && b.r[c] > need) || (a.r[c] < -need && b.r[c] < -need)) return true;
  }
  return false;
}

// Trials first..k proven never to be in the band or inside, by either
// proof: ln(pm/p) or B not a number at a mean stress above zero (see
// log_term_undefined_up_to), or A negative.
bool undefined_between(const Vec6& S, const Vec6& u, double h, double sign, std::int64_t first,
                       std::int64_t k, const ImagePointProblem& pr) noexcept {
  double p_hi = 0.0;
  if (mean_above_zero_between(S, u, h, sign, first, k, p_hi) &&
      log_term_undefined_up_to(pr.pm, pr.B, p_hi))
    return true;
  return deviator_kept_between(S, u, h, sign, first, k, pr);
}

// The last trial index of a stretch after trial i whose trials are all
// proven never to be in the band or inside (undefined_between): found by
// bisection between i + 1 and the limit; i when trial i + 1 is not proven.
// Each proof adds kCheapProofWork to `work`.
std::int64_t last_undefined_trial(const Vec6& S, const Vec6& u, double h, double sign,
                                  std::int64_t i, std::int64_t limit, const ImagePointProblem& pr,
                                  std::int64_t& work) noexcept {
  auto proven = [&](std::int64_t first, std::int64_t k) {
    work += kCheapProofWork;
    return undefined_between(S, u, h, sign, first, k, pr);
  };
  std::int64_t lo = i + 1;
  if (lo > limit || !proven(lo, lo)) return i;
  std::int64_t hi = limit;
  if (proven(lo, hi)) return hi;
  const std::int64_t first = lo;
  // proven(first, lo) holds, proven(first, hi) does not.
  while (hi - lo > 1) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (proven(first, mid))
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

// Trials j1..j2 of a stretch without refinement (restart point S, direction
// u, step h) proven to be accepted one after the other by the march while
// its previous value is above zero or not a number: every value above the
// band (so neither a result nor a refinement nor an inside point), and the
// proof of grows_from_here false at each of them, so that the march with
// that proof (ImagePointMarch) walks them as well. Ranges of the computed
// values (image_point_ranges.h) of the search function and of the parts
// grows_from_here reads, its clauses in its own order:
// - the constant clauses (N^2 - a^2 not a number, n_y, den, pm, B, ln r_y);
// - the value not above twice the band, or the relative deviator shrinking
//   (r.w below zero) make it false;
// - else it is false where the mean stress is not at or below zero while
//   falling, and not at or above pm while rising, and the first term not
//   above the bound of the logarithmic term.
bool stretch_accepted(const ImagePointProblem& pr, const Vec6& S, const Vec6& u, double h,
                      double sign, std::int64_t j1, std::int64_t j2) noexcept {
  SearchRanges R;
  if (!search_ranges(pr, S, u, h, sign, j1, j2, R)) return false;
  if (!(R.F.lo > band_f)) return false;
  // Clauses of grows_from_here that hold or fail for the whole march.
  if (std::isnan(pr.N * pr.N - pr.a * pr.a) && pr.n_y / 2.0 != 0.0) return false;
  Vec6 v;
  for (std::size_t k = 0; k < 6; ++k) v[k] = sign * u[k];
  const double dp = (v[0] + v[1] + v[2]) / 3.0;
  // The clause of an undefined pm needs a mean stress above zero, where the
  // value would not be finite.
  if (log_term_undefined_above_zero(pr.pm) && R.p.hi > 0.0) return false;
  if (!(R.F.hi > 2.0 * band_f)) return true;
  if (!(pr.n_y > 0.0) || !(pr.N * pr.N - pr.a * pr.a > 0.0)) return true;
  const Vec6 w = search_relative_deviator(v, dp, pr.ad);
  if (dot_range(R.r, w).hi < 0.0) return true;
  if (R.p.lo <= 0.0 && dp <= 0.0) return false;
  const double ln_r_y = std::log(pr.r_y);
  if (!(pr.pm > 0.0) || !(pr.B > 0.0) || !(ln_r_y > 0.0)) return true;
  if (R.p.hi >= pr.pm && dp >= 0.0) return false;
  const double log_term_max = std::pow(pr.pm, pr.n_y) * pr.B / (std::numbers::e * pr.n_y * ln_r_y);
  return !std::isfinite(log_term_max) ||
         !(R.T1.hi > log_term_max * (1.0 + kBoundMargin) + 2.0 * band_f);
}

// The last trial of a stretch after trial i that stretch_accepted proves,
// found by doubling the stretch and halving between the longest proven one
// and the shortest that is not; i when trial i + 1 is not proven. Each proof
// costs kBlockProofWork, added to `work`.
std::int64_t last_accepted_trial(const ImagePointProblem& pr, const Vec6& S, const Vec6& u,
                                 double h, double sign, std::int64_t i, std::int64_t limit,
                                 std::int64_t& work) noexcept {
  auto proven = [&](std::int64_t k) {
    work += kBlockProofWork;
    return stretch_accepted(pr, S, u, h, sign, i + 1, k);
  };
  if (i + 1 > limit || !proven(i + 1)) return i;
  std::int64_t lo = i + 1;  // proven
  std::int64_t hi = -1;     // not proven, once found
  for (std::int64_t g = 2; hi < 0; g *= 2) {
    const std::int64_t k = g > limit - i ? limit : i + g;
    if (proven(k)) {
      lo = k;
      if (k == limit) return limit;
    } else {
      hi = k;
    }
  }
  while (hi - lo > 1) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (proven(mid))
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

}  // namespace

double search_mean_stress(const Vec6& s) noexcept { return (s[0] + s[1] + s[2]) / 3.0; }

bool march_direction(const Vec6& S, const Vec6& SigC, Vec6& u) noexcept {
  const double dxx = S[0] - SigC[0];
  bool finite = dxx != 0.0;
  for (std::size_t k = 0; k < 6; ++k) {
    u[k] = (S[k] - SigC[k]) / dxx;
    finite = finite && std::isfinite(u[k]);
  }
  return finite;
}

double search_factor_B(double N, double a, double n_y) noexcept {
  return std::pow(N - a, n_y) / std::pow(N * N - a * a, n_y / 2.0);
}

double SearchFunction(const Vec6& s, const Vec6& ad, double a, double N, double pm, double n_y,
                      double r_y, double B) noexcept {
  return evaluate_search(s, ad, a, N, pm, n_y, r_y, B, true).F;
}

double SearchFunctionStart(const Vec6& s, const Vec6& ad, double a, double N, double pm, double n_y,
                           double r_y, double B) noexcept {
  return evaluate_search(s, ad, a, N, pm, n_y, r_y, B, false).F;
}

ImagePointProblem make_image_point_problem(const Vec6& sigma, const Vec6& SigC, const Vec6& ad,
                                           double a, double N, double n_y, double r_y,
                                           double pm) noexcept {
  ImagePointProblem pr;
  pr.sigma = sigma;
  pr.SigC = SigC;
  pr.ad = ad;
  pr.a = a;
  pr.N = N;
  pr.n_y = n_y;
  pr.r_y = r_y;
  pr.pm = pm;
  pr.B = search_factor_B(N, a, n_y);
  pr.F_0 = SearchFunctionStart(sigma, ad, a, N, pm, n_y, r_y, pr.B);
  return pr;
}

namespace {

// The march; with `inside` not null it stops after its first trial with a
// negative value, writes its state there and sets res.status to
// LimitReached with res.trials 0 and `*handed_over` true.
template <bool kSkipProven>
MarchResult march(const ImagePointProblem& pr, double h0, double sign, std::int64_t limit,
                  std::int64_t max_work = -1, MarchState* inside = nullptr,
                  bool* handed_over = nullptr) noexcept {
  MarchResult res;
  Vec6 S = pr.sigma;  // restart point
  Vec6 Z = pr.sigma;  // last point found inside
  double F_prev = pr.F_0;
  double h = h0;
  std::int64_t i = 0;
  while (i < limit) {
    // Safeguard: the work cap of a search that has to walk its trials.
    if (max_work >= 0 && res.work >= max_work) {
      res.status = MarchStatus::WorkCapReached;
      res.trials = i;
      return res;
    }
    // The direction from the centre, taken from the restart point for
    // every trial.
    Vec6 u;
    if (!march_direction(S, pr.SigC, u)) {
      // Safeguard: the restart point shares its xx component with the centre
      // (in particular, it is the centre), or a value is not finite. The
      // line has no direction and no trial can be placed on it.
      res.status = MarchStatus::NoDirection;
      res.trials = i;
      return res;
    }
    i = i + 1;
    ++res.walked;
    res.work += kWalkedTrialWork;
    const double t = static_cast<double>(i) * h;
    Vec6 X;
    for (std::size_t k = 0; k < 6; ++k) X[k] = S[k] + sign * t * u[k];
    const SearchTerms terms =
        evaluate_search(X, pr.ad, pr.a, pr.N, pr.pm, pr.n_y, pr.r_y, pr.B, true);
    const double F = terms.F;
    if (0.0 <= F && F <= band_f) {
      res.point = X;
      res.trials = i;
      res.status = MarchStatus::Found;
      return res;
    }
    if (F > band_f && F_prev <= 0.0) {
      // Safeguard: a trial that is the restart point itself, with the restart
      // point already the last inside point, repeats for ever: every later
      // trial lies a shorter step from the same point, rounds to it as well,
      // and refines again.
      if (same_point(X, S) && same_point(S, Z)) {
        res.status = MarchStatus::NeverEnds;
        res.trials = i;
        return res;
      }
      // The step crossed the surface: back to the last inside point with a
      // tenth of the step; the counter goes on.
      h = h / 10.0;
      S = Z;
      continue;
    }
    // Safeguard: while the previous value is above zero or not a number no
    // refinement can happen, so trials keep their step along the same line.
    // Where the search function cannot come back to the band from this trial
    // on, the march cannot end before the limit; it stops here with the
    // limit's outcome.
    if (!(F_prev <= 0.0) && !(F <= band_f)) {
      Vec6 v;
      for (std::size_t k = 0; k < 6; ++k) v[k] = sign * u[k];
      if (grows_from_here(terms, v, X, pr)) {
        res.status = MarchStatus::NeverEnds;
        res.trials = i;
        return res;
      }
      // A stretch whose trials are all not a number, because ln(pm/p) is at
      // every mean stress above zero (a negative pm from the state, or one
      // that is not a number): the march walks it without refining, each
      // trial becoming the last inside point, so only its last trial
      // matters. It is skipped to that trial. The proof of grows_from_here
      // is false at every trial of such a stretch where the mean stress does
      // not rise by its margin (its only clause for such trials), so the
      // march's outcome and its counter stay exactly what they were.
      // The same where B is not a number (N below a, as in a state never
      // initialised): the logarithmic term is not a number at every mean
      // stress above zero whatever pm is; and where pm is negative but so
      // close to zero that pm/p could round to -0 at some finite mean
      // stress, up to the largest mean stress of the stretch.
      // And where N^2 - a^2 is below zero (an anisotropy norm above N, as
      // after huge strain increments), see deviator_kept_between.
      if constexpr (kSkipProven) {
        const double dp = (v[0] + v[1] + v[2]) / 3.0;
        const bool pm_undefined = log_term_undefined_above_zero(pr.pm);
        if (!(pm_undefined && dp > kMeanMargin * max_abs(v))) {
          const std::int64_t k = last_undefined_trial(S, u, h, sign, i, limit, pr, res.work);
          if (k > i) {
            const double tk = static_cast<double>(k) * h;
            for (std::size_t c = 0; c < 6; ++c) Z[c] = S[c] + sign * tk * u[c];
            F_prev = std::numeric_limits<double>::quiet_NaN();
            i = k;
            continue;
          }
        }
        // A stretch of trials above the band that the march accepts one
        // after the other (stretch_accepted): skipped to its last trial,
        // which is evaluated, so that the march goes on from there exactly
        // as it would have.
        if (std::isfinite(F)) {
          const std::int64_t k = last_accepted_trial(pr, S, u, h, sign, i, limit, res.work);
          if (k > i) {
            const double tk = static_cast<double>(k) * h;
            Vec6 Xk;
            for (std::size_t c = 0; c < 6; ++c) Xk[c] = S[c] + sign * tk * u[c];
            ++res.walked;
            res.work += kWalkedTrialWork;
            Z = Xk;
            F_prev = evaluate_search(Xk, pr.ad, pr.a, pr.N, pr.pm, pr.n_y, pr.r_y, pr.B, true).F;
            i = k;
            continue;
          }
        }
      }
    }
    Z = X;
    F_prev = F;
    if (inside != nullptr && F < 0.0) {
      *inside = MarchState{S, Z, F_prev, h, i};
      *handed_over = true;
      res.trials = 0;
      return res;
    }
  }
  // Safeguard: the limit on the number of trials.
  res.status = MarchStatus::LimitReached;
  res.trials = i;
  return res;
}

}  // namespace

MarchResult ImagePointMarch(const ImagePointProblem& pr, double h0, double sign,
                            std::int64_t limit) noexcept {
  return march<false>(pr, h0, sign, limit);
}

MarchResult ImagePointMarchSkipping(const ImagePointProblem& pr, double h0, double sign,
                                    std::int64_t limit, std::int64_t max_work) noexcept {
  return march<true>(pr, h0, sign, limit, max_work);
}

bool ImagePointMarchToInside(const ImagePointProblem& pr, double h0, double sign,
                             std::int64_t limit, MarchResult& result, MarchState& state,
                             std::int64_t max_work) noexcept {
  bool handed_over = false;
  result = march<true>(pr, h0, sign, limit, max_work, &state, &handed_over);
  return handed_over;
}

MarchResult ImagePoint1(const ImagePointProblem& pr, std::int64_t limit) noexcept {
  const double p = search_mean_stress(pr.sigma);
  const double p_c = search_mean_stress(pr.SigC);
  const double sign = p_c > p ? -1.0 : 1.0;
  return ImagePointMarch(pr, tenth_f, sign, limit);
}

MarchResult ImagePoint2(const ImagePointProblem& pr, std::int64_t limit) noexcept {
  const double p = search_mean_stress(pr.sigma);
  const double p_c = search_mean_stress(pr.SigC);
  const double sign = p_c > p ? 1.0 : -1.0;
  return ImagePointMarch(pr, 1.0, sign, limit);
}

int choose_image_point(double p, double p_c, double p1, double p2) noexcept {
  if (p >= p_c) {
    if (p1 >= p_c) return 1;
    if (p2 >= p_c) return 2;
    return 1;
  }
  // p < p_c.
  if (p1 <= p_c) return 1;
  if (p2 <= p_c) return 2;
  return 1;
}

}  // namespace tervalin
