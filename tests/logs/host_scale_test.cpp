// The logs at a host's scale: a log path that is not a regular file, several
// threads stopping the process at once, the heap allocations of a call, and
// the bound of the error log (with a library built with a small bound).
// Every case runs its calls in a fresh process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "abi/fresh_process.h"
#include "abi/log_settle.h"
#include "abi/model_case.h"
#include "logs/allocation_counter.h"

namespace tervalin::testing_support {
namespace {

using Lines = std::vector<std::string>;

class HostScaleLogs : public FreshProcessTest {};

host::HostCall point_call(std::int32_t task) {
  host::HostCall c = make_call(task, base_props());
  set_sig0(c, {-90, -120, -90, 0, 0, 0});
  c.iPos1 = 2;
  return c;
}

std::size_t count(const std::optional<Lines>& lines, const std::string& line) {
  std::size_t n = 0;
  if (lines)
    for (const std::string& l : *lines) n += l == line ? 1 : 0;
  return n;
}

// ---- A log path that is not a regular file ---------------------------------

TEST_F(HostScaleLogs, AFifoAtALogPathLeavesThatLogOffWithoutWaiting) {
  // Before, the first call waited in the open for a reader, for ever.
  EXPECT_EXIT(run_in_folder(folder_, true,
                            [] {
                              fs::create_directories("PlaxisUdsmOutput");
                              if (mkfifo("PlaxisUdsmOutput/errdbg.cwy", 0600) != 0) std::exit(3);
                              if (mkfifo("PlaxisUdsmOutput/usrdbg.cwy", 0600) != 0) std::exit(3);
                              host::HostCall c = point_call(1);
                              c.iPos1 = 1;
                              c.iPos2 = 1;
                              c.call(library());  // opens both logs
                              c.iTask = 3;
                              c.call(library());
                              if (c.StVar0[16] != 123.0) std::exit(4);
                            }),
              ::testing::ExitedWithCode(0), "");
  struct stat st {};
  ASSERT_EQ(stat(error_log(folder_).c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// ---- A log written through, call by call ----------------------------------

TEST_F(HostScaleLogs, WrittenThroughEveryCallIsInTheErrorLogWhenItReturns) {
  // A tool that reads the log after every call (the laboratory counts the
  // sub-steps there) asks for it to be written through; the background
  // writer would hand the lines over up to 50 ms later.
  EXPECT_EXIT(run_in_folder(folder_, true,
                            [] {
                              setenv("TERVALIN_ERROR_LOG_WRITE_THROUGH", "1", 1);
                              host::HostCall c = point_call(1);
                              c.call(library());
                              c.iTask = 3;
                              for (std::size_t k = 1; k <= 20; ++k) {
                                c.call(library());
                                if (count(read_lines("PlaxisUdsmOutput/errdbg.cwy"), " 3") != k)
                                  std::exit(5);
                              }
                            }),
              ::testing::ExitedWithCode(0), "");
}

// ---- Several threads stopping the process at once ------------------------

constexpr const char* kPopOcr = "ERROR: using POP and OCR together is not possible";
constexpr int kCallsBeforeStop = 50;

TEST_F(HostScaleLogs, ThreadsStoppingAtOnceWriteExactlyOneWholeMessage) {
  // Standard error holds the message once, whole, and nothing else.
  const std::string one_message = "^" + literal_regex(kPopOcr) + "\n$";
  EXPECT_EXIT(run_in_folder(folder_, true,
                            [] {
                              constexpr int kThreads = 8;
                              std::atomic<int> ready{0};
                              std::vector<std::thread> pool;
                              for (int t = 0; t < kThreads; ++t)
                                pool.emplace_back([&ready] {
                                  // Finished calls of every thread, still in
                                  // their buffers when the process stops.
                                  host::HostCall c = point_call(3);
                                  for (int k = 0; k < kCallsBeforeStop; ++k) c.call(library());
                                  c = point_call(1);
                                  c.Props[18] = 2.0;   // OCR
                                  c.Props[19] = 10.0;  // POP
                                  ready.fetch_add(1);
                                  while (ready.load() < kThreads) std::this_thread::yield();
                                  c.call(library());
                                });
                              for (std::thread& t : pool) t.join();
                            }),
              ::testing::ExitedWithCode(1), one_message);
  EXPECT_EQ(count(read_lines(user_log(folder_)), std::string(" ") + kPopOcr), 1u);
  // Nothing of the finished calls is lost by the stop.
  EXPECT_EQ(count(read_lines(error_log(folder_)), " 3"), 8u * kCallsBeforeStop);
}

// A stop while another thread initialises the report point (1,1), whose
// restart of the user log would delete the file with the message in it:
// `threads` - 1 threads stop at task 1 (POP and OCR together) while one
// initialises (1,1) again and again, all started at once, in a process of
// its own. Returns the number of runs whose user log lacks the message
// (before: 15 of 40 runs at 8 threads, 6 of 40 at 15, some with no user log
// at all).
int runs_that_lose_the_stop_message(int threads, int runs) {
  int lost = 0;
  for (int run = 0; run < runs; ++run) {
    fs::remove_all("PlaxisUdsmOutput");
    const pid_t pid = fork();
    if (pid == 0) {
      const host::HostLibrary lib(TERVALIN_LIBRARY);
      std::atomic<int> ready{0};
      std::vector<std::thread> pool;
      for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
          host::HostCall c = point_call(1);
          if (t > 0) {
            c.Props[18] = 2.0;   // OCR
            c.Props[19] = 10.0;  // POP
          } else {
            c.iPos1 = 1;
          }
          ready.fetch_add(1);
          while (ready.load() < threads) std::this_thread::yield();
          for (;;) {
            c.StVar0[16] = 0.0;
            c.call(lib);
            if (t > 0) break;
          }
        });
      for (std::thread& t : pool) t.join();
      std::_Exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) std::exit(6);
    if (count(read_lines("PlaxisUdsmOutput/usrdbg.cwy"), std::string(" ") + kPopOcr) != 1) ++lost;
  }
  return lost;
}

TEST_F(HostScaleLogs, TheStopMessageStaysInTheUserLogWhateverOtherThreadsDo) {
  for (const int threads : {8, 15}) {
    EXPECT_EXIT(run_in_folder(folder_, true,
                              [threads] {
                                const int lost = runs_that_lose_the_stop_message(threads, 100);
                                if (lost > 0) {
                                  std::fprintf(stderr, "lost in %d of 100 runs\n", lost);
                                  std::exit(5);
                                }
                              }),
                ::testing::ExitedWithCode(0), "")
        << threads << " threads";
  }
}

// ---- Heap allocations per call --------------------------------------------

// Calls of a host in steady state: task 1 of a point already initialised,
// task 3, and task 2 of one sub-step. Exit status 0 when none of `calls`
// rounds allocated, 5 otherwise.
void count_allocations(int calls) {
  host::HostCall c = point_call(1);
  c.call(library());
  const auto state = c.StVar0;
  auto round = [&] {
    c.StVar0 = state;
    c.iTask = 1;
    c.call(library());
    c.iTask = 3;
    c.call(library());
    c.iTask = 2;
    c.dStrain[1] = -1e-4;
    c.call(library());
  };
  for (int k = 0; k < 20; ++k) round();  // the thread's buffers, the writer
  count_allocations_from_now(true);
  for (int k = 0; k < calls; ++k) round();
  count_allocations_from_now(false);
  if (allocations_counted() != 0) {
    std::fprintf(stderr, "%ld allocations\n", allocations_counted());
    std::exit(5);
  }
}

TEST_F(HostScaleLogs, CallsAllocateNothingWithTheLogsOn) {
  // Before, every call grew a string of its lines, 5 to 6 allocations.
  EXPECT_EXIT(run_in_folder(folder_, true, [] { count_allocations(2000); }),
              ::testing::ExitedWithCode(0), "");
  EXPECT_GT(count(read_lines(error_log(folder_)), " 2"), 2000u);
}

TEST_F(HostScaleLogs, CallsAllocateNothingWithTheLogsOff) {
  EXPECT_EXIT(run_in_folder(folder_, true,
                            [] {
                              // Folders where the files would be: neither log opens.
                              fs::create_directories("PlaxisUdsmOutput/errdbg.cwy");
                              fs::create_directories("PlaxisUdsmOutput/usrdbg.cwy");
                              count_allocations(2000);
                            }),
              ::testing::ExitedWithCode(0), "");
}

// ---- The bound of the error log --------------------------------------------

#if defined(TERVALIN_SMALL_BOUND_LIBRARY)
constexpr std::uintmax_t kSmallBound = TERVALIN_SMALL_BOUND;
constexpr const char* kContinued = " log continued: the older lines are in errdbg.cwy.1";

// task-2 calls of one sub-step through the library built with the small bound.
void calls_with_small_bound(int calls) {
  const host::HostLibrary lib(TERVALIN_SMALL_BOUND_LIBRARY);
  host::HostCall c = point_call(1);
  c.call(lib);
  c.iTask = 3;
  c.call(lib);
  c.iTask = 2;
  c.dStrain[1] = -1e-4;
  for (int k = 0; k < calls; ++k) c.call(lib);
}

TEST_F(HostScaleLogs, AFullErrorLogIsMovedAsideAndStartsAfresh) {
  EXPECT_EXIT(run_in_folder(folder_, true,
                            [] {
                              fs::create_directories("PlaxisUdsmOutput");
                              std::ofstream("PlaxisUdsmOutput/errdbg.cwy.1") << "older\n";
                              calls_with_small_bound(300);
                            }),
              ::testing::ExitedWithCode(0), "");
  const fs::path older = fs::path(error_log(folder_)) += ".1";
  const auto now = read_lines(error_log(folder_));
  const auto before = read_lines(older);
  ASSERT_TRUE(now && before);
  // The older part replaced what was there, and begins where the log began.
  ASSERT_FALSE(before->empty());
  EXPECT_EQ(before->front(), " ERROR DBG");
  EXPECT_EQ(count(before, "older"), 0u);
  EXPECT_LE(fs::file_size(older), kSmallBound);
  // The fresh log says where the rest is.
  ASSERT_FALSE(now->empty());
  EXPECT_EQ(now->front(), kContinued);
  EXPECT_LE(fs::file_size(error_log(folder_)), kSmallBound);
  // No line is cut.
  for (const auto* part : {&*before, &*now})
    for (const std::string& l : *part) EXPECT_FALSE(l.empty());
}

TEST_F(HostScaleLogs, MovingTheLogAsideAllocatesNothing) {
  // Before, about 10 allocations per move (the paths of the two files).
  EXPECT_EXIT(run_in_folder(folder_, true,
                            [] {
                              setenv("TERVALIN_ERROR_LOG_WRITE_THROUGH", "1", 1);
                              const host::HostLibrary lib(TERVALIN_SMALL_BOUND_LIBRARY);
                              host::HostCall c = point_call(1);
                              c.call(lib);
                              c.iTask = 2;
                              c.dStrain[1] = -1e-4;
                              for (int k = 0; k < 20; ++k) c.call(lib);
                              count_allocations_from_now(true);
                              for (int k = 0; k < 1500; ++k) c.call(lib);
                              count_allocations_from_now(false);
                              if (allocations_counted() != 0) {
                                std::fprintf(stderr, "%ld allocations\n", allocations_counted());
                                std::exit(5);
                              }
                            }),
              ::testing::ExitedWithCode(0), "");
  // The calls did move the log aside.
  EXPECT_EQ(read_lines(error_log(folder_))->front(), kContinued);
}

TEST_F(HostScaleLogs, TheBoundKeepsTheNewestTraceAndAtMostTwoParts) {
  // Enough calls for several moves: only the two newest parts are kept.
  EXPECT_EXIT(run_in_folder(folder_, true, [] { calls_with_small_bound(1500); }),
              ::testing::ExitedWithCode(0), "");
  const fs::path older = fs::path(error_log(folder_)) += ".1";
  const auto now = read_lines(error_log(folder_));
  const auto before = read_lines(older);
  ASSERT_TRUE(now && before);
  EXPECT_EQ(before->front(), kContinued);
  EXPECT_EQ(now->front(), kContinued);
  EXPECT_LE(fs::file_size(older) + fs::file_size(error_log(folder_)), 2 * kSmallBound);
  // The newest calls are kept.
  EXPECT_GT(count(now, " 2"), 0u);
}
#endif

}  // namespace
}  // namespace tervalin::testing_support
