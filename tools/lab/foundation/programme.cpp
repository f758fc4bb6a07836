/*
 * Translates measures to and from the names used in recipes and messages. The two directions are
 * written out separately, so a new name has to be added to both; QSigned shares the name "q",
 * which reads back as Q.
 */
#include "lab/foundation/programme.h"

#include <sstream>

namespace tervalin::lab {

std::string measure_name(const Measure& m) {
  switch (m.kind) {
    case Measure::Kind::Strain:
      return "eps_" + std::string(kComponentNames[m.component]);
    case Measure::Kind::Stress:
      return "sigma_" + std::string(kComponentNames[m.component]);
    case Measure::Kind::P:
      return "p";
    case Measure::Kind::Q:
      return "q";
    case Measure::Kind::QSigned:
      return "q";
    case Measure::Kind::Du:
      return "du";
    case Measure::Kind::Ru:
      return "ru";
  }
  return "?";
}

std::string measure_amount(const Measure& m, double value) {
  std::ostringstream o;
  o << value;
  // Strain and ru are dimensionless and stay bare: 0.05 of eps_yy gives "0.05", 100 of q gives
  // "100 kPa".
  const bool stress = m.kind != Measure::Kind::Strain && m.kind != Measure::Kind::Ru;
  if (stress) o << " kPa";
  return o.str();
}

std::optional<Measure> measure_of(std::string_view key) {
  if (key == "q") return Measure{Measure::Kind::Q, 0};
  if (key == "p") return Measure{Measure::Kind::P, 0};
  if (key == "du") return Measure{Measure::Kind::Du, 0};
  if (key == "ru") return Measure{Measure::Kind::Ru, 0};
  // The index becomes the component: "sigma_xy" matches at i = 3.
  for (std::size_t i = 0; i < 6; ++i) {
    if (key == "eps_" + std::string(kComponentNames[i])) return Measure{Measure::Kind::Strain, i};
    if (key == "sigma_" + std::string(kComponentNames[i])) return Measure{Measure::Kind::Stress, i};
  }
  return std::nullopt;
}

}  // namespace tervalin::lab
