// When each log is opened, restarted and written, across calls and across
// processes. Every case runs its calls in fresh processes and reads the
// files afterwards.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "abi/fresh_process.h"
#include "abi/log_settle.h"
#include "abi/model_case.h"

namespace tervalin::testing_support {
namespace {

using Lines = std::vector<std::string>;

class LogLifecycle : public FreshProcessTest {};

host::HostCall task_call(std::int32_t task) {
  host::HostCall c = make_call(task, base_props());
  set_sig0(c, {-90, -120, -90, 0, 0, 0});
  c.StVar0[8] = 0.8;
  return c;
}

void call_task(std::int32_t task) {
  host::HostCall c = task_call(task);
  c.call(library());
}

// Task 1 for a point, already initialised or not.
void call_task1(std::int32_t iPos1, std::int32_t iPos2, bool initialised) {
  host::HostCall c = task_call(1);
  c.iPos1 = iPos1;
  c.iPos2 = iPos2;
  if (initialised) c.StVar0[16] = 123.0;
  c.call(library());
}

#define RUN_PROCESS(empty_first, ...)                                    \
  EXPECT_EXIT(run_in_folder(folder_, empty_first, [&] { __VA_ARGS__; }), \
              ::testing::ExitedWithCode(0), "")

TEST_F(LogLifecycle, FirstCallOpensOnlyTheErrorLog) {
  RUN_PROCESS(true, call_task(3));
  EXPECT_EQ(read_lines(error_log(folder_)), (Lines{" ERROR DBG", " 3"}));
  EXPECT_FALSE(fs::exists(user_log(folder_)));
}

TEST_F(LogLifecycle, EveryKnownTaskWritesItsCodeAndUnknownOnesDoNot) {
  RUN_PROCESS(true, call_task(4); call_task(7); call_task(5); call_task(0); call_task(6);
              call_task(3); call_task(-2));
  EXPECT_EQ(read_lines(error_log(folder_)), (Lines{" ERROR DBG", " 4", " 5", " 6", " 3"}));
  EXPECT_FALSE(fs::exists(user_log(folder_)));
}

TEST_F(LogLifecycle, UnknownTaskAloneStillOpensTheErrorLog) {
  RUN_PROCESS(true, call_task(7));
  EXPECT_EQ(read_lines(error_log(folder_)), (Lines{" ERROR DBG"}));
}

TEST_F(LogLifecycle, Task2WritesItsCodeBeforeTheIntegration) {
  RUN_PROCESS(true, {
    host::HostCall c = task_call(1);
    c.iPos1 = 2;
    c.call(library());
    c.iTask = 2;
    c.dStrain[1] = -1e-5;
    c.call(library());
  });
  const auto lines = read_lines(error_log(folder_));
  ASSERT_TRUE(lines.has_value());
  ASSERT_GE(lines->size(), 3u);
  EXPECT_EQ((*lines)[0], " ERROR DBG");
  EXPECT_EQ((*lines)[1], " 1");
  EXPECT_EQ((*lines)[2], " 2");
}

TEST_F(LogLifecycle, ErrorLogAccumulatesOverProcesses) {
  RUN_PROCESS(true, call_task(4));
  RUN_PROCESS(false, call_task(5); call_task(4));
  EXPECT_EQ(read_lines(error_log(folder_)), (Lines{" ERROR DBG", " 4", " ERROR DBG", " 5", " 4"}));
}

TEST_F(LogLifecycle, InitialisedPointsOnlyAppendTheOpeningLine) {
  // The report point included: an initialised point does not restart the log.
  RUN_PROCESS(true, call_task1(1, 1, true); call_task1(3, 2, true));
  RUN_PROCESS(false, call_task1(1, 1, true));
  EXPECT_EQ(read_lines(user_log(folder_)), (Lines{" starting next phase", " starting next phase"}));
  EXPECT_EQ(read_lines(error_log(folder_)), (Lines{" ERROR DBG", " 1", " 1", " ERROR DBG", " 1"}));
}

TEST_F(LogLifecycle, ReportPointRestartsTheUserLogWhateverItHeld) {
  RUN_PROCESS(true, {
    fs::create_directories("PlaxisUdsmOutput");
    std::ofstream("PlaxisUdsmOutput/usrdbg.cwy") << "old content\nof an earlier run\n";
    call_task1(2, 1, false);  // opens the log: " starting next phase" appended
    call_task1(1, 1, false);  // restarts it
    call_task1(3, 1, false);  // writes nothing more
  });
  const auto lines = read_lines(user_log(folder_));
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->size(), 23u);
  EXPECT_EQ(lines->front(), " initialization");
  EXPECT_EQ(lines->back(), " starting first step");
}

TEST_F(LogLifecycle, LaterPhasesAppendToTheReport) {
  RUN_PROCESS(true, call_task1(1, 1, false));
  RUN_PROCESS(false, call_task1(1, 1, true); call_task1(2, 1, false));
  const auto lines = read_lines(user_log(folder_));
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->size(), 24u);
  EXPECT_EQ(lines->front(), " initialization");
  EXPECT_EQ((*lines)[22], " starting first step");
  EXPECT_EQ((*lines)[23], " starting next phase");
}

TEST_F(LogLifecycle, LinesReachTheDiskAfterTheCallReturnsWithoutAnotherCall) {
  // The child reads its own logs while it is still running and reports by
  // its exit status. The user log is written when the call ends; the error
  // log's lines follow from the library's background writer, with no
  // further call.
  EXPECT_EXIT(run_in_folder(folder_, true,
                            [&] {
                              call_task1(1, 1, false);
                              call_task(3);
                              const auto user = read_lines(user_log(fs::current_path()));
                              const bool written = wait_for_file(
                                  error_log(fs::current_path()), [](const std::string& t) {
                                    return t.find(" 3\n") != std::string::npos ||
                                           t.find(" 3\r\n") != std::string::npos;
                                  });
                              const auto error = read_lines(error_log(fs::current_path()));
                              const bool ok = written && user && user->size() == 23 && error &&
                                              *error == Lines{" ERROR DBG", " 1", " 3"};
                              if (!ok) std::exit(2);
                            }),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(LogLifecycle, LogsStayWhereTheyWereOpened) {
  // A host that changes its working directory after the first call: the
  // restart and later lines go to the files already open.
  RUN_PROCESS(true, {
    call_task1(2, 1, false);
    fs::create_directories("elsewhere");
    fs::current_path("elsewhere");
    call_task1(1, 1, false);
  });
  const auto user = read_lines(user_log(folder_));
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->size(), 23u);
  EXPECT_EQ(user->front(), " initialization");
  EXPECT_EQ(read_lines(error_log(folder_)), (Lines{" ERROR DBG", " 1", " 1"}));
  EXPECT_FALSE(fs::exists(folder_ / "elsewhere" / "PlaxisUdsmOutput"));
}

TEST_F(LogLifecycle, MissingFolderIsCreated) {
  RUN_PROCESS(true, {
    fs::remove_all("PlaxisUdsmOutput");
    call_task(4);
  });
  EXPECT_EQ(read_lines(error_log(folder_)), (Lines{" ERROR DBG", " 4"}));
}

// The library goes on without a log it cannot open; the child checks the
// results of its calls and reports by its exit status.
void calls_give_their_results() {
  host::HostCall c = task_call(1);
  c.call(library());
  if (c.StVar0[7] != 200.0 || c.StVar0[16] != 123.0) std::exit(2);
  c.iTask = 3;
  c.StVar0[8] = 1.0;
  set_sig0(c, {-100, -100, -100, 0, 0, 0});
  c.call(library());
  if (c.Dmat[0] != 40000.0) std::exit(3);
  c.iTask = 4;
  c.nStateVars = 0;
  c.call(library());
  if (c.nStateVars != 17) std::exit(4);
}

TEST_F(LogLifecycle, UnwritableFolderLeavesTheLibraryWorking) {
  // A plain file where the folder should be: neither log can be opened.
  RUN_PROCESS(true, {
    std::ofstream("PlaxisUdsmOutput") << "not a folder\n";
    calls_give_their_results();
    calls_give_their_results();
  });
  EXPECT_TRUE(fs::is_regular_file(folder_ / "PlaxisUdsmOutput"));
}

TEST_F(LogLifecycle, OneLogFailingLeavesTheOtherWritten) {
  // A folder in place of the error log file: only the user log opens.
  RUN_PROCESS(true, {
    fs::create_directories("PlaxisUdsmOutput/errdbg.cwy");
    calls_give_their_results();
  });
  const auto user = read_lines(user_log(folder_));
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->front(), " initialization");
  EXPECT_EQ(user->size(), 23u);
  EXPECT_TRUE(fs::is_directory(error_log(folder_)));
}

}  // namespace
}  // namespace tervalin::testing_support
