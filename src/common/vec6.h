#pragma once
// Fixed-size vectors and matrices of the model.
//
// Vectors have six components in the order xx, yy, zz, xy, yz, zx; y is the
// vertical axis. Stress vectors hold tensor shear stresses, strain vectors
// engineering shear strains. Matrices are 6 x 6, stored column by column:
// element (i, j), counted from 0, is at position i + 6*j.
#include <array>
#include <cstddef>

namespace tervalin {

inline constexpr std::size_t kNumComponents = 6;

using Vec6 = std::array<double, 6>;
using Mat6 = std::array<double, 36>;

// Index of element (i, j), counted from 0, in a column-major 6 x 6 matrix.
constexpr std::size_t mat_index(std::size_t i, std::size_t j) noexcept { return i + 6 * j; }

// Negates all six components: the change between host sign (tension
// positive) and model sign (compression positive).
constexpr Vec6 negated(const Vec6& v) noexcept {
  return {-v[0], -v[1], -v[2], -v[3], -v[4], -v[5]};
}

}  // namespace tervalin
