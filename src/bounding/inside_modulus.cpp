#include "bounding/inside_modulus.h"

#include <cmath>
#include <limits>

#include "common/constants.h"
#include "diagnostics/line_format.h"
#include "kernels/elastoplastic_matrix.h"
#include "kernels/gradients.h"
#include "kernels/plastic_modulus.h"

namespace tervalin {

ImagePointValues image_point_values(const Vec6& sig_ip) noexcept {
  ImagePointValues ip;
  ip.sig_ip = sig_ip;
  const double p = (sig_ip[0] + sig_ip[1] + sig_ip[2]) / 3.0;
  ip.p_hat = p > 0.0 ? p : 0.0;
  for (std::size_t k = 0; k < 3; ++k) ip.s_ip[k] = sig_ip[k] - ip.p_hat;
  for (std::size_t k = 3; k < 6; ++k) ip.s_ip[k] = r2 * sig_ip[k];
  return ip;
}

double image_point_pg(const ImagePointValues& ip, double a, double M,
                      const Parameters& prm) noexcept {
  double sum = ip.s_ip[0] * ip.s_ip[0];
  for (std::size_t k = 1; k < 6; ++k) sum = sum + ip.s_ip[k] * ip.s_ip[k];
  const double eta = ip.p_hat == 0.0 ? 0.0 : std::sqrt(1.5 * sum) / ip.p_hat;
  // A tiny anisotropy counts as none in the potential alone.
  const double a_pot = std::fabs(a) <= milli_f ? 0.0 : a;
  const double m_p = prm.m_p;
  const double n_p = prm.n_p;
  const double P =
      m_p * M * std::pow(M - a_pot, n_p - 1.0) - (m_p - 1.0) * std::pow(M - a_pot, n_p);
  // Squared before the power, so that a ratio below a_pot stays real.
  const double X = (eta - a_pot) * (eta - a_pot) / std::pow(P, 2.0 / n_p);
  return ip.p_hat * std::pow(1.0 + (m_p - 1.0) * std::pow(X, n_p / 2.0), m_p / (n_p * (m_p - 1.0)));
}

double normal_distance(const Vec6& x, const Vec6& y) noexcept {
  const double d0 = x[0] - y[0];
  const double d1 = x[1] - y[1];
  const double d2 = x[2] - y[2];
  return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

bool interpolation_defined(double rho, double delta) noexcept { return rho > 0.0 && delta <= rho; }

double interpolated_modulus(double K_bar_p1, double h_l, double pm, double rho, double delta,
                            double phi_1) noexcept {
  const double cot = 1.0 / std::tan(half_pi * std::pow((rho - delta) / rho, phi_1));
  return K_bar_p1 + h_l * (pm * pm * pm) * cot;
}

InsideModulus inside_modulus(const Parameters& prm, const SubStep& sub, const Mat6& D,
                             const StateVector& st, const ImagePointValues& ip,
                             Trace& trace) noexcept {
  InsideModulus m;
  const double a = sub.ad_norm;
  const double M = sub.M_theta;
  const double N = sub.N_theta;
  const double pm = st[idx(StVar::pm)];

  m.pg = image_point_pg(ip, a, M, prm);

  Get_dFdS(ip.sig_ip, sub.ad, N, prm.n_y, prm.r_y, pm, m.nF);
  Get_dGdS(ip.sig_ip, sub.ad, M, prm.n_p, prm.m_p, m.pg, m.nG);
  MulMatVec(D, m.nF, m.DnF);
  MulMatVec(D, m.nG, m.DnG);

  const Vec6 A{st[idx(StVar::alpha_x)],  st[idx(StVar::alpha_y)],  st[idx(StVar::alpha_z)],
               st[idx(StVar::alpha_xy)], st[idx(StVar::alpha_yz)], st[idx(StVar::alpha_zx)]};
  // The kernel may raise its copy of pg; the branch keeps its own.
  double pg_kernel = m.pg;
  m.K_bar_p1 = PlasticModulus(ip.sig_ip, A, pm, pg_kernel, a, M, N, sub.e, prm);
  trace_value(trace, "K_bar_p1 = ", m.K_bar_p1);

  const Vec6 SigC{st[idx(StVar::sig_x)],  st[idx(StVar::sig_y)],  st[idx(StVar::sig_z)],
                  st[idx(StVar::sig_xy)], st[idx(StVar::sig_yz)], st[idx(StVar::sig_zx)]};
  m.rho = normal_distance(SigC, ip.sig_ip);
  m.delta = normal_distance(sub.sig, ip.sig_ip);

  if (!interpolation_defined(m.rho, m.delta)) {
    // Safeguard: with the image point on the centre's side of the current
    // stress (delta > rho) or at the centre (rho = 0) the interpolation has
    // no value. The modulus is taken at its limit at the centre, unbounded,
    // which makes the loading index 0 and the sub-step elastic.
    m.interpolated = false;
    trace_text(trace, kNoImagePointLine);
    m.K_p = std::numeric_limits<double>::infinity();
    m.H = m.K_p;
    m.L = 0.0;
    trace_value(trace, "K_p = ", m.K_p);
    trace_value(trace, "L (when F<0) = ", m.L);
    return m;
  }

  m.K_p = interpolated_modulus(m.K_bar_p1, prm.h_l, pm, m.rho, m.delta, prm.phi_1);
  trace_value(trace, "K_p = ", m.K_p);

  m.H = m.K_p + dot6(m.nF, m.DnG);
  m.L = m.H == 0.0 ? 0.0 : dot6(sub.dEps, m.DnF) / m.H;
  trace_value(trace, "L (when F<0) = ", m.L);
  return m;
}

}  // namespace tervalin
