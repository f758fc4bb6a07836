#pragma once
// The 21 material parameters, in the order of the host's Props vector.
#include <array>
#include <cstddef>
#include <string_view>

namespace tervalin {

enum class Param : std::size_t {
  kappa,
  nu,
  lambda,
  M_c,
  M_e,
  N_c,
  n_y,
  r_y,
  n_p,
  m_p,
  mu,
  psi_r,
  a_r,
  b_r,
  alpha_0,
  h_l,
  phi_1,
  e_0,
  OCR,
  POP,
  StepSize,
  Count
};

inline constexpr std::size_t kNumParams = static_cast<std::size_t>(Param::Count);
static_assert(kNumParams == 21);

using PropsVector = std::array<double, kNumParams>;

// Working values of one call: the parameters as passed, with the two
// defaults applied (phi_1 and alpha_0 given as exactly 0). Stresses are in the
// host's units; everything else is dimensionless.
struct Parameters {
  double kappa, nu, lambda, M_c, M_e, N_c, n_y, r_y, n_p, m_p, mu, psi_r, a_r, b_r, alpha_0, h_l,
      phi_1, e_0, OCR, POP, StepSize;
};

// Reads the 21 values of Props in order and applies the two defaults:
// phi_1 = 0 becomes 2*sqrt(h_l); alpha_0 = 0 becomes -0.001 in single
// precision widened to double. Props itself is not changed.
Parameters unpack_parameters(const double* Props) noexcept;

// The messages of the consistency checks, in the order they run.
inline constexpr std::string_view kMsgPopAndOcr =
    "ERROR: using POP and OCR together is not possible";
inline constexpr std::string_view kMsgNegativePop =
    "ERROR: POP has to be negative (compression=positive in DLL)";
inline constexpr std::string_view kMsgNegativeOcr = "ERROR: negative OCR values are not possible";
inline constexpr std::string_view kMsgLambdaEqualsKappa =
    "ERROR: dpmidEpsV not calculable - division by zero";

// Runs the four consistency checks in order and returns the message of the
// first one that fails, or an empty view when all pass. Only the
// initialisation of a stress point runs them; the other tasks accept any
// parameter set.
std::string_view check_parameters(const Parameters& prm) noexcept;

}  // namespace tervalin
