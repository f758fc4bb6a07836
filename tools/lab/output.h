#pragma once
// The tables of a test: one CSV row per accepted step, and for cyclic tests
// one row per cycle.
#include <string>
#include <vector>

#include "lab/library_model.h"
#include "lab/test_runner.h"

namespace tervalin::lab {

// Column names of the step table, each "name [unit]": step, stage, cycle,
// the six strains and six effective stresses (compression positive,
// engineering shear strains), p, q, q_signed, eps_v, eps_q, e, du, ru, u,
// every state variable under its catalogue name, and the diagnostics of the
// step (task-2 iterations, finite-difference tangents, residual, cuts,
// library sub-steps).
std::vector<std::string> table_header(const Catalogue& cat, const std::string& stress_unit);
// The name part of a header cell ("q [kPa]" gives "q").
std::string column_name(const std::string& header_cell);

void write_table(const std::string& file, const TestResult& res, const Catalogue& cat,
                 const std::string& stress_unit);
void write_cycles(const std::string& file, const TestResult& res, const TestPlan& plan,
                  const std::string& stress_unit);

// Splits one CSV line into cells (no quoting: the laboratory writes none).
std::vector<std::string> split_csv(const std::string& line);

}  // namespace tervalin::lab
