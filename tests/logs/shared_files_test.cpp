// The log files as the processes of a machine share them: three processes
// writing one folder keep the error log's one bound, a full disk (a file
// size limit) and processes killed while they write leave whole lines only.
// Each case runs in a fresh process that forks the processes it needs; each
// of them loads the library anew.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "abi/fresh_process.h"
#include "abi/model_case.h"

namespace tervalin::testing_support {
namespace {

using Lines = std::vector<std::string>;

class SharedLogFiles : public FreshProcessTest {};

constexpr const char* kContinued = " log continued: the older lines are in errdbg.cwy.1";

// Task 1, task 3 and task-2 calls of one sub-step of one stress point, made
// again and again with the same inputs: every call writes the same lines.
void point_calls(const host::HostLibrary& lib, int calls) {
  host::HostCall c = make_call(1, base_props());
  set_sig0(c, {-90, -120, -90, 0, 0, 0});
  c.iPos1 = 2;
  c.call(lib);
  c.iTask = 3;
  c.call(lib);
  c.iTask = 2;
  c.dStrain[1] = -1e-4;
  for (int k = 0; k < calls; ++k) c.call(lib);
}

// Runs `body` in a child process; its exit status (or 128 + the signal).
// The child ends by std::exit, so that the library writes what its buffers
// hold at the end of the process, as at any normal end.
template <class Body>
int in_child(Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    std::exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The lines one process writes for point_calls, and the line of a moved log.
std::set<std::string> line_set(const char* library_path) {
  std::set<std::string> set{kContinued};
  const fs::path here = fs::current_path();
  fs::create_directories("reference");
  fs::current_path("reference");
  in_child([&] { point_calls(host::HostLibrary(library_path), 3); });
  fs::current_path(here);
  if (const auto lines = read_lines("reference/PlaxisUdsmOutput/errdbg.cwy"))
    set.insert(lines->begin(), lines->end());
  return set;
}

// Exit status 7 when a file holds a line that no call writes (a torn line),
// 8 when it does not end with a line end.
void check_whole_lines(const fs::path& file, const std::set<std::string>& whole) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return;
  const auto lines = read_lines(file);
  for (const std::string& l : *lines)
    if (whole.count(l) == 0) {
      std::fprintf(stderr, "%s: a torn line '%s'\n", file.c_str(), l.c_str());
      std::exit(7);
    }
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!text.empty() && text.back() != '\n') {
    std::fprintf(stderr, "%s does not end with a line end\n", file.c_str());
    std::exit(8);
  }
}

#if defined(TERVALIN_SMALL_BOUND_LIBRARY)
constexpr std::uintmax_t kSmallBound = TERVALIN_SMALL_BOUND;

TEST_F(SharedLogFiles, ThreeProcessesKeepTheOneBoundAndMoveTheLogOnceAtATime) {
  // Before, each process counted its own bytes: two processes made an
  // 86,646-byte file under a 65,536-byte bound, three 181,929.
  EXPECT_EXIT(
      run_in_folder(folder_, true,
                    [] {
                      const std::set<std::string> whole = line_set(TERVALIN_SMALL_BOUND_LIBRARY);
                      std::vector<pid_t> kids;
                      for (int p = 0; p < 3; ++p) {
                        const pid_t pid = fork();
                        if (pid == 0) {
                          point_calls(host::HostLibrary(TERVALIN_SMALL_BOUND_LIBRARY), 1500);
                          std::exit(0);
                        }
                        kids.push_back(pid);
                      }
                      for (pid_t pid : kids) {
                        int status = 0;
                        waitpid(pid, &status, 0);
                        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(6);
                      }
                      check_whole_lines("PlaxisUdsmOutput/errdbg.cwy", whole);
                      check_whole_lines("PlaxisUdsmOutput/errdbg.cwy.1", whole);
                    }),
      ::testing::ExitedWithCode(0), "");
  const fs::path now = error_log(folder_);
  const fs::path older = fs::path(now) += ".1";
  ASSERT_TRUE(fs::exists(now) && fs::exists(older));
  EXPECT_LE(fs::file_size(now), kSmallBound);
  EXPECT_LE(fs::file_size(older), kSmallBound);
  // Moved once per crossing of the bound: a log moved aside was full (a
  // second move right after the first would leave a nearly empty one), and
  // begins with the one line of a log that continues.
  EXPECT_GT(fs::file_size(older), kSmallBound / 2);
  const auto before = read_lines(older);
  ASSERT_TRUE(before && !before->empty());
  EXPECT_EQ(before->front(), kContinued);
  EXPECT_EQ(std::count(before->begin(), before->end(), std::string(kContinued)), 1);
  for (const auto& e : fs::directory_iterator(now.parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".new"), std::string::npos) << e.path();
}
#endif

TEST_F(SharedLogFiles, AFullDiskLeavesWholeLinesBeforeAndAfterSpaceReturns) {
  // A file size limit makes every write past it fail (EFBIG, SIGXFSZ
  // ignored), as a full disk does. Before, the last line was torn, and once
  // space returned, a torn line stayed in the middle of the file.
  EXPECT_EXIT(run_in_folder(folder_, true,
                            [] {
                              const std::set<std::string> whole = line_set(TERVALIN_LIBRARY);
                              const int status = in_child([] {
                                signal(SIGXFSZ, SIG_IGN);
                                rlimit limit{};
                                getrlimit(RLIMIT_FSIZE, &limit);
                                const rlimit small{100'003, limit.rlim_max};
                                setrlimit(RLIMIT_FSIZE, &small);
                                // Written through: every call meets the full disk.
                                setenv("TERVALIN_ERROR_LOG_WRITE_THROUGH", "1", 1);
                                const host::HostLibrary lib(TERVALIN_LIBRARY);
                                point_calls(lib, 2000);
                                // Space returns.
                                setrlimit(RLIMIT_FSIZE, &limit);
                                point_calls(lib, 20);
                              });
                              if (status != 0) std::exit(6);
                              check_whole_lines("PlaxisUdsmOutput/errdbg.cwy", whole);
                              // The calls after space returned are there.
                              const auto lines = read_lines("PlaxisUdsmOutput/errdbg.cwy");
                              if (std::count(lines->begin(), lines->end(), std::string(" 3")) < 2)
                                std::exit(9);
                            }),
              ::testing::ExitedWithCode(0), "");
  EXPECT_LE(fs::file_size(error_log(folder_)), 100'003u + 200'000u);
}

TEST_F(SharedLogFiles, ProcessesKilledWhileWritingLeaveWholeLinesForTheNext) {
  // 8 threads calling, killed at a moment of their writing (SIGKILL), five
  // times over. A write that the kill cuts short can leave a last line
  // without its end; the next write of any process cuts it off before it
  // writes, so the file is never read with a torn line in the middle.
  // Before, 2 of 3 kills left a torn last line for good.
  EXPECT_EXIT(
      run_in_folder(folder_, true,
                    [] {
                      const std::set<std::string> whole = line_set(TERVALIN_LIBRARY);
                      for (int run = 0; run < 5; ++run) {
                        const pid_t pid = fork();
                        if (pid == 0) {
                          const host::HostLibrary lib(TERVALIN_LIBRARY);
                          std::vector<std::thread> pool;
                          for (int t = 0; t < 8; ++t)
                            pool.emplace_back([&lib] { point_calls(lib, 1'000'000); });
                          for (std::thread& t : pool) t.join();
                          _exit(0);
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(60 + 23 * run));
                        kill(pid, SIGKILL);
                        waitpid(pid, nullptr, 0);
                      }
                      // The next process writes once.
                      in_child([] {
                        host::HostCall c = make_call(3, base_props());
                        c.call(host::HostLibrary(TERVALIN_LIBRARY));
                      });
                      check_whole_lines("PlaxisUdsmOutput/errdbg.cwy", whole);
                    }),
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tervalin::testing_support
