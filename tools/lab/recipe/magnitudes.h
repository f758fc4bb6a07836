#pragma once
// Plausibility of the recipe's stresses for its unit, checked before any
// call: a stress typed in the wrong unit is a factor of 1000 off, which the
// library (its constants in kPa) does not tell apart from a real state
// until a step fails or a test runs for minutes. Internal to recipe/.
#include <string_view>

#include "lab/recipe/toml_reader.h"

namespace tervalin::lab::recipe_detail {

// Plausible effective stresses of a soil sample, in kPa: below 1 kPa the
// library keeps the mean stress at 1 kPa, and no soil is tested or found
// above 20 MPa.
inline constexpr double kLowestPlausibleKpa = 1.0;
inline constexpr double kHighestPlausibleKpa = 20000.0;
// A history stage or test stress this many times above or below the
// initial state is orders of magnitude off it.
inline constexpr double kOrdersOfMagnitude = 100.0;

// Warns, naming the key and its line, of each stress of the recipe outside
// the plausible range, and of each stage or test stress that differs from
// the initial state it starts from by orders of magnitude. Reads the
// document's `sigma_v`, `p` and `stress` keys under [initial], [histories]
// and the tests (their own initial state, consolidation, histories, stress
// lists and path points); the parameters, sets and fit are not stresses of
// a state.
void warn_implausible_stresses(const Reader& rd, const toml::table& root,
                               std::string_view stress_unit, double kpa_per_unit);

}  // namespace tervalin::lab::recipe_detail
