#include "material/parameters.h"

#include <cmath>

#include "common/constants.h"

namespace tervalin {

Parameters unpack_parameters(const double* Props) noexcept {
  const auto at = [Props](Param id) { return Props[static_cast<std::size_t>(id)]; };
  Parameters prm{};
  prm.kappa = at(Param::kappa);
  prm.nu = at(Param::nu);
  prm.lambda = at(Param::lambda);
  prm.M_c = at(Param::M_c);
  prm.M_e = at(Param::M_e);
  prm.N_c = at(Param::N_c);
  prm.n_y = at(Param::n_y);
  prm.r_y = at(Param::r_y);
  prm.n_p = at(Param::n_p);
  prm.m_p = at(Param::m_p);
  prm.mu = at(Param::mu);
  prm.psi_r = at(Param::psi_r);
  prm.a_r = at(Param::a_r);
  prm.b_r = at(Param::b_r);
  prm.alpha_0 = at(Param::alpha_0);
  prm.h_l = at(Param::h_l);
  prm.phi_1 = at(Param::phi_1);
  prm.e_0 = at(Param::e_0);
  prm.OCR = at(Param::OCR);
  prm.POP = at(Param::POP);
  prm.StepSize = at(Param::StepSize);

  // Zero means "not given" for these two. A negative h_l is not caught: its
  // square root is NaN and propagates into the inside-surface modulus.
  if (prm.phi_1 == 0.0) prm.phi_1 = 2.0 * std::sqrt(prm.h_l);
  // The default is -0.001 held in single precision, not -0.001 in double.
  if (prm.alpha_0 == 0.0) prm.alpha_0 = -milli_f;
  return prm;
}

std::string_view check_parameters(const Parameters& prm) noexcept {
  if (prm.OCR != 0.0 && prm.POP != 0.0) return kMsgPopAndOcr;
  // POP is given as a positive pressure; the message keeps its historical
  // wording.
  if (prm.POP < 0.0) return kMsgNegativePop;
  if (prm.OCR < 0.0) return kMsgNegativeOcr;
  if (prm.lambda == prm.kappa) return kMsgLambdaEqualsKappa;
  return {};
}

}  // namespace tervalin
