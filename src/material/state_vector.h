#pragma once
// The 17 state variables of a stress point, as the host stores them.
// Stresses in it are in model sign (compression positive).
#include <array>
#include <cstddef>

namespace tervalin {

enum class StVar : std::size_t {
  alpha_x,
  alpha_y,
  alpha_z,
  alpha_xy,
  alpha_yz,
  alpha_zx,      // anisotropy tensor
  alpha_scalar,  // size used by the yield function
  pm,            // size of the yield surface
  e_current,     // void ratio
  sig_x,
  sig_y,
  sig_z,
  sig_xy,
  sig_yz,
  sig_zx,  // projection centre SigC
  Gamma,   // centre factor of initialisation
  init,    // initialisation marker (123)
  Count
};

inline constexpr std::size_t kNumStateVars = static_cast<std::size_t>(StVar::Count);
static_assert(kNumStateVars == 17);

using StateVector = std::array<double, kNumStateVars>;

constexpr std::size_t idx(StVar v) noexcept { return static_cast<std::size_t>(v); }

}  // namespace tervalin
