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

// A progress bar per test of the batch, labelled by `label` of the test.
class BatchBars {
 public:
  BatchBars(bool on, std::vector<std::string> labels) : on_(on), labels_(std::move(labels)) {}
  BatchProgress callback();

 private:
  bool on_;
  std::vector<std::string> labels_;
  std::unique_ptr<ProgressBar> bar_;
  std::size_t current_ = static_cast<std::size_t>(-1);
};

// Where the library's logs went, and how large the error log has grown.
void report_logs(const std::string& dir, std::ostream& out);

// A failed result for a test the batch did not finish.
TestResult unfinished(const TestPlan& plan, const std::string& why);

}  // namespace tervalin::lab
