#pragma once
// The preconsolidation stress σ′p of a compression curve, by the
// intersection of two straight lines in e–log10 σ′ (docs/derived.md):
// the recompression line through the first row of the first loading
// branch with the slope of its first stress step, and the virgin line
// through the top of the Cc chord with slope Cc. The result is never
// outside the stresses of the test: lines that meet beyond its largest
// stress give no σ′p, and a virgin line that is not on the normal
// compression line gives none either (its slope is a recompression slope,
// so the lines meet anywhere).
#include <cmath>

#include "lab/results/validity.h"

namespace tervalin::lab {

struct CompressionLines {
  double sigma_first = NAN, e_first = NAN;  // the first row of the first loading branch
  double recompression_slope = NAN;         // −Δe/Δlog10 σ′ of its first stress step
  double sigma_top = NAN, e_top = NAN;      // the top of the Cc chord
  double Cc = NAN;
  double sigma_max = NAN;  // the largest stress of the test
};

struct Preconsolidation {
  double sigma_p = NAN;
  Validity validity;
};

// virgin: whether the virgin line is on the normal compression line
// (ncl_validity of the Cc chord).
Preconsolidation preconsolidation_stress(const CompressionLines& lines, const Validity& virgin);

}  // namespace tervalin::lab
