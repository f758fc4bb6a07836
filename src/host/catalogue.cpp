/*
 * Answers the host's catalogue questions from two constant tables and lays the answers out in its
 * fixed-length character buffers. A lookup checks the model number, then the 1-based index, and
 * returns a view of static text, so the view stays valid after the call; the exports hand it to
 * one of the two buffer writers. Rows are found by position alone, which the compile-time checks
 * make sound. No state is shared, so the calls may come in any order.
 */
#include "host/catalogue.h"

#include <algorithm>
#include <cstring>

namespace tervalin {

namespace {

// The host's display markup is passed through: "@k#" is kappa, "_0#" a
// subscript, "^2#" a superscript.
struct ParamRow {
  Param id;
  std::string_view name;
  std::string_view unit;
};

// A parameter's row position plus one is the index the host asks for, so a new parameter needs its
// row at the place its enum value gives.
inline constexpr std::array<ParamRow, kNumParams> kParamRows{{
    {Param::kappa, "@k#", "-"}, {Param::nu, "@n#", "-"},       {Param::lambda, "@l#", "-"},
    {Param::M_c, "M_c#", "-"},  {Param::M_e, "M_e#", "-"},     {Param::N_c, "N_c#", "-"},
    {Param::n_y, "n_y#", "-"},  {Param::r_y, "r_y#", "-"},     {Param::n_p, "n_p#", "-"},
    {Param::m_p, "m_p#", "-"},  {Param::mu, "@m#", "-"},       {Param::psi_r, "psi_r#", "-"},
    {Param::a_r, "a_r#", "-"},  {Param::b_r, "b_r#", "-"},     {Param::alpha_0, "@a#_0#", "-"},
    {Param::h_l, "h_l#", "-"},  {Param::phi_1, "phi_1#", "-"}, {Param::e_0, "e_0#", "-"},
    {Param::OCR, "OCR", "-"},   {Param::POP, "POP", "F/L^2#"}, {Param::StepSize, "StepSize", "-"},
}};

struct StateVarRow {
  StVar id;
  std::string_view name;
};

// "pm" and "init" have no closing "#": the host shows them as written.
inline constexpr std::array<StateVarRow, kNumStateVars> kStateVarRows{{
    {StVar::alpha_x, "alpha_x#"},
    {StVar::alpha_y, "alpha_y#"},
    {StVar::alpha_z, "alpha_z#"},
    {StVar::alpha_xy, "alpha_xy#"},
    {StVar::alpha_yz, "alpha_yz#"},
    {StVar::alpha_zx, "alpha_zx#"},
    {StVar::alpha_scalar, "alpha_scalar#"},
    {StVar::pm, "pm"},
    {StVar::e_current, "e_current#"},
    {StVar::sig_x, "sig_x#"},
    {StVar::sig_y, "sig_y#"},
    {StVar::sig_z, "sig_z#"},
    {StVar::sig_xy, "sig_xy#"},
    {StVar::sig_yz, "sig_yz#"},
    {StVar::sig_zx, "sig_zx#"},
    {StVar::Gamma, "@g#"},
    {StVar::init, "init"},
}};

// Compares each row's id with its position, since the lookups never read the id. A row forgotten
// at the end of a table is caught too: it is zero-filled, and id 0 is right only at position 0.
consteval bool rows_follow_enum_order() {
  for (std::size_t i = 0; i < kParamRows.size(); ++i) {
    if (static_cast<std::size_t>(kParamRows[i].id) != i) return false;
  }
  for (std::size_t i = 0; i < kStateVarRows.size(); ++i) {
    if (static_cast<std::size_t>(kStateVarRows[i].id) != i) return false;
  }
  return true;
}
static_assert(rows_follow_enum_order(), "catalogue rows must follow Props and StVar order");

// Parameter texts must be shorter than the buffer because the length byte takes one place: 254
// characters at most. State-variable names are written without that byte and may fill all 255.
consteval bool texts_fit_buffers() {
  for (const ParamRow& r : kParamRows) {
    if (r.name.size() >= kCatalogueBufferLength || r.unit.size() >= kCatalogueBufferLength) {
      return false;
    }
  }
  for (const StateVarRow& r : kStateVarRows) {
    if (r.name.size() > kCatalogueBufferLength) return false;
  }
  return true;
}
static_assert(texts_fit_buffers());

constexpr std::string_view kWrongModel = "N/A";
constexpr std::string_view kWrongParamIndex = "???";
constexpr std::string_view kWrongStateVarIndex = "N/A";
constexpr std::string_view kModelNotInLibrary = "not in DLL";

// The lower bound is tested before the cast to unsigned, and rejecting 0 keeps the later index - 1
// from going below zero.
bool in_table(std::int32_t index, std::size_t size) noexcept {
  return index >= 1 && static_cast<std::size_t>(index) <= size;
}

// The text without its trailing blanks: what the length byte counts.
std::string_view trim_trailing_blanks(std::string_view text) noexcept {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

void write_counted_text(std::string_view text, char* buffer, std::int64_t length) noexcept {
  if (length <= 0) return;
  const auto total = static_cast<std::size_t>(length);
  // The length byte can count at most 255 characters.
  std::string_view body =
      trim_trailing_blanks(text.substr(0, std::min<std::size_t>(text.size(), 255)));
  // One byte is reserved for the count; total is at least 1 here, so total - 1 cannot wrap. "OCR"
  // in 255 bytes becomes the count 3, three characters and 251 blanks; with a length of 1 only a
  // count of 0 is written.
  body = body.substr(0, std::min(body.size(), total - 1));
  buffer[0] = static_cast<char>(static_cast<unsigned char>(body.size()));
  std::memcpy(buffer + 1, body.data(), body.size());
  std::memset(buffer + 1 + body.size(), ' ', total - 1 - body.size());
}

void write_plain_text(std::string_view text, char* buffer, std::int64_t length) noexcept {
  if (length <= 0) return;
  const auto total = static_cast<std::size_t>(length);
  // A text of 5 characters in a 3-byte buffer gives n = 3 and no padding.
  const std::size_t n = std::min(text.size(), total);
  std::memcpy(buffer, text.data(), n);
  std::memset(buffer + n, ' ', total - n);
}

std::string_view model_name_text(std::int32_t iModel) noexcept {
  return iModel == 1 ? kModelName : kModelNotInLibrary;
}

// An unknown model has 0 parameters, so a host that loops up to the count asks for no names.
std::int32_t param_count(std::int32_t iModel) noexcept {
  return iModel == 1 ? static_cast<std::int32_t>(kNumParams) : 0;
}

std::string_view param_name_text(std::int32_t iModel, std::int32_t iParam) noexcept {
  if (iModel != 1) return kWrongModel;
  if (!in_table(iParam, kParamRows.size())) return kWrongParamIndex;
  return kParamRows[static_cast<std::size_t>(iParam - 1)].name;
}

std::string_view param_unit_text(std::int32_t iModel, std::int32_t iParam) noexcept {
  if (iModel != 1) return kWrongModel;
  if (!in_table(iParam, kParamRows.size())) return kWrongParamIndex;
  return kParamRows[static_cast<std::size_t>(iParam - 1)].unit;
}

std::int32_t state_var_count(std::int32_t iModel) noexcept {
  return iModel == 1 ? static_cast<std::int32_t>(kNumStateVars) : 0;
}

std::string_view state_var_name_text(std::int32_t iModel, std::int32_t iVar) noexcept {
  if (iModel != 1) return kWrongModel;
  if (!in_table(iVar, kStateVarRows.size())) return kWrongStateVarIndex;
  return kStateVarRows[static_cast<std::size_t>(iVar - 1)].name;
}

}  // namespace tervalin
