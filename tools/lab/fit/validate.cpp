/*
 * Collects the faults of a fit problem as pairs of a dotted recipe key and a message, going on
 * after a fault so that one pass reports many. validate_fit checks the parameter names against the
 * caller's two lists, then appends what problem_errors finds in the names, parameters, curves and
 * budget. The helpers share only the vector they append to, so its order follows the order of the
 * calls. An empty result means that each check passed.
 */
#include "lab/fit/validate.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include "lab/foundation/number_text.h"

namespace tervalin::lab::fit {
namespace {

// Default stream precision gives six significant digits, so 0.12345678 reads 0.123457 and two
// close bounds can look equal in a message.
std::string number(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void check_parameter(const FreeParameter& p, std::vector<FitError>& errors) {
  const std::string key = "fit.parameters." + p.name;
  // The flag lets all three fields be reported before leaving. A NaN start must not get further,
  // since both comparisons in the bounds test would be false and let it pass.
  bool finite = true;
  for (const auto& [field, value] :
       {std::pair{"lower", p.lower}, std::pair{"upper", p.upper}, std::pair{"start", p.start}}) {
    if (!std::isfinite(value)) {
      errors.push_back({key + "." + field, "is not a finite number"});
      finite = false;
    }
  }
  if (!finite) return;
  // Equal bounds fail too, because scaled values from 0 to 1 need a width above zero. The start is
  // not tested then: no value lies within inverted bounds.
  if (!(p.lower < p.upper)) {
    errors.push_back({key + ".lower", "lower bound " + number(p.lower) +
                                          " is not below the upper bound " + number(p.upper)});
    return;
  }
  // Testing the lower bound is enough, as the upper one is already known to be above it.
  if (p.log_scale && !(p.lower > 0)) {
    errors.push_back(
        {key + ".lower",
         "a parameter on a log scale needs a lower bound above 0, not " + number(p.lower)});
  }
  if (p.start < p.lower || p.start > p.upper) {
    errors.push_back({key + ".start", "start " + number(p.start) + " lies outside its bounds [" +
                                          number(p.lower) + ", " + number(p.upper) + "]"});
  }
}

void check_curve(const Curve& curve, std::size_t free_parameters, std::vector<FitError>& errors) {
  const std::string key = "fit.curves." + curve.name;
  // The negated comparison catches NaN; isfinite is there for an infinite weight.
  if (!(curve.weight > 0) || !std::isfinite(curve.weight)) {
    errors.push_back({key + ".weight", "must be a positive number, not " + number(curve.weight)});
  }
  // Infinite ends pass and mean an open range; equal ends pass as well. NaN needs its own test
  // because it compares false with everything.
  if (std::isnan(curve.x_min) || std::isnan(curve.x_max) || curve.x_min > curve.x_max) {
    errors.push_back({key + ".x_range", "the x range [" + number(curve.x_min) + ", " +
                                            number(curve.x_max) + "] is inverted"});
    return;
  }
  // Must come before the loop, which indexes y by the positions of x.
  if (curve.x.size() != curve.y.size()) {
    errors.push_back({key, "has " + std::to_string(curve.x.size()) + " x values but " +
                               std::to_string(curve.y.size()) + " y values"});
    return;
  }
  std::size_t in_range = 0;
  for (std::size_t i = 0; i < curve.x.size(); ++i) {
    // Points outside the x range must be finite too. The first bad one ends the check, so a curve
    // gives at most one such error, numbered from 1.
    if (!std::isfinite(curve.x[i]) || !std::isfinite(curve.y[i])) {
      errors.push_back({key, "measured point " + std::to_string(i + 1) + " is not finite"});
      return;
    }
    if (curve.x[i] >= curve.x_min && curve.x[i] <= curve.x_max) ++in_range;
  }
  // Each curve must have enough points by itself; they are not summed over curves. With x = 1, 2,
  // 3, 4, a range [2, 3] and 3 free parameters, in_range is 2 and the curve is rejected.
  if (in_range < free_parameters) {
    errors.push_back({key, "has " + counted(in_range, "measured point") + " in its x range [" +
                               number(curve.x_min) + ", " + number(curve.x_max) +
                               "], fewer than the " + std::to_string(free_parameters) +
                               " free parameters"});
  }
}

void check_budget(const FitProblem& problem, std::vector<FitError>& errors) {
  const Budget& b = problem.budget;
  if (b.starts < 1) errors.push_back({"fit.budget.starts", "must be at least 1"});
  if (b.threads < 1) errors.push_back({"fit.budget.threads", "must be at least 1"});
  // Each starting point costs one evaluation: 4 starts pass with a budget of 4 and fail with 3.
  if (b.max_evaluations < std::max<std::size_t>(b.starts, 1)) {
    errors.push_back({"fit.budget.max_evaluations", std::to_string(b.max_evaluations) +
                                                        " is fewer than the " +
                                                        std::to_string(b.starts) + " starts"});
  }
  for (const auto& [field, value] : {std::pair{"misfit_tolerance", b.misfit_tolerance},
                                     std::pair{"parameter_tolerance", b.parameter_tolerance}}) {
    // Zero is allowed, and the negated form rejects NaN.
    if (!(value >= 0) || !std::isfinite(value))
      errors.push_back({std::string("fit.budget.") + field,
                        "must be a number of at least 0, not " + number(value)});
  }
  if (!(problem.confidence > 0 && problem.confidence < 1)) {
    errors.push_back({"fit.confidence",
                      "must lie between 0 and 1 (exclusive), not " + number(problem.confidence)});
  }
}

// An insert that adds nothing marks a repeat, so a name listed three times gives two errors.
// Nameless entries stay out of the set.
template <class Item>
void check_names(const std::vector<Item>& items, const std::string& table,
                 std::vector<FitError>& errors) {
  std::set<std::string> seen;
  for (const auto& item : items) {
    if (item.name.empty())
      errors.push_back({table, "an entry has no name"});
    else if (!seen.insert(item.name).second)
      errors.push_back({table + "." + item.name, "is listed twice"});
  }
}

}  // namespace

std::vector<FitError> problem_errors(const FitProblem& problem) {
  std::vector<FitError> errors;
  if (problem.parameters.empty()) errors.push_back({"fit.parameters", "names no free parameter"});
  if (problem.curves.empty()) errors.push_back({"fit.curves", "names no measured curve"});
  check_names(problem.parameters, "fit.parameters", errors);
  check_names(problem.curves, "fit.curves", errors);
  for (const auto& p : problem.parameters) check_parameter(p, errors);
  for (const auto& c : problem.curves) check_curve(c, problem.parameters.size(), errors);
  check_budget(problem, errors);
  return errors;
}

std::vector<FitError> validate_fit(const FitProblem& problem, const std::vector<std::string>& known,
                                   const std::vector<std::string>& fittable) {
  std::vector<FitError> errors;
  for (const auto& p : problem.parameters) {
    // check_names reports the nameless entry later, through problem_errors.
    if (p.name.empty()) continue;
    const std::string key = "fit.parameters." + p.name;
    if (!contains(known, p.name))
      errors.push_back({key, "unknown parameter '" + p.name + "'"});
    else if (!contains(fittable, p.name))
      errors.push_back({key, "'" + p.name + "' is fixed: a fit cannot change it"});
  }
  const auto rest = problem_errors(problem);
  errors.insert(errors.end(), rest.begin(), rest.end());
  return errors;
}

// Each line ends in a newline, the last included; no errors give an empty string.
std::string format_errors(const std::vector<FitError>& errors) {
  std::string text;
  for (const auto& e : errors) text += e.key + ": " + e.message + "\n";
  return text;
}

}  // namespace tervalin::lab::fit
