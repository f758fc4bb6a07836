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

#include "lab/fit/problem.h"
#include "lab/recipe/parameters.h"

namespace tervalin::lab {

// One measured curve of [fit.curves.NAME].
struct FitCurveSettings {
  std::string name;
  std::string test;      // the recipe test that gives the simulated curve
  std::string file;      // absolute path of the measured CSV
  std::string x, y;      // the laboratory's columns compared
  std::string x_column;  // the measured file's columns (default: x and y)
  std::string y_column;
  // The measured values times these are in the laboratory's units (a
  // strain in % has x_scale = 0.01, a stress in MPa y_scale = 1000).
  double x_scale = 1;
  double y_scale = 1;
  double weight = 1;
  // In the laboratory's units; the ends default to ±infinity.
  double x_min = -std::numeric_limits<double>::infinity();
  double x_max = std::numeric_limits<double>::infinity();
  // When set, only the simulated rows of this stage (1-based) make the
  // curve, so that a loading branch can be fitted without its unloading.
  std::optional<int> stage;
};

struct FitSettings {
  // Names, bounds, starts (the [parameters] value when no start is given)
  // and scales, in the order of their names (TOML tables keep no order).
  std::vector<fit::FreeParameter> parameters;
  std::vector<FitCurveSettings> curves;  // in the order of their names
  fit::Budget budget;
  double confidence = 0.95;
  // The source line of each key read ("fit.parameters.lambda.start").
  std::map<std::string, int> lines;

  // The line of `key`, or of the nearest enclosing key that has one (a
  // key left out reports its table's line); 0 when none is known.
  int line_of(const std::string& key) const;
};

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
