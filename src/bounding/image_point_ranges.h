#pragma once
// The range of the computed values of the search function over a stretch of
// trials of one refinement level of a march (restart point S, direction u,
// step h, sign of the movement), from two evaluations at the stretch's ends.
//
// Each component of a trial point S_k + sign*t*u_k, t = j*h, is a monotone
// function of the trial index j (each of its roundings is monotone), so the
// trials of a stretch lie in the box spanned by its end points. Every
// correctly rounded operation (+, -, *, /) is a monotone function of each
// argument wherever the exact one is, so its computed results over a range
// of arguments lie between its computed results at the range's ends: the
// search function's own operations, evaluated on ranges at their ends, give
// a range that holds every computed value of the stretch, with no widening.
// pow and log are not correctly rounded: their results at the ends are
// widened by a relative 16 units in the last place (the exact functions are
// monotone and the library's error is within a unit or two), except where a
// range is one value, whose result is exactly the one each trial gets. The
// mean stress and the relative deviator are also bounded as affine functions
// of the trial's position with the rounding of their arithmetic (which keeps
// them tight where the deviator barely changes along the line), and each is
// taken in the intersection of both ranges.
//
// It needs no condition on the parameters: where a range is not proven
// finite (an overflow, a base below zero, a stretch whose mean stress
// crosses zero) it gives up.
#include <cstdint>

#include "bounding/image_point.h"
#include "common/vec6.h"

namespace tervalin {

// A closed range of computed values, lo <= hi.
struct ValueRange {
  double lo = 0, hi = 0;
};

// The ranges of the parts of the search function over a stretch of trials:
// the mean stress, the relative deviator, the first term A^(n_y/2) and the
// value.
struct SearchRanges {
  ValueRange p{};
  ValueRange r[6]{};
  ValueRange T1{};
  ValueRange F{};
};

// The trials j1 .. j2 (1 <= j1 <= j2) of the level (S, u, h, sign) of the
// march of `problem`: true with every computed search-function value of
// them in `F`; false where the range is not proven finite.
bool search_function_range(const ImagePointProblem& problem, const Vec6& S, const Vec6& u, double h,
                           double sign, std::int64_t j1, std::int64_t j2, ValueRange& F) noexcept;

// The same with the ranges of its parts.
bool search_ranges(const ImagePointProblem& problem, const Vec6& S, const Vec6& u, double h,
                   double sign, std::int64_t j1, std::int64_t j2, SearchRanges& out) noexcept;

// The computed values of the sum ((0 + x_0*y_0) + x_1*y_1) + ... over ranges
// of x and a fixed y.
ValueRange dot_range(const ValueRange (&x)[6], const Vec6& y) noexcept;

}  // namespace tervalin
