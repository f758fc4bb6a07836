/*
 * Drives one stress point through tasks 1, 3 and 2 and solves mixed stress and strain steps on it.
 * The constructor runs task 1 and keeps the state it gives; each step then starts from the current
 * stress and state. Trial integrations never move the point, which advances only when a step meets
 * its tolerance, so a step that throws leaves stress and state as they were.
 */
#include "hosts/direct_drive.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tervalin::hosts {

namespace {

constexpr double kSentinel = -6.02214076e+299;
constexpr std::size_t kStateVars = 17;

}  // namespace

host::HostCall DirectDrive::call_at(const DirectState& from, int task) const {
  host::HostCall c;
  // Fill before copying, so that entries past the copied ones keep the sentinel. The strain
  // increment stays all sentinel until integrate writes its six components.
  c.Props.fill(kSentinel);
  std::copy(props_.begin(), props_.end(), c.Props.begin());
  c.Sig0.fill(kSentinel);
  std::copy(from.stress.begin(), from.stress.end(), c.Sig0.begin());
  c.StVar0.fill(kSentinel);
  std::copy(from.state.begin(), from.state.end(), c.StVar0.begin());
  c.dStrain.fill(kSentinel);
  c.Dmat = Dmat_;
  c.iTask = task;
  c.nStateVars = static_cast<std::int32_t>(kStateVars);
  return c;
}

DirectDrive::DirectDrive(const std::string& library, const std::vector<double>& props,
                         const std::array<double, 6>& initial_stress)
    : lib_(library), props_(props) {
  current_.stress = initial_stress;
  current_.state.assign(kStateVars, 0.0);
  host::HostCall c = call_at(current_, TERVALIN_TASK_INITIALISE);
  c.iPos1 = c.iPos2 = 1;
  c.call(lib_);
  // Task 1 leaves the initial state in its StVar0 argument, so it is read from there and not from
  // StVarEnd.
  current_.state.assign(c.StVar0.begin(), c.StVar0.begin() + kStateVars);
}

DirectState DirectDrive::integrate(const std::array<double, 6>& dstrain) const {
  host::HostCall c = call_at(current_, TERVALIN_TASK_INTEGRATE);
  std::copy(dstrain.begin(), dstrain.end(), c.dStrain.begin());
  c.iPos1 = 2;
  c.iPos2 = 3;
  c.call(lib_);
  DirectState end;
  std::copy(c.SigEnd.begin(), c.SigEnd.begin() + 6, end.stress.begin());
  end.state.assign(c.StVarEnd.begin(), c.StVarEnd.begin() + kStateVars);
  return end;
}

void DirectDrive::step(const DirectStep& s, double tolerance) {
  host::HostCall k = call_at(current_, TERVALIN_TASK_STIFFNESS);
  k.call(lib_);
  // Kept for the task 2 calls of this step, which receive it through call_at.
  Dmat_ = k.Dmat;

  std::vector<std::size_t> unknown;
  for (std::size_t i = 0; i < 6; ++i)
    if (s.stress_controlled[i]) unknown.push_back(i);
  std::array<double, 6> deps{};
  for (std::size_t i = 0; i < 6; ++i) deps[i] = s.stress_controlled[i] ? 0.0 : s.dstrain[i];
  const std::size_t m = unknown.size();
  auto residuals = [&](const DirectState& st) {
    std::vector<double> r(m);
    for (std::size_t a = 0; a < m; ++a) r[a] = s.target[unknown[a]] - st.stress[unknown[a]];
    return r;
  };
  for (int it = 0; it < 100; ++it) {
    const DirectState end = integrate(deps);
    const std::vector<double> r = residuals(end);
    double worst = 0;
    for (double x : r) worst = std::max(worst, std::fabs(x));
    if (worst <= tolerance) {
      current_ = end;
      return;
    }
    // The tangent of the stress-controlled stresses in the unknown strains,
    // by forward differences of task 2.
    std::vector<double> J(m * m);
    for (std::size_t b = 0; b < m; ++b) {
      std::array<double, 6> d = deps;
      // The floor keeps the increment non-zero at zero strain: 0 gives 1e-11, and 2e-3 gives
      // 2e-10.
      const double h = 1e-7 * std::max(1e-4, std::fabs(d[unknown[b]]));
      d[unknown[b]] += h;
      const std::vector<double> rb = residuals(integrate(d));
      // The residual is target minus stress, so the minus sign turns its slope into that of the
      // stress.
      for (std::size_t a = 0; a < m; ++a) J[a * m + b] = -(rb[a] - r[a]) / h;
    }
    // J x = r, by Cramer's rule for the one or two unknowns of these paths.
    std::vector<double> x(m);
    if (m == 1) {
      x[0] = r[0] / J[0];
    } else if (m == 2) {
      // With J = (4, 1; 2, 3) and r = (6, 8), det is 10 and x is (1, 2).
      const double det = J[0] * J[3] - J[1] * J[2];
      x[0] = (r[0] * J[3] - J[1] * r[1]) / det;
      x[1] = (J[0] * r[1] - r[0] * J[2]) / det;
    } else {
      throw std::logic_error("the direct drive solves one or two unknowns");
    }
    for (std::size_t a = 0; a < m; ++a) deps[unknown[a]] += x[a];
  }
  throw std::runtime_error("the direct drive did not converge");
}

}  // namespace tervalin::hosts
