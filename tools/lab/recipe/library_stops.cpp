/*
 * Refuses parameter sets that the model or the library cannot work with, before the library is
 * called. check_parameters tests the values against the model's own limits, and
 * check_library_stops repeats the conditions on which the library would end the process, including
 * those that depend on the initial stress. Both read the values from the ParameterSet and use the
 * TOML table only to find the place to report.
 */
#include <cmath>
#include <sstream>

#include "lab/recipe/toml_reader.h"

namespace tervalin::lab::recipe_detail {

namespace {

// A parameter left at its default has no node of its own, so the message then points at the whole
// table.
const toml::node* node_of(const toml::table& params, std::string_view key) {
  const toml::node* n = params.get(key);
  return n ? n : static_cast<const toml::node*>(&params);
}

// The stream's default precision gives six significant digits: 0.123456789 is shown as 0.123457.
std::string value_text(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

}  // namespace

void check_parameters(const Reader& rd, const toml::table& params, const ParameterSet& p) {
  auto refuse = [&](Param id, const std::string& why) {
    const std::string key(param_key(id));
    rd.fail(node_of(params, key),
            "key 'parameters." + key + "' is " + value_text(p[id]) + ": " + why);
  };
  // The conditions are written as a negated "in range" so that a NaN, for which every comparison
  // is false, is refused too.
  if (!(p[Param::nu] >= 0.0 && p[Param::nu] < 0.5))
    refuse(Param::nu,
           "Poisson's ratio must lie in [0, 0.5) (0.5 and above give no positive bulk or shear "
           "modulus)");
  for (Param id : {Param::M_c, Param::M_e, Param::N_c})
    if (!(p[id] > 0.0)) refuse(id, "a stress ratio of the model must be positive");
  if (!(p[Param::kappa] > 0.0))
    refuse(Param::kappa,
           "the swelling index must be positive (the elastic moduli are proportional to 1/kappa)");
  // lambda = kappa is one of the library's own stops, refused with its
  // message by check_library_stops.
  if (p[Param::lambda] < p[Param::kappa])
    refuse(Param::lambda, "the compression index must exceed kappa (" +
                              value_text(p[Param::kappa]) +
                              "): plastic volumetric strain needs lambda - kappa > 0");
  if (!(p[Param::e_0] > 0.0)) refuse(Param::e_0, "the initial void ratio must be positive");
}

// The process stops of the library's initialisation, checked here first so
// that a recipe error is reported with its key instead of ending the run.
void check_library_stops(const Reader& rd, const toml::table& params, const ParameterSet& p,
                         const Vec6& sig) {
  const double OCR = p[Param::OCR], POP = p[Param::POP], kappa = p[Param::kappa],
               lambda = p[Param::lambda], N_c = p[Param::N_c];
  auto at = [&](std::string_view key) {
    const toml::node* n = params.get(key);
    return n ? static_cast<const toml::node*>(n) : static_cast<const toml::node*>(&params);
  };
  const std::string pre = "the library would stop the process on this parameter set: ";
  // Once this has passed, at most one of OCR and POP is non-zero, so the two adjustments in the
  // loop below cannot overwrite each other.
  if (OCR != 0.0 && POP != 0.0)
    rd.fail(at("POP"), pre +
                           "parameters.OCR and parameters.POP are both set (\"ERROR: using POP and "
                           "OCR together is not possible\")");
  if (POP < 0.0)
    rd.fail(at("POP"), pre +
                           "parameters.POP is negative (\"ERROR: POP has to be negative "
                           "(compression=positive in DLL)\"); give POP as a positive pressure");
  if (OCR < 0.0)
    rd.fail(at("OCR"),
            pre + "parameters.OCR is negative (\"ERROR: negative OCR values are not possible\")");
  if (lambda == kappa)
    rd.fail(at("lambda"), pre +
                              "parameters.lambda equals parameters.kappa (\"ERROR: dpmidEpsV not "
                              "calculable - division by zero\")");
  // The working alpha_0 of a zero is -0.001 held in single precision.
  const double a0 = p[Param::alpha_0];
  // The float literal matters for the exact comparison with N_c below: widened to double, -0.001f
  // is not the same number as -0.001.
  const double a = a0 == 0.0 ? static_cast<double>(-0.001f) : a0;
  // The stress pm is found from: the library adds |POP| to the host-sign
  // (tension positive) normal stresses, so in compression-positive sign
  // |POP| comes off them; OCR scales them.
  Vec6 mod = sig;
  // For normal stresses 50, 100, 50 kPa (mean 66.7), a POP of 30 gives 20, 70, 20 and a pmod of
  // 36.7; an OCR of 2 gives 100, 200, 100 and 133.3. With both at 0 the stress stays as it is. The
  // shear components play no part in the mean.
  for (std::size_t i = 0; i < 3; ++i) {
    if (POP != 0.0) mod[i] = sig[i] - std::fabs(POP);
    if (OCR != 0.0) mod[i] = OCR * sig[i];
  }
  const double pmod = (mod[0] + mod[1] + mod[2]) / 3.0;
  // Squares are compared, so the sign does not matter: N_c = 0.5 meets alpha_0 = -0.5 as well as
  // 0.5.
  if (N_c * N_c == a * a)
    rd.fail(at("N_c"), pre +
                           "parameters.N_c equals the magnitude of the working alpha_0 (\"ERROR: "
                           "pm not calculable - division by zero\")");
  // This also catches a POP equal to the initial mean stress, as in 100, 100, 100 kPa with a POP
  // of 100.
  if (pmod == 0.0)
    rd.fail(
        at("N_c"),
        pre + "the initial mean stress is zero (\"ERROR: pm not calculable - division by zero\")");
  if (POP > 0.0) {
    std::ostringstream s;
    s << "parameters.POP = " << POP << " kPa lowers pm: the library adds POP to the host-sign "
      << "(tension positive) stress, so pm is formed from p' - POP = " << pmod
      << " kPa rather than from p' + POP; POP does not express preconsolidation here (OCR does)";
    // With a mean of 66.7 kPa, a POP of 80 leaves -13.3 and is refused, while a POP of 30 leaves
    // 36.7 and only warns.
    if (pmod < 0.0)
      rd.fail(at("POP"), s.str() + ", and a negative stress leaves no pm the model can work with");
    rd.warn(at("POP"), s.str());
  }
}

}  // namespace tervalin::lab::recipe_detail
