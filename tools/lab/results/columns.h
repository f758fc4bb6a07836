#pragma once
// The one registry of the laboratory's named columns: what the CSV holds,
// what the figures draw, what measured curves and fits are compared on.
// State variables are columns under the ASCII form of their catalogue
// names; the void ratio "e" is the state variable the catalogue calls
// "e_current".
#include <string>
#include <vector>

#include "lab/drive/stage_runner.h"
#include "lab/foundation/catalogue.h"
#include "lab/results/table.h"

namespace tervalin::lab {

// The step table of a test: step, stage, cycle, the six strains and six
// effective stresses (compression positive, engineering shear strains), p,
// q, q_signed, eps_v, eps_q, e, du, ru, u, every state variable, and the
// solver's counts of the step (task-2 evaluations, difference tangents,
// Broyden updates, damped steps, residual, cuts, the library's sub-steps as
// measured).
Table step_table(const TestResult& res, const Catalogue& cat, const StressUnit& unit);

// The header cells of the step table, in order.
std::vector<std::string> table_header(const Catalogue& cat, const std::string& stress_unit);

}  // namespace tervalin::lab
