// USER_MOD called from many threads at once for different stress points,
// through the shared library as a host loads it, with the real logs in a
// working folder of the test's own:
// - every result equals, in every bit, that of the same calls made one after
//   the other;
// - the error log holds every call's lines as one contiguous block, each
//   block exactly one that the calls write one after the other, so no line is
//   torn and no call's lines are interleaved with another's;
// - opening the logs and restarting the user log, raced by many threads,
//   leave one header line and whole initialisation reports.
//
// Each test runs in a process of its own (the logs are opened once per
// process), and changes into a fresh folder before its first call. On
// Windows the logs go to the host's fixed folder on drive F:, which the test
// programs running beside this one share, so there only the results are
// compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "abi/log_settle.h"
#include "hostlib/host_library.h"

namespace tervalin {
namespace {

namespace fs = std::filesystem;

constexpr int kThreads = 8;
constexpr int kPoints = 32;
constexpr int kSteps = 24;

// Soft clay with Lode-dependent ratios; StepSize 2 gives two sub-steps.
std::array<double, 21> clay_props(double OCR) {
  return {0.01, 0.25, 0.08, 1.2, 0.9, 1.1, 1.7, 2.2, 1.4, 1.6, 5.0,
          0.1,  2.0,  1.3,  0.2, 0.5, 0.0, 0.8, OCR, 0.0, 2.0};
}

// A working folder of the test's own; the library puts its logs in a
// folder of the working directory.
class LogFolder {
 public:
  LogFolder() {
    const std::string name = "tervalin-threads-" + std::to_string(std::random_device{}()) + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    folder_ = fs::temp_directory_path() / name;
    fs::create_directories(folder_);
    previous_ = fs::current_path();
    fs::current_path(folder_);
  }
  ~LogFolder() {
    std::error_code ec;
    fs::current_path(previous_, ec);
    fs::remove_all(folder_, ec);
  }
  fs::path error_log() const { return folder_ / "PlaxisUdsmOutput" / "errdbg.cwy"; }
  fs::path user_log() const { return folder_ / "PlaxisUdsmOutput" / "usrdbg.cwy"; }

 private:
  fs::path folder_;
  fs::path previous_;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));  // a last line without its end
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// One stress point and its strain path.
struct Point {
  std::array<double, 21> props{};
  std::array<double, 6> Sig0{};
  std::int32_t iUndrained = 0;
  std::array<double, 6> dStrain{};
};

Point make_point(int k) {
  Point p;
  const double s = 1.0 + 0.05 * k;
  p.props = clay_props(k % 3 == 0 ? 0.0 : 1.0 + 0.5 * (k % 4));
  p.Sig0 = {-80 * s, -120 * s, -80 * s, -2.0 * (k % 5), 0, 0};
  p.iUndrained = k % 2;
  const double e = 2e-4;
  switch (k % 4) {
    case 0:
      p.dStrain = {0.5 * e, -e, 0.5 * e, 0, 0, 0};
      break;  // compression
    case 1:
      p.dStrain = {-0.5 * e, e, -0.5 * e, 0, 0, 0};
      break;  // extension
    case 2:
      p.dStrain = {0, 0, 0, e, 0, 0};
      break;  // shear
    default:
      p.dStrain = {e, e, e, 0, 0, 0};
      break;  // unloading
  }
  return p;
}

// Every output of the calls for one point, in order.
struct History {
  std::vector<double> values;
  bool operator==(const History& o) const {
    return values.size() == o.values.size() &&
           std::memcmp(values.data(), o.values.data(), values.size() * sizeof(double)) == 0;
  }
};

// Task 1, then per step task 3 and task 2, as a host drives one point; the
// strain reverses half way.
History run_point(const host::HostLibrary& lib, const Point& pt, std::int32_t iPos1) {
  History h;
  host::HostCall c;
  std::copy(pt.props.begin(), pt.props.end(), c.Props.begin());
  std::copy(pt.Sig0.begin(), pt.Sig0.end(), c.Sig0.begin());
  c.iUndrained = pt.iUndrained;
  c.iPos1 = iPos1;
  c.iPos2 = 1;
  c.iTask = 1;
  c.call(lib);
  for (int step = 0; step < kSteps; ++step) {
    c.iTask = 3;
    c.call(lib);
    c.iTask = 2;
    const double dir = step < kSteps / 2 ? 1.0 : -1.0;
    for (std::size_t k = 0; k < 6; ++k) c.dStrain[k] = dir * pt.dStrain[k];
    c.call(lib);
    h.values.insert(h.values.end(), c.SigEnd.begin(), c.SigEnd.begin() + 6);
    h.values.insert(h.values.end(), c.StVarEnd.begin(), c.StVarEnd.begin() + 17);
    h.values.push_back(c.PwEnd);
    h.values.push_back(c.Kw);
    h.values.insert(h.values.end(), c.Dmat.begin(), c.Dmat.end());
    std::copy(c.SigEnd.begin(), c.SigEnd.begin() + 6, c.Sig0.begin());
    std::copy(c.StVarEnd.begin(), c.StVarEnd.begin() + 17, c.StVar0.begin());
    c.Pw0 = c.PwEnd;
  }
  return h;
}

// Runs every point on `threads` threads at once, each thread taking every
// threads-th point.
std::vector<History> run_concurrently(const host::HostLibrary& lib,
                                      const std::vector<Point>& points, int threads) {
  std::vector<History> out(points.size());
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (int w = 0; w < threads; ++w) {
    pool.emplace_back([&, w] {
      // Start together, so that the calls overlap.
      ready.fetch_add(1);
      while (ready.load() < threads) std::this_thread::yield();
      for (std::size_t k = static_cast<std::size_t>(w); k < points.size();
           k += static_cast<std::size_t>(threads))
        out[k] = run_point(lib, points[k], 2);
    });
  }
  for (std::thread& t : pool) t.join();
  return out;
}

// The blocks of an error-log text: each begins with a task-code line.
std::map<std::string, int> blocks_of(const std::vector<std::string>& lines, std::size_t from) {
  std::map<std::string, int> blocks;
  std::string current;
  bool open = false;
  for (std::size_t i = from; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    const bool task_line = l.size() == 2 && l[0] == ' ' && l[1] >= '1' && l[1] <= '6';
    if (task_line) {
      if (open) ++blocks[current];
      current.clear();
      open = true;
    }
    current += l;
    current += '\n';
  }
  if (open) ++blocks[current];
  return blocks;
}

std::vector<Point> all_points() {
  std::vector<Point> points;
  for (int k = 0; k < kPoints; ++k) points.push_back(make_point(k));
  return points;
}

TEST(UserModThreads, ManyThreadsGiveTheResultsOfOneThread) {
  LogFolder folder;
  const host::HostLibrary lib(TERVALIN_LIBRARY);
  const std::vector<Point> points = all_points();
  std::vector<History> one;
  for (const Point& p : points) one.push_back(run_point(lib, p, 2));
  const std::vector<History> many = run_concurrently(lib, points, kThreads);
  for (std::size_t k = 0; k < points.size(); ++k)
    EXPECT_TRUE(one[k] == many[k]) << "stress point " << k << " differs";
}

// The logs of this process alone can be read back.
bool logs_are_private() {
#if defined(_WIN32)
  return false;
#else
  return true;
#endif
}

TEST(UserModThreads, EveryCallIsOneWholeBlockOfTheErrorLog) {
  if (!logs_are_private()) GTEST_SKIP() << "the logs are in the shared folder F:\\PlaxisUdsmOutput";
  LogFolder folder;
  const host::HostLibrary lib(TERVALIN_LIBRARY);
  const std::vector<Point> points = all_points();
  for (const Point& p : points) run_point(lib, p, 2);
  testing_support::wait_for_quiet_file(folder.error_log());
  const std::vector<std::string> before = split_lines(read_file(folder.error_log()));
  run_concurrently(lib, points, kThreads);
  testing_support::wait_for_quiet_file(folder.error_log());
  const std::string text = read_file(folder.error_log());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "the log ends inside a line";
  const std::vector<std::string> lines = split_lines(text);
  ASSERT_GT(lines.size(), before.size());
  ASSERT_EQ(lines.front(), " ERROR DBG");

  // The same calls wrote the same blocks, one thread or many.
  const std::map<std::string, int> expected = blocks_of(before, 1);
  const std::map<std::string, int> got = blocks_of(lines, before.size());
  EXPECT_EQ(got.size(), expected.size());
  std::size_t mismatches = 0;
  for (const auto& [block, count] : expected) {
    auto it = got.find(block);
    if (it == got.end() || it->second != count) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0u) << "blocks of the concurrent calls that no sequential call wrote";
}

// One call of many sub-steps: its lines do not fit a thread's buffer and go
// to the file in pieces while it runs.
host::HostCall long_call() {
  const Point pt = make_point(0);
  host::HostCall c;
  std::copy(pt.props.begin(), pt.props.end(), c.Props.begin());
  c.Props[20] = 5000;  // StepSize: sub-steps
  std::copy(pt.Sig0.begin(), pt.Sig0.end(), c.Sig0.begin());
  c.iPos1 = 2;
  c.iTask = 1;
  return c;
}

TEST(UserModThreads, ALongCallsPiecesAndTheCallsBetweenThemReadBackWhole) {
  // The long call keeps no lock while it runs: the calls of other threads
  // (task 3, whose block is the one line " 3") reach the file between its
  // pieces. Where they do, the line " long call N: its lines go on further
  // down" ends a piece and " long call N: its lines go on" begins the next,
  // and the long call's lines, put together, are those it writes alone.
  if (!logs_are_private()) GTEST_SKIP() << "the logs are in the shared folder F:\\PlaxisUdsmOutput";
  LogFolder folder;
  const host::HostLibrary lib(TERVALIN_LIBRARY);
  host::HostCall alone = long_call();
  alone.call(lib);
  alone.iTask = 2;
  for (std::size_t k = 0; k < 6; ++k) alone.dStrain[k] = 5000 * make_point(0).dStrain[k];
  host::HostCall beside = alone;
  alone.call(lib);
  testing_support::wait_for_quiet_file(folder.error_log());
  const std::vector<std::string> sequential = split_lines(read_file(folder.error_log()));
  // The long call's block: from its task line to the end.
  ASSERT_GT(sequential.size(), 3u);
  const std::vector<std::string> block(sequential.begin() + 2, sequential.end());
  ASSERT_EQ(sequential[0], " ERROR DBG");
  ASSERT_EQ(sequential[1], " 1");
  ASSERT_EQ(sequential[2], " 2");
  ASSERT_EQ(std::count(block.begin(), block.end(), std::string(" 3")), 0)
      << "the long call's own lines must tell apart from the short calls'";
  constexpr std::size_t kThreadBuffer = 64 * 1024;  // the library's buffer of a thread
  ASSERT_GT(block.size() * 60, kThreadBuffer) << "the long call fits its buffer";

  std::atomic<bool> running{true};
  std::atomic<int> ready{0};
  std::atomic<long> short_calls{0};
  std::vector<std::thread> pool;
  for (int w = 0; w < 4; ++w)
    pool.emplace_back([&] {
      host::HostCall c = long_call();
      c.iTask = 3;
      ready.fetch_add(1);
      long n = 0;
      while (running.load()) {
        c.call(lib);
        ++n;
      }
      short_calls.fetch_add(n);
    });
  while (ready.load() < 4) std::this_thread::yield();
  beside.call(lib);
  running.store(false);
  for (std::thread& t : pool) t.join();
  testing_support::wait_for_quiet_file(folder.error_log());
  const std::vector<std::string> lines = split_lines(read_file(folder.error_log()));

  // After the sequential lines: the long call's lines in order, task-3
  // lines, and the stream lines exactly where the two meet.
  std::vector<std::string> put_together;
  long threes = 0, interruptions = 0;
  bool inside = false;  // between the long call's first and last line
  std::string previous;
  std::string stream;  // the long call's number, from its first stream line
  for (std::size_t i = sequential.size(); i < lines.size(); ++i) {
    const std::string& l = lines[i];
    const bool go_on_below = l.find(": its lines go on further down") != std::string::npos;
    const bool go_on = !go_on_below && l.find(": its lines go on") != std::string::npos;
    if (go_on_below || go_on) {
      ASSERT_TRUE(inside) << "a stream line outside the long call, line " << i + 1;
      const std::string name = l.substr(0, l.find(':'));
      if (stream.empty()) stream = name;
      EXPECT_EQ(name, stream);
      if (go_on_below) {
        EXPECT_NE(previous, " 3") << "line " << i + 1;
        ++interruptions;
      } else {
        EXPECT_EQ(previous, " 3") << "line " << i + 1;
      }
    } else if (l == " 3") {
      ++threes;
      if (inside) {
        EXPECT_TRUE(previous == " 3" || previous.find("further down") != std::string::npos)
            << "a short call's block inside the long call's lines without a stream line, line "
            << i + 1;
      }
    } else {
      if (inside && previous == " 3")
        ADD_FAILURE() << "the long call goes on unannounced, line " << i + 1;
      put_together.push_back(l);
      inside = put_together.size() < block.size();
    }
    previous = l;
  }
  EXPECT_EQ(put_together, block);
  EXPECT_EQ(threes, short_calls.load());
  EXPECT_GT(interruptions, 0) << "no short call came between the long call's pieces";
}

TEST(UserModThreads, RacedOpensAndRestartsLeaveOneHeaderAndWholeReports) {
  if (!logs_are_private()) GTEST_SKIP() << "the logs are in the shared folder F:\\PlaxisUdsmOutput";
  LogFolder folder;
  const host::HostLibrary lib(TERVALIN_LIBRARY);
  // Every thread's first call is task 1 at the report point, so the opens of
  // both logs and the restart of the user log are raced.
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (int w = 0; w < kThreads; ++w) {
    pool.emplace_back([&, w] {
      const Point pt = make_point(w);
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      run_point(lib, pt, 1);
    });
  }
  for (std::thread& t : pool) t.join();

  testing_support::wait_for_quiet_file(folder.error_log());
  const std::vector<std::string> err = split_lines(read_file(folder.error_log()));
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.front(), " ERROR DBG");
  int headers = 0;
  for (const std::string& l : err) headers += l == " ERROR DBG" ? 1 : 0;
  EXPECT_EQ(headers, 1);

  // The user log: whole reports, from "initialization" to "starting first
  // step", and nothing between them.
  const std::vector<std::string> usr = split_lines(read_file(folder.user_log()));
  ASSERT_FALSE(usr.empty());
  EXPECT_EQ(usr.front(), " initialization");
  int reports = 0;
  bool inside = false;
  for (const std::string& l : usr) {
    if (l == " initialization") {
      EXPECT_FALSE(inside) << "a report begins inside another";
      inside = true;
      ++reports;
    } else if (l == " starting first step") {
      EXPECT_TRUE(inside);
      inside = false;
    } else {
      EXPECT_TRUE(inside) << "a line outside a report: '" << l << "'";
    }
  }
  EXPECT_FALSE(inside) << "the last report is cut";
  EXPECT_GE(reports, 1);
  EXPECT_LE(reports, kThreads);
}

}  // namespace
}  // namespace tervalin
