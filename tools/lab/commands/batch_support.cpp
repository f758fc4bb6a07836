#include "lab/commands/batch_support.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iomanip>

namespace tervalin::lab {

namespace fs = std::filesystem;

std::vector<TestPlan> selected_tests(const Recipe& recipe, const RunOptions& opt) {
  std::vector<TestPlan> out;
  for (const TestPlan& p : recipe.tests)
    if (opt.only.empty() || std::find(opt.only.begin(), opt.only.end(), p.name) != opt.only.end())
      out.push_back(p);
  return out;
}

BatchProgress BatchBars::callback() {
  if (mode_ == RunOptions::Progress::Off) return {};
  return [this](std::size_t test, double f, std::size_t stage) {
    const double now = clock_seconds();
    if (test != current_) {
      current_ = test;
      stage_ = static_cast<std::size_t>(-1);
      test_start_ = last_line_ = now;
      if (mode_ == RunOptions::Progress::Bar)
        bar_ = std::make_unique<ProgressBar>(true, labels_.at(test));
    }
    if (f < 0.0) {
      if (mode_ == RunOptions::Progress::Lines)
        std::printf("  %s: ended after %.1f s\n", labels_.at(test).c_str(), now - test_start_);
      bar_.reset();
      current_ = static_cast<std::size_t>(-1);
      std::fflush(stdout);
      return;
    }
    if (mode_ == RunOptions::Progress::Bar) {
      (*bar_)(f);
      return;
    }
    if (stage != stage_ || now - last_line_ >= 30.0) {
      line(test, f, stage, stage != stage_);
      stage_ = stage;
      last_line_ = now;
    }
  };
}

void BatchBars::line(std::size_t test, double f, std::size_t stage, bool begins) {
  const TestPlan& plan = plans_.at(test);
  const std::string name = stage < plan.stages.size() ? plan.stages[stage].name : "";
  std::printf("  %s: %s stage %zu of %zu '%s', %.0f %% of the test, %.1f s\n",
              labels_.at(test).c_str(), begins ? "begins" : "in", stage + 1, plan.stages.size(),
              name.c_str(), 100.0 * f, clock_seconds() - test_start_);
  std::fflush(stdout);
}

void report_logs(const std::string& dir, std::ostream& out) {
  const fs::path logs = library_log_folder(dir);
  std::error_code ec;
  const auto size = fs::file_size(logs / "errdbg.cwy", ec);
  out << "library logs in " << logs.string();
  if (!ec)
    out << " (error log " << std::setprecision(3) << static_cast<double>(size) / 1e6 << " MB)";
  out << "\n";
}

TestResult unfinished(const TestPlan& plan, const std::string& why) {
  TestResult r;
  r.name = plan.name;
  r.outcome = TestOutcome::failed;
  r.status = "FAILED: " + why;
  return r;
}

std::vector<TestResult> run_tests(const LibraryModel& model, const Props& props,
                                  const std::vector<TestPlan>& plans, const SolverSettings& solver,
                                  const BatchSetup& setup, BatchBars& bars) {
  BatchOutcome batch = run_batch(model, props, plans, solver, setup, bars.callback());
  for (std::size_t i = batch.results.size(); i < plans.size(); ++i)
    batch.results.push_back(unfinished(plans[i], i == batch.results.size()
                                                     ? batch.ended_early
                                                     : "not run: the batch ended early"));
  return std::move(batch.results);
}

}  // namespace tervalin::lab
