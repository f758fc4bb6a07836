#pragma once
// What run writes once its batch has run: per test its table, cycles,
// misfits against measured curves and figure; then for the run its
// summary, derived quantities, series figures, manifest and report page.
#include <ostream>
#include <string>
#include <vector>

#include "lab/commands/commands.h"
#include "lab/drive/stage_runner.h"
#include "lab/present/manifest.h"
#include "lab/results/accuracy.h"
#include "lab/results/derived_table.h"
#include "lab/results/summary.h"
#include "lab/results/table.h"

namespace tervalin::lab {

// What the tests of one run share in their outputs.
struct RunFrame {
  const LibraryModel& model;
  const Recipe& recipe;
  const RunOptions& opt;
  ParameterSet params;  // as the tests ran, the option's StepSize included
  StressUnit unit;
};

// One test's outputs, kept for the run's own.
struct TestOutputs {
  Table table;
  TestSummary summary;
  DerivedRow derived;
  ManifestTest manifest;
  std::string cycle_report;  // the test's cycles as printed, empty for a test without
  bool unusable = false;     // its figure not drawn, or a measured file not used
};

// Writes <name>.csv, for a cyclic test <name>-cycles.csv, and with plots
// the figure <name>.png and .svg with its script; compares the test with
// its measured curves.
// `accuracy`: the test's accuracy check, null when it is off; a test it
// finds not converged has the status "completed, not converged".
TestOutputs write_test_outputs(const RunFrame& run, const TestPlan& plan, const TestResult& res,
                               const AccuracyEstimate* accuracy = nullptr);

// Prints the summary, the cycles and the derived quantities; writes
// derived.csv (and derived-cycles.csv), with plots the series figures,
// summary.txt, manifest.toml and, when asked, report.html; says where the
// results and the library's logs are. `no_gnuplot` is the note on a
// missing gnuplot (empty when there is one). Returns false when a figure
// or the report page could not be written.
bool write_run_outputs(const RunFrame& run, const std::vector<TestPlan>& plans,
                       const std::vector<TestResult>& results, std::vector<TestOutputs>& tests,
                       const std::string& no_gnuplot, std::ostream& out);

}  // namespace tervalin::lab
