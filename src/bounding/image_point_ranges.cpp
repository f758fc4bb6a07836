#include "bounding/image_point_ranges.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "common/constants.h"

namespace tervalin {
namespace {

using Range = ValueRange;

bool finite_range(const Range& r) noexcept { return std::isfinite(r.lo) && std::isfinite(r.hi); }

// Relative widening of a result of pow or log at the end of a range that is
// more than one value, and an absolute one for results among the subnormal
// numbers.
constexpr double kLibraryWidening = 16.0 * DBL_EPSILON;
constexpr double kTinyWidening = 4.0 * DBL_TRUE_MIN;
double widen_down(double v) noexcept {
  return v - (std::abs(v) * kLibraryWidening + kTinyWidening);
}
double widen_up(double v) noexcept { return v + (std::abs(v) * kLibraryWidening + kTinyWidening); }

bool same_bits(double x, double y) noexcept { return x == y && std::signbit(x) == std::signbit(y); }

Range add(const Range& a, const Range& b) noexcept { return {a.lo + b.lo, a.hi + b.hi}; }
Range sub(const Range& a, const Range& b) noexcept { return {a.lo - b.hi, a.hi - b.lo}; }
// A range times a finite constant.
Range mul(const Range& a, double c) noexcept {
  return c >= 0.0 ? Range{a.lo * c, a.hi * c} : Range{a.hi * c, a.lo * c};
}
// The product of two finite ranges: its computed values lie between the
// least and the greatest computed product of the corners.
Range mul(const Range& a, const Range& b) noexcept {
  const double c[4] = {a.lo * b.lo, a.lo * b.hi, a.hi * b.lo, a.hi * b.hi};
  Range r{c[0], c[0]};
  for (double x : c) {
    r.lo = std::min(r.lo, x);
    r.hi = std::max(r.hi, x);
  }
  return r;
}
// A range over a constant that is not zero (callers check).
Range div(const Range& a, double c) noexcept {
  return c > 0.0 ? Range{a.lo / c, a.hi / c} : Range{a.hi / c, a.lo / c};
}
// The square x*x: falls, then rises.
Range square(const Range& a) noexcept {
  const double l = a.lo * a.lo, h = a.hi * a.hi;
  if (a.lo >= 0.0) return {l, h};
  if (a.hi <= 0.0) return {h, l};
  return {0.0, std::max(l, h)};
}
// pow(x, e) over a range of x >= 0; false where that is not proven finite.
bool pow_range(const Range& x, double e, Range& out) noexcept {
  if (!(x.lo >= 0.0) || std::isnan(e)) return false;
  if (e == 0.0) {
    out = {1.0, 1.0};  // pow(x, 0) is 1 for every x
    return true;
  }
  if (same_bits(x.lo, x.hi)) {
    const double v = std::pow(x.lo, e);
    out = {v, v};
  } else if (e > 0.0) {
    out = {std::max(0.0, widen_down(std::pow(x.lo, e))), widen_up(std::pow(x.hi, e))};
  } else {
    out = {std::max(0.0, widen_down(std::pow(x.hi, e))), widen_up(std::pow(x.lo, e))};
  }
  return finite_range(out);
}
// log(x) over a range of x > 0.
bool log_range(const Range& x, Range& out) noexcept {
  if (!(x.lo > 0.0)) return false;
  if (same_bits(x.lo, x.hi)) {
    const double v = std::log(x.lo);
    out = {v, v};
  } else {
    out = {widen_down(std::log(x.lo)), widen_up(std::log(x.hi))};
  }
  return finite_range(out);
}
Range intersect(const Range& a, const Range& b) noexcept {
  return {std::max(a.lo, b.lo), std::min(a.hi, b.hi)};
}

}  // namespace

ValueRange dot_range(const ValueRange (&x)[6], const Vec6& y) noexcept {
  Range sum{0.0, 0.0};
  for (std::size_t k = 0; k < 6; ++k) sum = add(sum, mul(x[k], y[k]));
  return sum;
}

bool search_function_range(const ImagePointProblem& pr, const Vec6& S, const Vec6& u, double h,
                           double sign, std::int64_t j1, std::int64_t j2, ValueRange& F) noexcept {
  SearchRanges out;
  if (!search_ranges(pr, S, u, h, sign, j1, j2, out)) return false;
  F = out.F;
  return true;
}

bool search_ranges(const ImagePointProblem& pr, const Vec6& S, const Vec6& u, double h, double sign,
                   std::int64_t j1, std::int64_t j2, SearchRanges& out) noexcept {
  ValueRange& F = out.F;
  if (!(j1 >= 1) || !(j1 <= j2) || !(h > 0.0) || !(sign == 1.0 || sign == -1.0)) return false;
  const double t1 = static_cast<double>(j1) * h;
  const double t2 = static_cast<double>(j2) * h;
  if (!std::isfinite(t2)) return false;
  // The trial points at both ends, formed as the march forms them, and per
  // component the range between them; m_k bounds |S_k| + |t*u_k| over the
  // stretch (at its far end).
  Vec6 Xa, Xb;
  Range X[6];
  double m[6];
  for (std::size_t k = 0; k < 6; ++k) {
    Xa[k] = S[k] + sign * t1 * u[k];
    Xb[k] = S[k] + sign * t2 * u[k];
    X[k] = {std::min(Xa[k], Xb[k]), std::max(Xa[k], Xb[k])};
    m[k] = std::abs(S[k]) + std::abs(t2 * u[k]);
    if (!finite_range(X[k]) || !std::isfinite(m[k])) return false;
  }
  // The mean stress: monotone in each component; and as an affine function
  // of the position, off the exact line by at most ep at every trial (the
  // rounding of the trial point, of the sum and of the division, counted
  // generously).
  Range p{((X[0].lo + X[1].lo) + X[2].lo) / 3.0, ((X[0].hi + X[1].hi) + X[2].hi) / 3.0};
  const double m3 = m[0] + m[1] + m[2];
  const double ep = 1.25 * DBL_EPSILON * m3;
  const double pa = search_mean_stress(Xa), pb = search_mean_stress(Xb);
  p = intersect(p, Range{std::min(pa, pb) - 2.0 * ep, std::max(pa, pb) + 2.0 * ep});
  if (!finite_range(p) || !(p.lo <= p.hi)) return false;
  out.p = p;
  // The relative deviator, component by component, in both ways, and its
  // sum of squares in the order the search function forms it.
  Range sum{};
  for (std::size_t k = 0; k < 6; ++k) {
    const double ad = pr.ad[k];
    if (!std::isfinite(ad)) return false;
    Range r;
    double ra, rb;
    if (k < 3) {
      r = sub(sub(X[k], p), mul(p, ad));
      ra = (Xa[k] - pa) - pa * ad;
      rb = (Xb[k] - pb) - pb * ad;
    } else {
      r = sub(mul(X[k], r2), mul(p, ad));
      ra = r2 * Xa[k] - pa * ad;
      rb = r2 * Xb[k] - pb * ad;
    }
    // Off the exact (affine) relative deviator by at most E at every trial.
    const double E = DBL_EPSILON * (4.0 * m[k] + 3.0 * m3 * (1.0 + std::abs(ad)));
    r = intersect(r, Range{std::min(ra, rb) - 2.0 * E, std::max(ra, rb) + 2.0 * E});
    if (!finite_range(r) || !(r.lo <= r.hi)) return false;
    out.r[k] = r;
    const Range sq = square(r);
    sum = k == 0 ? sq : add(sum, sq);
  }
  // A^(n_y/2), which is 1 for n_y/2 = 0 whatever A is (not a number
  // included).
  const double half = pr.n_y / 2.0;
  Range T1{1.0, 1.0};
  if (half != 0.0) {
    const double den = pr.N * pr.N - pr.a * pr.a;
    if (!(den != 0.0) || !std::isfinite(den)) return false;
    const Range A = div(mul(sum, 1.5), den);
    if (!finite_range(A) || !pow_range(A, half, T1)) return false;
  }
  out.T1 = T1;
  // At a mean stress at or below zero the logarithmic term is left out; a
  // stretch across zero is not bounded here.
  if (p.hi <= 0.0) {
    F = T1;
    return true;
  }
  if (!(p.lo > 0.0)) return false;
  Range P2, L;
  if (!pow_range(square(p), half, P2)) return false;
  if (!(pr.pm > 0.0) || !std::isfinite(pr.pm) || !std::isfinite(pr.B)) return false;
  if (!log_range(Range{pr.pm / p.hi, pr.pm / p.lo}, L)) return false;
  const double ln_r_y = std::log(pr.r_y);
  if (!(ln_r_y != 0.0) || !std::isfinite(ln_r_y)) return false;
  const Range T2 = div(mul(mul(P2, pr.B), L), ln_r_y);
  if (!finite_range(T2)) return false;
  F = sub(T1, T2);
  return finite_range(F);
}

}  // namespace tervalin
