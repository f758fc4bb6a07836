#pragma once
// Checks of the fit settings before any simulation runs. Pure functions:
// each error names the recipe key it concerns, so the recipe reader can add
// the file and line of that key.
#include <string>
#include <vector>

#include "lab/foundation/fit_problem.h"

namespace tervalin::lab::fit {

struct FitError {
  std::string key;  // e.g. "fit.parameters.lambda.start", "fit.curves.oedometer"
  std::string message;
};

// The checks that need nothing but the problem: bounds, starts, scales,
// weights, x ranges, points in range against the free parameters, the
// budget.
std::vector<FitError> problem_errors(const FitProblem& problem);

// Every check: problem_errors, and that each free parameter is one of the
// `known` parameter keys and among the `fittable` ones (the others, such as
// switches and the step size, are fixed).
std::vector<FitError> validate_fit(const FitProblem& problem, const std::vector<std::string>& known,
                                   const std::vector<std::string>& fittable);

// One "key: message" line per error.
std::string format_errors(const std::vector<FitError>& errors);

}  // namespace tervalin::lab::fit
