/*
 * Intersects the recompression and virgin lines in e–log10 σ′ and reports where they meet. Cases
 * without a usable intersection return early with a flag; two of them still carry the first stress
 * as an upper bound.
 */
#include "lab/results/preconsolidation.h"

#include <sstream>

#include "lab/foundation/number_text.h"

namespace tervalin::lab {

Preconsolidation preconsolidation_stress(const CompressionLines& l, const Validity& virgin) {
  Preconsolidation out;
  // The negated comparisons also catch the NaN defaults, which the caller leaves in place when
  // there is no loading branch.
  if (!(l.sigma_first > 0.0) || !(l.sigma_top > 0.0) || !std::isfinite(l.Cc) ||
      !std::isfinite(l.recompression_slope)) {
    out.validity = {"not determined", "no loading branch to read the two lines from"};
    return out;
  }
  if (!virgin.valid()) {
    out.validity = {"not determined",
                    "the Cc chord is not on the NCL, so the test does not show where the sample "
                    "yields; load further past the preconsolidation stress"};
    return out;
  }
  const double x_f = std::log10(l.sigma_first), x_t = std::log10(l.sigma_top);
  const double r = l.recompression_slope;
  // Equal slopes would divide by zero below, and a flatter virgin line has no yield point to show.
  if (!(l.Cc > r)) {
    out.sigma_p = l.sigma_first;
    out.validity = {"at the first stress",
                    "the first step is already as steep as the virgin line: normally "
                    "consolidated, σ′p is at most the first stress " +
                        significant(l.sigma_first)};
    return out;
  }
  // e_f − r·(x − x_f) = e_top − Cc·(x − x_top), solved for x.
  const double x_p = (l.e_top - l.e_first + l.Cc * x_t - r * x_f) / (l.Cc - r);
  // From (10, 0.80) with r = 0.05 and (1000, 0.60) with Cc = 0.25, x_p is 0.5 / 0.2 = 2.5, about
  // 316.
  if (x_p <= x_f) {
    out.sigma_p = l.sigma_first;
    out.validity = {"at the first stress",
                    "the lines meet below the first stress " + significant(l.sigma_first) +
                        ": normally consolidated, σ′p is at most the first stress"};
    return out;
  }
  const double sigma_p = std::pow(10.0, x_p);
  // Written negated so that a NaN, from a missing void ratio for example, is refused too.
  if (!(sigma_p <= l.sigma_max)) {
    out.validity = {"outside the test", "the lines meet at " + significant(sigma_p) +
                                            ", beyond the largest stress of the test " +
                                            significant(l.sigma_max)};
    return out;
  }
  out.sigma_p = sigma_p;
  return out;
}

}  // namespace tervalin::lab
