#pragma once
// The [fit] table of a recipe: which parameters a calibration may change
// (with bounds, start and scale), the measured curves it fits (per test: a
// file, its x and y columns with unit scale factors, a weight, an x range)
// and the optimiser's budget. Read and checked by the recipe reader; the
// measured files are read, and the settings checked as a whole, by the
// fit command before any run (docs/fit.md). The source line of every key is
// kept, so that those later checks name the line too.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lab/foundation/fit_settings.h"
#include "lab/foundation/parameters.h"

namespace tervalin::lab {

// The parameters a fit may change: all but StepSize, a numerical setting
// rather than a property of the soil.
std::vector<std::string> fittable_parameter_keys();
// All parameter keys, for the message on an unknown one.
std::vector<std::string> parameter_keys();

// The text of a recipe that runs the fitted parameter set: the recipe file
// `recipe_file` with the given parameters set to their values, its title
// marked as fitted, its [fit] table left out, and its relative file paths
// rewritten relative to `output_dir`, where the text is to be written.
// Throws RecipeError when the recipe cannot be read.
std::string fitted_recipe_text(const std::string& recipe_file,
                               const std::vector<std::pair<std::string, double>>& values,
                               const std::string& output_dir);

}  // namespace tervalin::lab
