#pragma once
// Matrix-vector product and the elasto-plastic matrix, on column-major
// matrices.
#include <cstdint>

#include "common/vec6.h"

namespace tervalin {

// y := A*x for an n x n matrix with leading dimension lda; y is zeroed and
// accumulated column by column, j ascending. n <= 0 leaves y untouched.
void MulMatVec(const double* A, std::int32_t lda, const double* x, std::int32_t n,
               double* y) noexcept;
void MulMatVec(const Mat6& A, const Vec6& x, Vec6& y) noexcept;

// Dep(i, j) = D(i, j) - dG_i*dF_j/H for all 36 entries (no test of H).
void Get_Dep(const Mat6& D, double H, const Vec6& dG, const Vec6& dF, Mat6& Dep) noexcept;

// sum_k a_k*b_k, k ascending.
double dot6(const Vec6& a, const Vec6& b) noexcept;

}  // namespace tervalin
