#pragma once
// The elastic stiffness of a stress point and the answers to the matrix
// queries of the host.
#include <cstdint>

#include "common/vec6.h"
#include "material/parameters.h"

namespace tervalin {

// Number of state variables the host keeps per stress point.
inline constexpr std::int32_t kStateVarCount = 17;

// The four attribute flags of the stiffness matrix, in argument order.
struct MatrixAttributes {
  std::int32_t iAttr1 = 1, iAttr2 = 1, iAttr3 = 0, iAttr4 = 0;
};
inline constexpr MatrixAttributes kMatrixAttributes{};

struct ElasticStiffness {
  Mat6 Dmat{};    // column by column; shear diagonal holds G (engineering shear strains)
  double Kw = 0;  // bulk modulus of the pore fluid; 0 for drained points
  double p = 0;   // mean stress used, host sign, after keeping it away from zero
  double K = 0;   // bulk modulus
  double G = 0;   // shear modulus
};

// The pressure- and void-ratio-dependent isotropic elastic stiffness.
// Sig0 is the stress at the start of the step in host sign (tension
// positive); e is the void ratio stored in the state variables. A mean
// stress in (-1, 1) is moved to -1 (from (-1, 0]) or 1 (from (0, 1)), in the
// host's stress unit. Nothing is validated: nu = 0.5, nu = -1 or kappa = 0 give
// non-finite entries, and a tensile mean stress a negative matrix.
// iUndrained = 1 adds the pore-fluid modulus that raises the Poisson's ratio
// of the mixture to 0.495; any other value is drained.
ElasticStiffness elastic_stiffness(const Parameters& prm, const double* Sig0, double e,
                                   std::int32_t iUndrained) noexcept;

}  // namespace tervalin
