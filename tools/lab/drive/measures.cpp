/*
 * Reduces six-component stress and strain vectors to scalar invariants. The deviatoric measures
 * first remove the mean part, and the signed one takes its magnitude from the unsigned one.
 */
#include "lab/drive/measures.h"

#include <cmath>

namespace tervalin::lab {

double mean_stress(const Vec6& s) { return (s[0] + s[1] + s[2]) / 3.0; }

double deviatoric_stress(const Vec6& s) {
  const double p = mean_stress(s);
  const double a = s[0] - p, b = s[1] - p, c = s[2] - p;
  const double ss = a * a + b * b + c * c + 2.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5]);
  return std::sqrt(1.5 * ss);
}

// Stresses (100, 200, 100) without shear give q = 100 and a positive determinant, so +100; (200,
// 100, 200) gives -100. A zero determinant keeps the positive sign.
double signed_deviatoric_stress(const Vec6& s) {
  const double p = mean_stress(s);
  const double a = s[0] - p, b = s[1] - p, c = s[2] - p;
  // det(s) with tensor shear: xy = s[3], yz = s[4], zx = s[5].
  const double det =
      a * (b * c - s[4] * s[4]) - s[3] * (s[3] * c - s[4] * s[5]) + s[5] * (s[3] * s[4] - b * s[5]);
  const double q = deviatoric_stress(s);
  return det < 0.0 ? -q : q;
}

double volumetric_strain(const Vec6& e) { return e[0] + e[1] + e[2]; }

double deviatoric_strain(const Vec6& e) {
  const double v = volumetric_strain(e) / 3.0;
  const double a = e[0] - v, b = e[1] - v, c = e[2] - v;
  // Vec6 strains carry engineering shear, so halving must precede squaring; stresses need no such
  // step.
  const double gxy = 0.5 * e[3], gyz = 0.5 * e[4], gzx = 0.5 * e[5];
  const double ee = a * a + b * b + c * c + 2.0 * (gxy * gxy + gyz * gyz + gzx * gzx);
  return std::sqrt(2.0 / 3.0 * ee);
}

}  // namespace tervalin::lab
