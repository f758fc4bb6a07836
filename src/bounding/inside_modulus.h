#pragma once
// Plastic modulus and loading index of a stress inside the yield surface.
//
// The plasticity kernels are evaluated at the image point on the surface;
// the modulus is then stiffened with the distance between the current stress
// and the image point, from the image point's own modulus on the surface to
// an unbounded value at the projection centre. Stresses in model sign
// (compression positive), tensor shear; strains with engineering shear.
#include "common/vec6.h"
#include "diagnostics/trace.h"
#include "integration/substep.h"
#include "material/parameters.h"
#include "material/state_vector.h"

namespace tervalin {

// The image point with the values derived from it.
struct ImagePointValues {
  Vec6 sig_ip{};     // the image point
  double p_hat = 0;  // max(0, mean stress of sig_ip)
  Vec6 s_ip{};       // deviator formed with p_hat, shear entries times r2
};

ImagePointValues image_point_values(const Vec6& sig_ip) noexcept;

// The size of the plastic potential through the image point, with the stress
// ratio of s_ip over p_hat and the anisotropy norm a, taken as 0 when
// |a| <= 0.001 (single precision). M = M_theta of the current stress.
double image_point_pg(const ImagePointValues& ip, double a, double M,
                      const Parameters& prm) noexcept;

// Euclidean distance over the three normal components (xx, yy, zz) only.
double normal_distance(const Vec6& x, const Vec6& y) noexcept;

// True when the interpolation of the modulus has a value: 0 < rho, delta <=
// rho (delta = rho, the current stress at the centre, gives an unbounded
// modulus), both numbers.
bool interpolation_defined(double rho, double delta) noexcept;

// K_bar_p1 + h_l * pm^3 * cot(pi/2 * ((rho - delta)/rho)^phi_1).
double interpolated_modulus(double K_bar_p1, double h_l, double pm, double rho, double delta,
                            double phi_1) noexcept;

// What the modulus and the loading index of one inside sub-step leave for
// its update.
struct InsideModulus {
  double pg = 0;
  Vec6 nF{}, nG{}, DnF{}, DnG{};
  double K_bar_p1 = 0;
  double rho = 0, delta = 0;
  double K_p = 0;
  double H = 0;
  double L = 0;
  // False when the interpolation has no value (the image point lies on the
  // centre's side of the current stress, or at the centre): K_p is then
  // taken as unbounded and L as 0, an elastic sub-step.
  bool interpolated = true;
};

// Gradients, image-point modulus, distances, K_p, H and L for the sub-step;
// writes "K_bar_p1 = ", "K_p = " and "L (when F<0) = " to the error log (and,
// where the interpolation has no value, the line of kNoImagePointLine before
// "K_p = "). st holds the state of the sub-step (anisotropy values, pm, SigC).
InsideModulus inside_modulus(const Parameters& prm, const SubStep& sub, const Mat6& D,
                             const StateVector& st, const ImagePointValues& ip,
                             Trace& trace) noexcept;

// The text of the error-log line of a sub-step inside the surface that finds
// no usable image point and is taken as elastic; as a free-format line it
// reads " no image point: elastic sub-step".
inline constexpr const char* kNoImagePointLine = "no image point: elastic sub-step";

}  // namespace tervalin
