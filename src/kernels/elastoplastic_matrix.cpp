/*
 * Dense products and the rank-one correction behind the elasto-plastic tangent; PlasticBranch uses
 * them to form D*nF, D*nG and H before it asks for Dep.
 */
#include "kernels/elastoplastic_matrix.h"

namespace tervalin {

void MulMatVec(const double* A, std::int32_t lda, const double* x, std::int32_t n,
               double* y) noexcept {
  if (n <= 0) return;
  const std::size_t nn = static_cast<std::size_t>(n);
  const std::size_t ld = static_cast<std::size_t>(lda);
  // Cleared before x is read, so x and y must not overlap in this overload.
  for (std::size_t i = 0; i < nn; ++i) y[i] = 0.0;
  for (std::size_t j = 0; j < nn; ++j) {
    const double xj = x[j];
    for (std::size_t i = 0; i < nn; ++i) y[i] += A[i + ld * j] * xj;
  }
}

void MulMatVec(const Mat6& A, const Vec6& x, Vec6& y) noexcept {
  // Through a copy, so that y may be the same vector as x.
  Vec6 out;
  MulMatVec(A.data(), 6, x.data(), 6, out.data());
  y = out;
}

// dG and dF arrive already multiplied by D. H must not be zero; PlasticBranch calls this only for
// L > 0, which rules that out.
void Get_Dep(const Mat6& D, double H, const Vec6& dG, const Vec6& dF, Mat6& Dep) noexcept {
  for (std::size_t j = 0; j < 6; ++j)
    for (std::size_t i = 0; i < 6; ++i)
      Dep[mat_index(i, j)] = D[mat_index(i, j)] - dG[i] * dF[j] / H;
}

double dot6(const Vec6& a, const Vec6& b) noexcept {
  double sum = 0.0;
  for (std::size_t k = 0; k < kNumComponents; ++k) sum += a[k] * b[k];
  return sum;
}

}  // namespace tervalin
