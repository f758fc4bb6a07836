#pragma once
// The reader of a recipe's [fit] table. Internal to recipe/.
#include <optional>

#include "lab/recipe/fit_table.h"
#include "lab/recipe/toml_reader.h"

namespace tervalin::lab::recipe_detail {

// Reads [fit] when the recipe has one. Needs the recipe's parameter set
// (the default starts) and its tests (each curve names one).
std::optional<FitSettings> parse_fit_table(const Reader& rd, const toml::table& root,
                                           const Recipe& recipe);

}  // namespace tervalin::lab::recipe_detail
