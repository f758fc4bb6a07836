#pragma once
// A laboratory test as a sequence of stages on one stress point, and the
// runner that drives it as the host drives a stress point: task 1 once,
// then per step task 3 at the start-of-step state and task 2 with that Dmat
// and Kw, the state vector carried from step to step.
#include <functional>
#include <string>
#include <vector>

#include "lab/drive/library_model.h"
#include "lab/drive/library_step.h"
#include "lab/foundation/outcome.h"
#include "lab/foundation/programme.h"

namespace tervalin::lab {

// An accepted step of a test, with the solver's counts of it (substeps -1
// when the library's log could not be read).
struct Row : SolverCounts {
  long step = 0;
  int stage = 0;
  int cycle = 0;
  PointState state;
  double du = 0;  // excess pore pressure since the test start, compression positive
  double ru = 0;  // du over the reference effective stress at the first undrained stage
};

struct TestResult {
  std::string name;
  std::vector<Row> rows;
  std::string status = "completed";
  TestOutcome outcome = TestOutcome::completed;
  // Did not complete: failed, ended at zero effective stress, or abandoned
  // at a Ctrl-C (its rows are those computed before).
  bool failed() const { return outcome == TestOutcome::failed || interrupted(); }
  bool interrupted() const { return outcome == TestOutcome::interrupted; }
  // The step that failed, when one did: its task-2 evaluations and its
  // deepest cut (it has no row).
  int failed_step_evaluations = 0, failed_step_cuts = 0;
  long calls = 0;  // USER_MOD calls of the test
};

// The value of a measure at a row.
double measure_value(const Measure& m, const PointState& s, double du, double ru);

// The fraction of the test done, and the stage (0-based) it is in.
using Progress = std::function<void(double fraction, std::size_t stage)>;

// Runs the plan on a fresh stress point. Never throws for a step that does
// not converge or a call that breaks the buffer contract: the result says
// failed, with the reason, and keeps the rows up to there. A step whose
// stresses, strains or state are not finite fails the test there; a step
// that reaches zero or tensile mean effective stress ends it with the
// status "zero effective stress at step N" (not completed).
TestResult run_test(const LibraryModel& model, const Props& props, const TestPlan& plan,
                    const SolverSettings& set, bool report_point, const Progress& progress = {});

}  // namespace tervalin::lab
