#pragma once
// What run and converge share: the tests a run selects, the parameter set
// it passes, the batch's progress on the terminal, and the note on the
// library's logs.
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "lab/commands/commands.h"
#include "lab/commands/progress.h"
#include "lab/drive/isolated_batch.h"

namespace tervalin::lab {

std::vector<TestPlan> selected_tests(const Recipe& recipe, const RunOptions& opt);

// The progress of a batch: a bar per test on a terminal; without one, a
// line when a stage begins and at least one every 30 s, each with the
// elapsed time, so that no test runs long without a sign of life.
class BatchBars {
 public:
  BatchBars(RunOptions::Progress mode, std::vector<std::string> labels, std::vector<TestPlan> plans)
      : mode_(mode), labels_(std::move(labels)), plans_(std::move(plans)) {}
  BatchProgress callback();

 private:
  void line(std::size_t test, double fraction, std::size_t stage, bool begins);

  RunOptions::Progress mode_;
  std::vector<std::string> labels_;
  std::vector<TestPlan> plans_;
  std::unique_ptr<ProgressBar> bar_;
  std::size_t current_ = static_cast<std::size_t>(-1);
  std::size_t stage_ = static_cast<std::size_t>(-1);
  double test_start_ = 0, last_line_ = 0;
};

// The library's log folder of a batch run in `dir`, as found after the run.
struct LibraryLogs {
  std::string folder;           // where the library writes its logs
  std::string missing_drive;    // its drive when that does not exist (Windows without F:)
  bool folder_missing = false;  // the folder does not exist
  std::optional<double> error_log_megabytes;  // the size of errdbg.cwy, when it is there
};
LibraryLogs find_library_logs(const std::string& dir);

// The line that says where the library's logs are and how large the error
// log has grown, or that there are none and why.
std::string logs_note(const LibraryLogs& logs);

// When not one step of the results has its sub-steps counted (the
// substeps column is nan in every row but the initial ones), the line that
// says why, once; empty otherwise.
std::string substeps_note(const std::vector<TestResult>& results, const LibraryLogs& logs);

// Prints logs_note and, when there is one, substeps_note.
void report_logs(const std::string& dir, const std::vector<TestResult>& results, std::ostream& out);

// A failed result for a test the batch did not finish.
TestResult unfinished(const TestPlan& plan, const std::string& why);

// Runs the plans in a batch with the bars' progress; a test the batch did
// not finish gets a failed result that says why, so that every plan has
// its result, in the plans' order.
std::vector<TestResult> run_tests(const LibraryModel& model, const Props& props,
                                  const std::vector<TestPlan>& plans, const SolverSettings& solver,
                                  const BatchSetup& setup, BatchBars& bars);

}  // namespace tervalin::lab
