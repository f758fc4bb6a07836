#pragma once
// The cycles of a cyclic stage, aggregated from the rows of its test: per
// cycle the peaks of the amplitude measure, the pore pressure, and the
// range of the driving strain.
#include <cmath>
#include <string>
#include <vector>

#include "lab/drive/stage_runner.h"
#include "lab/foundation/programme.h"
#include "lab/results/table.h"

namespace tervalin::lab {

struct CycleRecord {
  int cycle = 0;
  // Of the amplitude measure (q or τ); not a number for a side of the
  // centre the cycle never went to (a run-away to one side).
  double peak_max = 0, peak_min = 0;
  double du_max = 0, du_end = 0;
  double strain_min = 0, strain_max = 0;  // of the driving strain
  // The double-amplitude strain; not a number unless the cycle went to
  // both sides of its centre.
  double da_strain() const {
    return std::isnan(peak_max) || std::isnan(peak_min) ? NAN : strain_max - strain_min;
  }
};

struct CycleTable {
  std::string peak;    // name of the amplitude quantity: "q" or "tau_xy"
  std::string strain;  // name of the driving strain: "eps_yy" or "eps_xy"
  std::vector<CycleRecord> cycles;
};

// The cycles of the plan's cyclic stage; none when it has none. Each
// cycle counts from the state it starts at (the row before its first).
CycleTable cycle_table(const TestResult& res, const TestPlan& plan, const StressUnit& unit);

}  // namespace tervalin::lab
