#pragma once
// Named constants of the model.
//
// Several constants are the single-precision roundings of the numbers they
// stand for, widened to double. They are part of the model's results and are
// used with exactly these values; each one proves its rounding below.

namespace tervalin {

// sqrt(2) rounded to float: scales the shear components of deviatoric
// quantities into the sqrt(2) form and back.
inline constexpr double r2 = 1.4142135381698608;
static_assert(r2 == static_cast<double>(1.41421356237309505f));

// 3*sqrt(2) rounded to float (not 3*r2): the shear factor of the gradients.
inline constexpr double three_r2 = 4.242640495300293;
static_assert(three_r2 == static_cast<double>(4.24264068711928515f));

// sqrt(1.5) rounded to float: the anisotropy norm inside Get_dFdS and the
// plastic modulus.
inline constexpr double sqrt_1_5 = 1.2247449159622192;
static_assert(sqrt_1_5 == static_cast<double>(1.22474487139158905f));

// 3*sqrt(3)/2 rounded to float: the Lode term of Get_LodeRatio.
inline constexpr double three_sqrt3_half = 2.598076105117798;
static_assert(three_sqrt3_half == static_cast<double>(2.59807621135331512f));

// 2/3 rounded to float: the deviatoric plastic strain measure.
inline constexpr double two_thirds_f = 0.6666666865348816;
static_assert(two_thirds_f == static_cast<double>(2.0f / 3.0f));

// 0.1 rounded to float: the first step of ImagePoint1.
inline constexpr double tenth_f = 0.10000000149011612;
static_assert(tenth_f == static_cast<double>(0.1f));

// 0.001 rounded to float: the default alpha_0 (negated) and the anisotropy
// norm below which the image-point potential treats the anisotropy as zero.
inline constexpr double milli_f = 0.0010000000474974513;
static_assert(milli_f == static_cast<double>(0.001f));

// 1e-5 rounded to float: the band of the image-point search and the snap of
// the mean stress onto pm in the plastic modulus.
inline constexpr double band_f = 9.999999747378752e-6;
static_assert(band_f == static_cast<double>(1e-5f));

// pi/2 as a full double: the cotangent of the inside-surface modulus.
inline constexpr double half_pi = 1.5707963267948966;

// (1 + nu_u)/(1 - 2*nu_u) for the undrained Poisson's ratio 0.495, evaluated
// in double precision (it is not 149.5).
inline constexpr double undrained_ratio = 149.4999999999999;
static_assert(undrained_ratio == (1.0 + 0.495) / (1.0 - 2.0 * 0.495));

// Entry 17 of an initialised state-variable vector.
inline constexpr double init_marker = 123.0;

}  // namespace tervalin
