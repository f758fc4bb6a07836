#pragma once
// The text tables a command prints: the summary of a run, the cycles of a
// cyclic test, the convergence report, and the library's catalogue.
#include <ostream>
#include <string>
#include <vector>

#include "lab/foundation/catalogue.h"
#include "lab/results/convergence.h"
#include "lab/results/cycles.h"
#include "lab/results/summary.h"

namespace tervalin::lab {

// A number with `prec` significant digits; "-" for not a number.
std::string short_number(double v, int prec = 4);

void print_summary(const std::vector<TestSummary>& rows, std::ostream& out,
                   const std::string& stress_unit);

void print_cycles(const std::string& test, const std::string& csv, const CycleTable& c,
                  std::ostream& out);

// One test's block of the convergence report.
void print_convergence(const std::string& test, const std::vector<RunEnd>& runs, const RunEnd* ref,
                       const std::vector<EndDifference>& diffs, const std::string& stress_unit,
                       std::ostream& out);

// The model name, the parameters with their recipe keys and units, and the
// state variables, rendered from the host's markup.
void print_catalogue(const std::string& library_path, const Catalogue& c, std::ostream& out);

}  // namespace tervalin::lab
