#pragma once
// The model's 21 parameters as a recipe names them. A recipe key is the
// ASCII form of the library's catalogue name ("@k#" is kappa, "@a#_0#"
// alpha_0): drive/ finds each parameter in the library it loads by that
// name, so this table is the only list of the keys.
#include <array>
#include <cstddef>
#include <string_view>

namespace tervalin::lab {

enum class Param : std::size_t {
  kappa,
  nu,
  lambda,
  M_c,
  M_e,
  N_c,
  n_y,
  r_y,
  n_p,
  m_p,
  mu,
  psi_r,
  a_r,
  b_r,
  alpha_0,
  h_l,
  phi_1,
  e_0,
  OCR,
  POP,
  StepSize,
  Count
};
inline constexpr std::size_t kNumParams = static_cast<std::size_t>(Param::Count);

struct ParamRow {
  Param id;
  std::string_view key;
  // OCR and POP of 0 mean "not used", phi_1 and alpha_0 of 0 take the
  // library's defaults: a recipe may leave these out.
  bool optional;
};

inline constexpr std::array<ParamRow, kNumParams> kParams{{
    {Param::kappa, "kappa", false},
    {Param::nu, "nu", false},
    {Param::lambda, "lambda", false},
    {Param::M_c, "M_c", false},
    {Param::M_e, "M_e", false},
    {Param::N_c, "N_c", false},
    {Param::n_y, "n_y", false},
    {Param::r_y, "r_y", false},
    {Param::n_p, "n_p", false},
    {Param::m_p, "m_p", false},
    {Param::mu, "mu", false},
    {Param::psi_r, "psi_r", false},
    {Param::a_r, "a_r", false},
    {Param::b_r, "b_r", false},
    {Param::alpha_0, "alpha_0", true},
    {Param::h_l, "h_l", false},
    {Param::phi_1, "phi_1", true},
    {Param::e_0, "e_0", false},
    {Param::OCR, "OCR", true},
    {Param::POP, "POP", true},
    {Param::StepSize, "StepSize", false},
}};

consteval bool param_rows_follow_enum_order() {
  for (std::size_t i = 0; i < kParams.size(); ++i)
    if (static_cast<std::size_t>(kParams[i].id) != i) return false;
  return true;
}
static_assert(param_rows_follow_enum_order());

constexpr std::string_view param_key(Param p) { return kParams[static_cast<std::size_t>(p)].key; }

// The values of a parameter set, one per Param.
struct ParameterSet {
  std::array<double, kNumParams> values{};
  double& operator[](Param p) { return values[static_cast<std::size_t>(p)]; }
  double operator[](Param p) const { return values[static_cast<std::size_t>(p)]; }
  bool operator==(const ParameterSet&) const = default;
};

}  // namespace tervalin::lab
