#include "material/initial_state.h"

#include <cmath>

#include "common/constants.h"
#include "diagnostics/line_format.h"

namespace tervalin {

namespace {

// Mean stress and deviatoric stress q = sqrt(3/2 s:s) of a stress vector
// (tensor shear components).
void mean_and_q(const Vec6& sig, double& p, double& q) noexcept {
  p = (sig[0] + sig[1] + sig[2]) / 3.0;
  const double sx = sig[0] - p;
  const double sy = sig[1] - p;
  const double sz = sig[2] - p;
  q = std::sqrt(1.5 * (sx * sx + sy * sy + sz * sz +
                       2.0 * (sig[3] * sig[3] + sig[4] * sig[4] + sig[5] * sig[5])));
}

}  // namespace

InitialState compute_initial_state(const Parameters& prm, const double* Sig0) noexcept {
  InitialState st;
  const double a = prm.alpha_0;

  const double sin_phi_c = std::sin(std::asin(3.0 * prm.M_c / (6.0 + prm.M_c)));
  st.K0nc = 1.0 - sin_phi_c;

  // The over-consolidation is applied in host sign; POP and OCR exclude each
  // other (checked before).
  Vec6 mod{};
  for (std::size_t i = 0; i < 6; ++i) mod[i] = Sig0[i];
  if (prm.POP != 0.0) {
    for (std::size_t i = 0; i < 3; ++i) mod[i] = mod[i] + std::fabs(prm.POP);
  }
  if (prm.OCR != 0.0) {
    for (std::size_t i = 0; i < 3; ++i) mod[i] = prm.OCR * Sig0[i];
  }
  st.Sig0_mod = negated(mod);

  mean_and_q(st.Sig0_mod, st.p_mod, st.q_mod);
  if (st.p_mod == 0.0 || prm.N_c * prm.N_c == a * a) return st;
  st.pm_calculable = true;
  st.eta_mod = st.q_mod / st.p_mod;
  // The two powers are evaluated separately: their quotient is not
  // ((eta - a)/(N_c - a))^n_y in floating point. The distance of the stress
  // ratio from the anisotropy is taken unsigned, as in E_B below: a stress
  // ratio below a would give no real power for a non-integer n_y (pm NaN)
  // and, for an odd one, a pm below p' (a start outside its own yield
  // surface). For an even n_y the power is the same, bit for bit.
  const double num = std::pow(std::fabs(st.eta_mod - a) / prm.N_c, prm.n_y);
  const double den = std::pow((prm.N_c - a) / prm.N_c, prm.n_y);
  st.pm = st.p_mod * std::exp(std::log(prm.r_y) * num / den);
  const double pm = st.pm;

  const Vec6 A{1.0 - a / 3.0, 1.0 + 2.0 * a / 3.0, 1.0 - a / 3.0, 0.0, 0.0, 0.0};

  Vec6 sig0{};
  for (std::size_t i = 0; i < 6; ++i) sig0[i] = -Sig0[i];
  mean_and_q(sig0, st.pdash, st.q0);
  st.eta = st.q0 / st.pdash;

  const double E_A = std::pow((1.0 - a / prm.M_c) / (prm.N_c / prm.M_c - a / prm.M_c), prm.n_y);
  const double E_B = std::pow(std::fabs(st.eta - a) / (prm.N_c - a), prm.n_y);
  const double X = (2.0 * std::pow(prm.r_y, E_A) / std::pow(prm.r_y, E_B)) * (st.pdash / pm);
  const double R = pm / (pm - st.pdash);
  // A NaN X is kept (the comparison alone would pick R).
  st.Gamma = (std::isnan(X) || X <= std::fabs(R)) ? X : R;

  for (std::size_t i = 0; i < 6; ++i) st.SigC[i] = (pm - st.pdash) * st.Gamma * A[i];

  for (std::size_t i = 0; i < 6; ++i) st.StVar[idx(StVar::alpha_x) + i] = A[i];
  st.StVar[idx(StVar::alpha_scalar)] = a;
  st.StVar[idx(StVar::pm)] = pm;
  st.StVar[idx(StVar::e_current)] = prm.e_0;
  for (std::size_t i = 0; i < 6; ++i) st.StVar[idx(StVar::sig_x) + i] = st.SigC[i];
  st.StVar[idx(StVar::Gamma)] = st.Gamma;
  st.StVar[idx(StVar::init)] = init_marker;
  return st;
}

InitialiseOutcome InitialiseStressPoint(const Parameters& prm, const double* Props,
                                        const double* Sig0, double* StVar0, std::int32_t iPos1,
                                        std::int32_t iPos2, Trace& trace) noexcept {
  trace_integer(trace, LogUnit::Error, 1);
  trace.ensure_user_log_open();

  // Later phases call task 1 again for every point: an initialised point is
  // left exactly as the host stored it.
  if (StVar0[idx(StVar::init)] == init_marker) return {InitialiseResult::AlreadyInitialised, {}};

  const bool report = iPos1 == 1 && iPos2 == 1;
  const bool write = report && trace.enabled(LogUnit::User);
  const auto line = [&trace](std::string_view text) {
    trace.write_line(LogUnit::User, FreeFormatLine().text(text).view());
  };

  if (report) {
    trace.restart_user_log();
    if (write) {
      line("initialization");
      PrintVector(trace, LogUnit::User, " Props...", Props, kNumParams);
    }
  }

  if (const std::string_view msg = check_parameters(prm); !msg.empty()) {
    return {InitialiseResult::Failed, msg};
  }

  const InitialState st = compute_initial_state(prm, Sig0);

  if (write) {
    try {
      PrintVector(trace, LogUnit::User, " Sig0....", Sig0, 6);
      PrintVector(trace, LogUnit::User, " Sig0_mod", st.Sig0_mod.data(), 6);
      line(" K0nc POP OCR");
      const double v[3] = {st.K0nc, std::fabs(prm.POP), prm.OCR};
      trace.write_line(LogUnit::User, fixed_value_line("", v, 3, 8, 3));
    } catch (...) {
      // Out of memory while formatting: the report lines are dropped, as with
      // a log that cannot be written.
    }
  }

  if (!st.pm_calculable) return {InitialiseResult::Failed, kMsgPmNotCalculable};

  for (std::size_t i = 0; i < kNumStateVars; ++i) StVar0[i] = st.StVar[i];

  if (write) {
    try {
      PrintVector(trace, LogUnit::User, " StVar0", st.StVar.data(), kNumStateVars);
      line(" pdash q pm Gamma");
      const double v4[4] = {st.pdash, st.q0, st.pm, st.Gamma};
      trace.write_line(LogUnit::User, fixed_value_line("  ", v4, 4, 8, 3));
      line(" alpha0 eta");
      const double v2[2] = {prm.alpha_0, st.eta};
      trace.write_line(LogUnit::User, fixed_value_line("", v2, 2, 10, 5));
      PrintVector(trace, LogUnit::User, " SigC ...", st.SigC.data(), 6);
      line("starting first step");
    } catch (...) {
      // As above: the report is dropped, the state variables are stored.
    }
  }
  return {InitialiseResult::Initialised, {}};
}

}  // namespace tervalin
