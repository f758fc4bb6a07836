#pragma once
// Synthetic laboratory curves with known parameters, piecewise smooth like
// the model's: an oedometer curve, void ratio e against σ'v, bilinear in
// ln σ'v with a kink at the preconsolidation stress; and a triaxial curve, q
// against axial strain in %, hyperbolic, whose initial stiffness depends on
// κ and the preconsolidation stress. Free parameters: lambda, kappa,
// sigma_p (log scale), q_ult.
#include <cmath>
#include <cstddef>
#include <vector>

#include "lab/fit/starts.h"
#include "lab/foundation/fit_problem.h"

namespace tervalin::lab::fit::synthetic {

struct Truth {
  double lambda = 0.2;
  double kappa = 0.03;
  double sigma_p = 100;
  double q_ult = 150;
};

inline constexpr double kE0 = 1.2;     // void ratio at kSigma0
inline constexpr double kSigma0 = 10;  // kPa
inline constexpr std::size_t kOedometer = 0;
inline constexpr std::size_t kTriaxial = 1;

inline double void_ratio(const Truth& t, double sigma) {
  if (sigma <= t.sigma_p) return kE0 - t.kappa * std::log(sigma / kSigma0);
  return kE0 - t.kappa * std::log(t.sigma_p / kSigma0) - t.lambda * std::log(sigma / t.sigma_p);
}

inline double deviator(const Truth& t, double strain_percent) {
  const double stiffness = 0.5 * (1 + kE0) * t.sigma_p / t.kappa;
  const double strain = strain_percent / 100;
  return strain / (1 / stiffness + strain / t.q_ult);
}

inline Truth from_values(const std::vector<double>& v) { return {v[0], v[1], v[2], v[3]}; }

// The curves as a simulation returns them: on their own dense grids, which
// the measured points do not share.
inline SimulatedCurve simulate(const std::vector<double>& values, std::size_t curve) {
  const Truth t = from_values(values);
  SimulatedCurve s;
  constexpr int kSteps = 400;
  for (int i = 0; i <= kSteps; ++i) {
    const double f = static_cast<double>(i) / kSteps;
    if (curve == kOedometer) {
      const double sigma = 8 * std::pow(1000.0 / 8, f);
      s.x.push_back(sigma);
      s.y.push_back(void_ratio(t, sigma));
    } else {
      const double strain = 16 * f;
      s.x.push_back(strain);
      s.y.push_back(deviator(t, strain));
    }
  }
  return s;
}

// Normal deviates from a seed, the same on every platform (Box-Muller on
// the fit's own uniform sequence).
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : uniform_(seed) {}
  double next(double sd) {
    const double u1 = 1 - uniform_.next();
    const double u2 = uniform_.next();
    return sd * std::sqrt(-2 * std::log(u1)) * std::cos(2 * 3.141592653589793 * u2);
  }

 private:
  UniformSequence uniform_;
};

inline constexpr std::size_t kPoints = 30;

// The measured curves at the truth, 30 points each, with normal noise of
// sd = noise * (the curve's range) when noise > 0.
inline std::vector<Curve> measured(const Truth& t, double noise = 0, std::uint64_t seed = 7) {
  Curve oedometer{"oedometer", {}, {}, 1.0};
  Curve triaxial{"triaxial", {}, {}, 1.0};
  for (std::size_t i = 0; i < kPoints; ++i) {
    const double f = static_cast<double>(i) / (kPoints - 1);
    const double sigma = 10 * std::pow(80.0, f);
    oedometer.x.push_back(sigma);
    oedometer.y.push_back(void_ratio(t, sigma));
    const double strain = 0.1 + 14.9 * f;
    triaxial.x.push_back(strain);
    triaxial.y.push_back(deviator(t, strain));
  }
  if (noise > 0) {
    Noise normal(seed);
    const double oedometer_sd = noise * (oedometer.y.front() - oedometer.y.back());
    const double triaxial_sd = noise * (triaxial.y.back() - triaxial.y.front());
    for (auto& y : oedometer.y) y += normal.next(oedometer_sd);
    for (auto& y : triaxial.y) y += normal.next(triaxial_sd);
  }
  return {oedometer, triaxial};
}

// The four free parameters, each starting 30 % away from the truth.
inline std::vector<FreeParameter> parameters(const Truth& t = {}) {
  return {{"lambda", 0.05, 0.5, 1.3 * t.lambda, false},
          {"kappa", 0.005, 0.1, 0.7 * t.kappa, true},
          {"sigma_p", 20, 500, 1.3 * t.sigma_p, true},
          {"q_ult", 50, 400, 0.7 * t.q_ult, false}};
}

inline FitProblem problem(double noise = 0, std::uint64_t seed = 7) {
  FitProblem p;
  p.parameters = parameters();
  p.curves = measured(Truth{}, noise, seed);
  p.budget.max_evaluations = 3000;
  p.budget.starts = 3;
  return p;
}

}  // namespace tervalin::lab::fit::synthetic
