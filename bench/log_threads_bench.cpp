// What the two logs cost a host that calls from many threads:
// - task 2 of one sub-step on the yield surface on 1, 2, 4, 8 and 15 threads
//   at once, each thread with its own stress point: through the core with
//   the silent trace ("silent"), through USER_MOD of the shared library with
//   both logs ("buffered"), and through a second copy of the library loaded
//   with TERVALIN_ERROR_LOG_WRITE_THROUGH set ("write_through");
// - one call of 10^6 sub-steps beside 4 threads of one-sub-step calls, with
//   the logs and silent: the short calls per second and the longest short
//   call while the long call runs.
// A summary of the ratios follows the runs: buffered and written through
// over silent, and each over its own one thread. TERVALIN_BENCH_LIBRARY
// names another build of the library to measure in its place, and
// TERVALIN_BENCH_SKIP_LONG_CALL leaves out the long call. All figures of one run;
// the machine's other work moves them, so compare ratios of one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/trace.h"
#include "hostlib/host_library.h"
#include "integration/substep.h"
#include "material/elasticity.h"
#include "material/initial_state.h"
#include "material/parameters.h"
#include "material/state_vector.h"
#include "unit/search/search_states.h"

namespace {

using namespace tervalin;
namespace fs = std::filesystem;

// The error log is emptied every so many calls of the first thread, so that
// a long run does not fill the disk; the library goes on at the new end.
constexpr std::int64_t kTrimEvery = 4096;
constexpr int kLongCallSubsteps = 1'000'000;
constexpr int kShortThreads = 4;

// One stress point as the host keeps it, ready for a task-2 call.
struct Point {
  Parameters prm{};
  Vec6 Sig0{};  // host sign
  StateVector StVar0{};
  Vec6 dStrain{};  // host sign
  Mat6 Dmat{};
  double Kw = 0;
};

void integrate(const Point& h, Vec6& SigEnd, StateVector& StVarEnd, Trace& trace) {
  double PwEnd = 0;
  std::int32_t iPlastic = 0;
  IntegrateStep(
      h.prm,
      StepInput{0, h.Sig0.data(), 0.0, h.StVar0.data(), h.dStrain.data(), h.Dmat.data(), h.Kw, 17},
      StepOutput{SigEnd.data(), &PwEnd, StVarEnd.data(), &iPlastic}, trace);
}

void refresh_stiffness(Point& h) {
  const ElasticStiffness el =
      elastic_stiffness(h.prm, h.Sig0.data(), h.StVar0[idx(StVar::e_current)], 0);
  h.Dmat = el.Dmat;
  h.Kw = el.Kw;
}

// Normally consolidated clay loaded until a step of one sub-step starts on
// the yield surface.
Point surface_point() {
  Point h;
  h.prm = search_states::clay_parameters(1.7, 2.2, 0.2);
  h.Sig0 = {-100, -150, -100, 0, 0, 0};
  h.StVar0 = compute_initial_state(h.prm, h.Sig0.data()).StVar;
  h.dStrain = {0.5e-4, -1e-4, 0.5e-4, 0, 0, 0};
  refresh_stiffness(h);
  for (int k = 0; k < 50; ++k) {
    IntegrationStats stats;
    Vec6 s{};
    StateVector st{};
    SilentTrace silent;
    double PwEnd = 0;
    std::int32_t iPlastic = 0;
    IntegrateStep(h.prm,
                  StepInput{0, h.Sig0.data(), 0.0, h.StVar0.data(), h.dStrain.data(), h.Dmat.data(),
                            h.Kw, 17},
                  StepOutput{s.data(), &PwEnd, st.data(), &iPlastic}, silent, &stats);
    if (stats.substeps_on_surface == 1) break;
    h.Sig0 = s;
    h.StVar0 = st;
    refresh_stiffness(h);
  }
  return h;
}

host::HostCall host_call(const Point& h) {
  host::HostCall c;
  c.iTask = 2;
  c.iPos1 = 2;
  c.iPos2 = 1;
  const double props[21] = {
      h.prm.kappa,   h.prm.nu,  h.prm.lambda, h.prm.M_c, h.prm.M_e,   h.prm.N_c, h.prm.n_y,
      h.prm.r_y,     h.prm.n_p, h.prm.m_p,    h.prm.mu,  h.prm.psi_r, h.prm.a_r, h.prm.b_r,
      h.prm.alpha_0, h.prm.h_l, h.prm.phi_1,  h.prm.e_0, h.prm.OCR,   h.prm.POP, h.prm.StepSize};
  std::copy(std::begin(props), std::end(props), c.Props.begin());
  std::copy(h.Sig0.begin(), h.Sig0.end(), c.Sig0.begin());
  std::copy(h.StVar0.begin(), h.StVar0.end(), c.StVar0.begin());
  std::copy(h.dStrain.begin(), h.dStrain.end(), c.dStrain.begin());
  std::copy(h.Dmat.begin(), h.Dmat.end(), c.Dmat.begin());
  c.Kw = h.Kw;
  return c;
}

// The two copies of the library, both writing the logs of one folder.
struct Libraries {
  fs::path folder;
  std::unique_ptr<host::HostLibrary> buffered, write_through;
  fs::path error_log() const { return folder / "PlaxisUdsmOutput" / "errdbg.cwy"; }
  void trim_logs() const {
    std::error_code ec;
    fs::resize_file(error_log(), 0, ec);
  }
};
Libraries* g_libs = nullptr;
const Point* g_point = nullptr;

void task2_silent(benchmark::State& state) {
  Vec6 s{};
  StateVector st{};
  SilentTrace silent;
  for (auto _ : state) {
    integrate(*g_point, s, st, silent);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void task2_library(benchmark::State& state, bool write_through) {
  const host::HostLibrary& lib = write_through ? *g_libs->write_through : *g_libs->buffered;
  host::HostCall c = host_call(*g_point);
  std::int64_t n = 0;
  for (auto _ : state) {
    c.call(lib);
    benchmark::DoNotOptimize(c.SigEnd.data());
    if (state.thread_index() == 0 && ++n % kTrimEvery == 0) g_libs->trim_logs();
  }
  state.SetItemsProcessed(state.iterations());
}

// Calls per second of each kind at each number of threads.
struct Reporter : benchmark::ConsoleReporter {
  std::map<std::string, double> per_second;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) per_second[r.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// One long call beside short calls: the short calls' rate and their longest
// call while the long one runs.
struct Beside {
  double long_seconds = 0;
  double short_per_second = 0;
  double longest_short_ms = 0;
};

Beside long_call_beside_short(const host::HostLibrary* lib) {
  Point long_point = *g_point;
  long_point.prm.StepSize = kLongCallSubsteps;
  for (double& x : long_point.dStrain) x *= 1e-3;  // stays near the surface
  std::atomic<bool> running{true};
  std::atomic<long> short_calls{0};
  std::atomic<std::int64_t> longest_ns{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < kShortThreads; ++t)
    pool.emplace_back([&] {
      host::HostCall c = host_call(*g_point);
      Vec6 s{};
      StateVector st{};
      SilentTrace silent;
      std::int64_t worst = 0;
      long n = 0;
      while (running.load(std::memory_order_relaxed)) {
        const auto t0 = std::chrono::steady_clock::now();
        if (lib != nullptr)
          c.call(*lib);
        else
          integrate(*g_point, s, st, silent);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now() - t0)
                            .count();
        worst = std::max<std::int64_t>(worst, ns);
        ++n;
      }
      short_calls.fetch_add(n);
      std::int64_t seen = longest_ns.load();
      while (worst > seen && !longest_ns.compare_exchange_weak(seen, worst)) {
      }
    });
  // The log of the long call (about 500 MB) is emptied as it grows.
  std::thread trimmer([&] {
    while (running.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      g_libs->trim_logs();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto t0 = std::chrono::steady_clock::now();
  if (lib != nullptr) {
    host::HostCall c = host_call(long_point);
    c.call(*lib);
  } else {
    Vec6 s{};
    StateVector st{};
    SilentTrace silent;
    integrate(long_point, s, st, silent);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  running.store(false);
  for (std::thread& t : pool) t.join();
  trimmer.join();
  Beside b;
  b.long_seconds = seconds;
  // The short calls of the 200 ms before the long call are few against it.
  b.short_per_second = static_cast<double>(short_calls.load()) / (seconds + 0.2);
  b.longest_short_ms = static_cast<double>(longest_ns.load()) * 1e-6;
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code ec;
  const fs::path folder =
      fs::temp_directory_path() / ("tervalin-log-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(folder);
  fs::current_path(folder);
  // TERVALIN_BENCH_LIBRARY names another build of the library to measure
  // (an older one, for a before-and-after of one run's conditions).
  const char* other = std::getenv("TERVALIN_BENCH_LIBRARY");
  const std::string library = other != nullptr ? other : TERVALIN_LIBRARY;
  // A second copy of the library has log state of its own; it reads the
  // write-through setting when it first writes.
  const fs::path copy = folder / "libtervalin-write-through.so";
  fs::copy_file(library, copy, fs::copy_options::overwrite_existing, ec);
  Libraries libs;
  libs.folder = folder;
  libs.buffered = std::make_unique<host::HostLibrary>(library);
  {
    host::HostCall c = host_call(surface_point());
    c.call(*libs.buffered);  // reads the setting: not set
    setenv("TERVALIN_ERROR_LOG_WRITE_THROUGH", "1", 1);
    libs.write_through = std::make_unique<host::HostLibrary>(copy.string());
    c.call(*libs.write_through);
    unsetenv("TERVALIN_ERROR_LOG_WRITE_THROUGH");
  }
  g_libs = &libs;
  static const Point point = surface_point();
  g_point = &point;

  const std::vector<int> threads{1, 2, 4, 8, 15};
  auto* silent = benchmark::RegisterBenchmark("log_threads/silent", task2_silent);
  auto* buffered = benchmark::RegisterBenchmark("log_threads/buffered", task2_library, false);
  auto* through = benchmark::RegisterBenchmark("log_threads/write_through", task2_library, true);
  for (auto* b : {silent, buffered, through}) {
    for (int n : threads) b->Threads(n);
    b->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  auto rate = [&](const char* kind, int n) {
    const std::string key =
        std::string("log_threads/") + kind + "/real_time/threads:" + std::to_string(n);
    const auto it = reporter.per_second.find(key);
    return it == reporter.per_second.end() ? 0.0 : it->second;
  };
  std::printf("\nTask 2 (one sub-step on the surface) on N threads: calls per second\n");
  std::printf("  %-14s %14s %8s %8s %8s %8s\n", "", "1 thread", "2", "4", "8", "15");
  for (const char* kind : {"silent", "buffered", "write_through"}) {
    std::printf("  %-14s %14.0f", kind, rate(kind, 1));
    for (int n : {2, 4, 8, 15})
      std::printf(" %8.2f", rate(kind, 1) > 0 ? rate(kind, n) / rate(kind, 1) : 0.0);
    std::printf("   (over one thread)\n");
  }
  for (const char* kind : {"buffered", "write_through"}) {
    std::printf("  %-14s", (std::string(kind) + "/silent").c_str());
    for (int n : threads)
      std::printf(" %8.2f", rate("silent", n) > 0 ? rate(kind, n) / rate("silent", n) : 0.0);
    std::printf("\n");
  }
  std::printf("  %-14s", "through/buffer");
  for (int n : threads)
    std::printf(" %8.2f",
                rate("buffered", n) > 0 ? rate("write_through", n) / rate("buffered", n) : 0.0);
  std::printf("\n");

  if (std::getenv("TERVALIN_BENCH_SKIP_LONG_CALL") == nullptr) {
    std::printf("\nOne call of %d sub-steps beside %d threads of one-sub-step calls\n",
                kLongCallSubsteps, kShortThreads);
    for (const bool logs : {false, true}) {
      const Beside b = long_call_beside_short(logs ? libs.buffered.get() : nullptr);
      std::printf("  %-9s long call %6.2f s; short calls %10.0f per second, longest %8.3f ms\n",
                  logs ? "logs" : "silent", b.long_seconds, b.short_per_second, b.longest_short_ms);
    }
  }
  benchmark::Shutdown();
  libs.buffered.reset();
  libs.write_through.reset();
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(folder, ec);
  return 0;
}
