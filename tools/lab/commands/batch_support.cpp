/*
 * Supports commands that run a batch of tests: it picks the plans, shows progress, completes the
 * list of results and explains the library's logs. run_tests hands run_batch the callback of a
 * BatchBars, whose members remember the current test and stage between reports. After the run,
 * report_logs looks at the log folder once and builds both notes from that one finding.
 */
#include "lab/commands/batch_support.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <sstream>

#include "lab/drive/interrupt.h"

namespace tervalin::lab {

namespace fs = std::filesystem;

// Keeps the recipe's order, whatever the order of opt.only; a name given twice still selects its
// test once, and a name without a test is ignored.
std::vector<TestPlan> selected_tests(const Recipe& recipe, const RunOptions& opt) {
  std::vector<TestPlan> out;
  for (const TestPlan& p : recipe.tests)
    if (opt.only.empty() || std::find(opt.only.begin(), opt.only.end(), p.name) != opt.only.end())
      out.push_back(p);
  return out;
}

BatchProgress BatchBars::callback() {
  if (mode_ == RunOptions::Progress::Off) return {};
  // The callback captures this, so the BatchBars object must outlive the batch and stay where it
  // is.
  return [this](std::size_t test, double f, std::size_t stage) {
    const double now = clock_seconds();
    if (test != current_) {
      current_ = test;
      // No real stage has this value, so the first progress report of a test prints a line at once
      // in Lines mode.
      stage_ = static_cast<std::size_t>(-1);
      test_start_ = last_line_ = now;
      if (mode_ == RunOptions::Progress::Bar)
        bar_ = std::make_unique<ProgressBar>(true, labels_.at(test));
    }
    // A negative fraction marks the end of a test. Resetting current_ lets a later report for the
    // same index start with a new clock and bar.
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
    // The 30 s are checked only when a report arrives; no timer runs here.
    if (stage != stage_ || now - last_line_ >= 30.0) {
      line(test, f, stage, stage != stage_);
      stage_ = stage;
      last_line_ = now;
    }
  };
}

void BatchBars::line(std::size_t test, double f, std::size_t stage, bool begins) {
  const TestPlan& plan = plans_.at(test);
  // A stage index past the plan's list prints an empty name instead of reading out of range.
  const std::string name = stage < plan.stages.size() ? plan.stages[stage].name : "";
  std::printf("  %s: %s stage %zu of %zu '%s', %.0f %% of the test, %.1f s\n",
              labels_.at(test).c_str(), begins ? "begins" : "in", stage + 1, plan.stages.size(),
              name.c_str(), 100.0 * f, clock_seconds() - test_start_);
  std::fflush(stdout);
}

LibraryLogs find_library_logs(const std::string& dir) {
  LibraryLogs logs;
  const fs::path folder = library_log_folder(dir);
  logs.folder = folder.string();
  std::error_code ec;
  // Only a path with a drive (F:\PlaxisUdsmOutput on Windows) can lack one.
  if (folder.has_root_name() && !fs::exists(folder.root_path(), ec))
    logs.missing_drive = folder.root_name().string();
  // With an error code the query does not throw; a folder that cannot be examined counts as
  // missing.
  logs.folder_missing = !fs::is_directory(folder, ec);
  const auto size = fs::file_size(folder / "errdbg.cwy", ec);
  // file_size clears ec on success, so an earlier error does not hide the size. 2500000 bytes give
  // 2.5.
  if (!ec) logs.error_log_megabytes = static_cast<double>(size) / 1e6;
  return logs;
}

std::string logs_note(const LibraryLogs& logs) {
  std::ostringstream s;
  // The drive is tested first because a missing drive also makes the folder missing.
  if (!logs.missing_drive.empty()) {
    s << "no library logs: there is no drive " << logs.missing_drive
      << " (the library writes its logs to " << logs.folder << " and goes on without them)";
  } else if (logs.folder_missing) {
    s << "no library logs: there is no folder " << logs.folder
      << " (the library could not make it and went on without its logs)";
  } else {
    s << "library logs in " << logs.folder;
    if (logs.error_log_megabytes)
      s << " (error log " << std::setprecision(3) << *logs.error_log_megabytes << " MB)";
  }
  return s.str();
}

std::string substeps_note(const std::vector<TestResult>& results, const LibraryLogs& logs) {
  bool steps = false;
  for (const TestResult& r : results)
    for (const Row& row : r.rows) {
      if (row.step == 0) continue;  // the initial state: no task-2 call
      // One counted step is enough to show that the log was read, so no note is needed.
      if (row.substeps >= 0) return "";
      steps = true;
    }
  // With no rows beyond the initial states there is nothing to explain.
  if (!steps) return "";
  std::string why;
  if (!logs.missing_drive.empty())
    why = "and without a drive " + logs.missing_drive + " there is none";
  else
    why = "and " + (fs::path(logs.folder) / "errdbg.cwy").string() + " could not be read";
  return "the substeps column is nan in every row: the laboratory counts the library's "
         "sub-steps in its error log, " +
         why;
}

void report_logs(const std::string& dir, const std::vector<TestResult>& results,
                 std::ostream& out) {
  const LibraryLogs logs = find_library_logs(dir);
  out << logs_note(logs) << "\n";
  const std::string substeps = substeps_note(results, logs);
  if (!substeps.empty()) out << substeps << "\n";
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
  // The results are taken to cover the first plans in order: with 3 results for 5 plans, the loop
  // starts at plans[3]. Each pass appends one result, which keeps results[i] matched to plans[i].
  for (std::size_t i = batch.results.size(); i < plans.size(); ++i) {
    if (interrupt_requested()) {
      // unfinished supplies the name; its failed status and outcome are both replaced, so an
      // interrupted test is not reported as failed.
      TestResult r = unfinished(plans[i], "");
      r.status = "not run: interrupted (Ctrl-C)";
      r.outcome = TestOutcome::interrupted;
      batch.results.push_back(std::move(r));
      continue;
    }
    batch.results.push_back(unfinished(plans[i], i == batch.results.size()
                                                     ? batch.ended_early
                                                     : "not run: the batch ended early"));
  }
  // A member of a local is not moved implicitly on return; without std::move the whole vector
  // would be copied.
  return std::move(batch.results);
}

}  // namespace tervalin::lab
