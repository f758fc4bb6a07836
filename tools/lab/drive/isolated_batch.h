#pragma once
// Runs a batch of tests in a child process of its own, so that nothing of
// the batch stays in the tool's process:
// - the library's logs go to a folder of the batch's choosing (the child
//   starts in that folder: the library places its logs below the working
//   folder of its process and keeps them open for the process's life);
// - a parameter set on which the library stops its process ends the
//   batch, with the library's message, not the tool;
// - the library's log state does not accumulate over many batches (a fit).
// The results come back over a pipe, test by test, so the tests completed
// before a stop are kept.
//
// On Windows the batch runs in the tool's own process (there is no fork):
// the DLL writes its logs to F:\PlaxisUdsmOutput whatever the working
// folder, and a parameter set on which the library stops its process ends
// the tool, with the library's message on standard error and in its user
// log.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "lab/drive/library_model.h"
#include "lab/drive/stage_runner.h"
#include "lab/foundation/programme.h"

namespace tervalin::lab {

struct BatchSetup {
  // Absolute; the library writes PlaxisUdsmOutput/ below it.
  std::string log_folder;
  // Keep the library's error log; else each call's trace is read for the
  // sub-step count and dropped (the user log is always kept).
  bool keep_error_log = true;
  // Task 1 of the batch's first test writes the initialisation report of
  // its stress point into the user log.
  bool report_first_point = true;
};

struct BatchOutcome {
  std::vector<TestResult> results;  // fewer than the plans when the batch ended early
  std::string ended_early;          // empty, or why the batch ended before its last test
};

// Called in the child: fraction of test `test` done, from 0 to 1, with the
// stage it is in, and a negative fraction once the test has ended.
using BatchProgress = std::function<void(std::size_t test, double fraction, std::size_t stage)>;

BatchOutcome run_batch(const LibraryModel& model, const Props& props,
                       const std::vector<TestPlan>& plans, const SolverSettings& set,
                       const BatchSetup& setup, const BatchProgress& progress = {});

// The folder the library writes its logs to in a batch run with
// `log_folder` (BatchSetup::log_folder).
std::string library_log_folder(const std::string& log_folder);

// The encoding of a result on the pipe; exposed for its round-trip test.
std::string encode_result(const TestResult& r);
// Decodes the results at the front of `bytes`, removing them; an
// incomplete record at the end stays.
std::vector<TestResult> decode_results(std::string& bytes);

}  // namespace tervalin::lab
