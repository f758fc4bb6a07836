#include "lab/recipe/parameter_guide.h"

#include <cmath>
#include <cstdio>

namespace tervalin::lab {

namespace {

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// kPa per unit of the recipe's stress, or NaN for a unit not known here.
double kpa_per_unit(std::string_view unit) {
  if (unit == "kPa") return 1.0;
  if (unit == "Pa") return 1e-3;
  if (unit == "MPa") return 1e3;
  return std::nan("");
}

}  // namespace

const ParameterGuideRow* find_parameter_guide(std::string_view key) {
  for (const ParameterGuideRow& r : kParameterGuide) {
    if (r.key == key) return &r;
  }
  return nullptr;
}

std::string range_warning(std::string_view key, double value, std::string_view stress_unit) {
  const ParameterGuideRow* r = find_parameter_guide(key);
  if (r == nullptr || std::isnan(r->typical_low)) return {};
  if (r->zero_is_default && value == 0.0) return {};
  const double scale = r->is_stress ? kpa_per_unit(stress_unit) : 1.0;
  if (std::isnan(scale)) return {};
  const double v = value * scale;
  if (v >= r->typical_low && v <= r->typical_high) return {};
  const std::string unit = r->is_stress ? " kPa" : "";
  std::string out = "parameters." + std::string(key) + " = " + number(value);
  // Appended piece by piece: GCC 12 at -O3 reports a false overlap
  // (-Werror=restrict) in operator+(const char*, std::string&&) here.
  if (r->is_stress && stress_unit != "kPa") {
    out += ' ';
    out += stress_unit;
  }
  if (std::isnan(v)) {
    out += " is not a number";
  } else if (r->typical_low == r->typical_high) {
    out += ": usually " + number(r->typical_low) + unit;
  } else {
    out += std::string(v < r->typical_low ? " is below" : " is above") + " the typical range " +
           number(r->typical_low) + " to " + number(r->typical_high) + unit + " of clays";
  }
  return out + " — " + std::string(r->meaning) + "; fixed by: " + std::string(r->fixed_by);
}

}  // namespace tervalin::lab
