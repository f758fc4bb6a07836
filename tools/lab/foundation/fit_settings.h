#pragma once
// The settings of a calibration as the recipe's [fit] table gives them: the
// free parameters, the measured curves (which test, which file and columns,
// with unit factors, a weight and an x range) and the optimiser's budget.
// Read by recipe/, checked and run by the fit command, labelled by present/.
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lab/foundation/fit_problem.h"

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
  // The standard deviation of the measured y, in the file's unit (times
  // y_scale, as the values), when known: the report compares the fitted
  // curve's rms with it.
  double noise = std::numeric_limits<double>::quiet_NaN();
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

}  // namespace tervalin::lab
