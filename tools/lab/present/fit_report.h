#pragma once
// What the fit command writes: the report of a fit (fitted values and
// bounds, misfit per curve before and after, sensitivities, correlations,
// confidence intervals and warnings) as text and as CSV tables, the
// figure of each fitted curve before and after with its measured points,
// and the 21 values in the host's order.
#include <ostream>
#include <string>
#include <vector>

#include "lab/foundation/catalogue.h"
#include "lab/foundation/fit_result.h"
#include "lab/foundation/fit_settings.h"

namespace tervalin::lab {

// How the fit ended and what it cost, for the report's head.
struct FitRunFacts {
  std::string recipe;
  std::string library;
  double seconds = 0;
  long library_calls = 0;
  long test_runs = 0;
  double step_tolerance = 0;  // of the step solver during the fit
};

// The text report (printed and written as fit-report.txt).
void print_fit_report(const fit::FitProblem& problem, const std::vector<FitCurveSettings>& curves,
                      const fit::FitResult& result, const FitRunFacts& facts, std::ostream& out);

// parameters.csv, curves.csv, sensitivity.csv and correlation.csv in `dir`.
void write_fit_tables(const std::string& dir, const fit::FitProblem& problem,
                      const std::vector<FitCurveSettings>& curves, const fit::FitResult& result);

// One fitted curve's figure: the measured points (in the laboratory's
// units), the simulated curve at the start and at the fitted values.
struct FitFigure {
  std::string title;
  std::string x_label, y_label;
  const fit::Curve* measured = nullptr;
  const fit::SimulatedCurve* before = nullptr;
  const fit::SimulatedCurve* after = nullptr;
  std::string data;    // the data file the script reads (written by fit_figure_data)
  std::string output;  // path without extension: output.png and output.svg
};

// The data file of a figure: three blocks (measured, before, after) of
// "x,y" lines, separated by two blank lines (gnuplot's index).
std::string fit_figure_data(const FitFigure& f);
std::string fit_figure_script(const FitFigure& f);

// The 21 values in the library's (the host's) order: a table of index,
// name and unit, then the values alone, one per line, to paste into the
// host's material dialog.
std::string host_values_text(const Catalogue& catalogue, const Props& props);

}  // namespace tervalin::lab
