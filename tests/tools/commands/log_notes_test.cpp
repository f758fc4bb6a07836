// What a run says of the library's logs and of a substeps column it could
// not fill: on Windows without a drive F: the library writes no logs, so
// there is no folder to point at and no sub-step to count.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lab/commands/batch_support.h"
#include "tools/lab_test_support.h"

namespace tervalin::lab {
namespace {

namespace fs = std::filesystem;

// A result of `steps` steps after its initial row, each with `substeps`.
TestResult result_with(int steps, long substeps) {
  TestResult r;
  Row initial;
  r.rows.push_back(initial);  // step 0: no task-2 call, no count
  for (int k = 1; k <= steps; ++k) {
    Row row;
    row.step = k;
    row.substeps = substeps;
    r.rows.push_back(row);
  }
  return r;
}

LibraryLogs windows_without_drive_f() {
  LibraryLogs logs;
  logs.folder = "F:\\PlaxisUdsmOutput";
  logs.missing_drive = "F:";
  logs.folder_missing = true;
  return logs;
}

TEST(LogNotes, WithoutDriveFThereIsNoLogFolderToPointAt) {
  const std::string note = logs_note(windows_without_drive_f());
  EXPECT_EQ(note,
            "no library logs: there is no drive F: (the library writes its logs to "
            "F:\\PlaxisUdsmOutput and goes on without them)");
  EXPECT_EQ(note.find("library logs in"), std::string::npos);
}

TEST(LogNotes, AFolderThereIsPointedAtWithTheErrorLogsSize) {
  LibraryLogs logs;
  logs.folder = "/tmp/out/PlaxisUdsmOutput";
  logs.error_log_megabytes = 1.23456;
  EXPECT_EQ(logs_note(logs), "library logs in /tmp/out/PlaxisUdsmOutput (error log 1.23 MB)");
  logs.error_log_megabytes.reset();
  EXPECT_EQ(logs_note(logs), "library logs in /tmp/out/PlaxisUdsmOutput");
}

TEST(LogNotes, AFolderTheLibraryCouldNotMakeIsSaidToBeMissing) {
  LibraryLogs logs;
  logs.folder = "/tmp/out/PlaxisUdsmOutput";
  logs.folder_missing = true;
  EXPECT_EQ(logs_note(logs),
            "no library logs: there is no folder /tmp/out/PlaxisUdsmOutput (the library could "
            "not make it and went on without its logs)");
}

TEST(LogNotes, AnUncountedSubstepsColumnIsExplainedOnceWithItsReason) {
  const std::vector<TestResult> uncounted{result_with(3, -1), result_with(2, -1)};
  EXPECT_EQ(substeps_note(uncounted, windows_without_drive_f()),
            "the substeps column is nan in every row: the laboratory counts the library's "
            "sub-steps in its error log, and without a drive F: there is none");
  LibraryLogs unreadable;
  unreadable.folder = "/tmp/out/PlaxisUdsmOutput";
  EXPECT_EQ(substeps_note(uncounted, unreadable),
            "the substeps column is nan in every row: the laboratory counts the library's "
            "sub-steps in its error log, and /tmp/out/PlaxisUdsmOutput/errdbg.cwy could not be "
            "read");
}

TEST(LogNotes, NoNoteWhenAnyStepWasCountedOrNoStepRan) {
  const LibraryLogs logs = windows_without_drive_f();
  // One counted step anywhere: the column is not empty throughout.
  EXPECT_EQ(substeps_note({result_with(3, -1), result_with(1, 4)}, logs), "");
  // Only initial rows (a test that stopped before its first step): no
  // step to count, nothing to explain.
  EXPECT_EQ(substeps_note({result_with(0, -1)}, logs), "");
  EXPECT_EQ(substeps_note({}, logs), "");
}

TEST(LogNotes, TheFolderIsFoundAsTheRunLeftIt) {
  const testing::ScratchFolder dir("tervalin-lab");
  LibraryLogs logs = find_library_logs(dir.path().string());
  EXPECT_EQ(logs.folder, library_log_folder(dir.path().string()));
  EXPECT_TRUE(logs.missing_drive.empty());  // a path without a drive
  EXPECT_TRUE(logs.folder_missing);
  EXPECT_FALSE(logs.error_log_megabytes);
  fs::create_directories(logs.folder);
  std::ofstream(fs::path(logs.folder) / "errdbg.cwy") << std::string(500000, 'x');
  logs = find_library_logs(dir.path().string());
  EXPECT_FALSE(logs.folder_missing);
  ASSERT_TRUE(logs.error_log_megabytes);
  EXPECT_DOUBLE_EQ(*logs.error_log_megabytes, 0.5);
}

}  // namespace
}  // namespace tervalin::lab
