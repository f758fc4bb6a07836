// Tasks 1, 3 and 2 through USER_MOD of the shared library, writing the two
// real logs (in a temporary working folder), against the same work through
// the core with the silent trace: what the trace costs; the trace per
// sub-step of one long call; task 2 on 1, 2, 4, 8 and 15 threads at once,
// silent and with the logs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "bench_support.h"
#include "material/elasticity.h"
#include "material/initial_state.h"

namespace tervalin::bench {
namespace {

// ---------------------------------------------------------------------------
// Tasks 1 and 3.

void task1_traced(benchmark::State& state, const HostPoint& h) {
  // The record is filled once, outside the timed loop, so packing the parameters and copying the
  // state do not count towards the call.
  host::HostCall c = host_call(h, 1);
  std::int64_t n = 0;
  for (auto _ : state) {
    c.StVar0[16] = 0.0;  // not initialised yet
    c.call(g_library->lib);
    benchmark::DoNotOptimize(c.StVar0.data());
    // The count is raised before the test, so the first trim follows call 4096. Trimming is inside
    // the timed loop, but its cost is spread over that many calls.
    if (++n % kTrimEvery == 0) g_library->trim_logs();
  }
}

void task1_silent(benchmark::State& state, const HostPoint& h) {
  const PropsVector props = props_of(h.prm);
  StateVector st{};
  SilentTrace silent;
  for (auto _ : state) {
    // Same reset as in the traced variant, so both time the same initialisation on every pass.
    st[16] = 0.0;
    const InitialiseOutcome out =
        InitialiseStressPoint(h.prm, props.data(), h.Sig0.data(), st.data(), 2, 1, silent);
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(st.data());
  }
}

void task3_traced(benchmark::State& state, const HostPoint& h) {
  host::HostCall c = host_call(h, 3);
  std::int64_t n = 0;
  for (auto _ : state) {
    // Nothing has to be reset between passes, unlike in task 1: the stiffness is worked out again
    // from the same stress and state.
    c.call(g_library->lib);
    benchmark::DoNotOptimize(c.Dmat.data());
    if (++n % kTrimEvery == 0) g_library->trim_logs();
  }
}

void task3_silent(benchmark::State& state, const HostPoint& h) {
  for (auto _ : state) {
    // Reads the same stress, state entry and drainage flag that the traced call receives through
    // its record, which keeps the two times comparable.
    const ElasticStiffness el =
        elastic_stiffness(h.prm, h.Sig0.data(), h.StVar0[idx(StVar::e_current)], h.iUndrained);
    benchmark::DoNotOptimize(el);
  }
}

// ---------------------------------------------------------------------------
// Task 2.

void task2_traced(benchmark::State& state, const HostPoint& h) {
  host::HostCall c = host_call(h, 2);
  // Calls of many sub-steps empty the log more often.
  const std::int64_t every =
      std::max<std::int64_t>(1, kTrimEvery / number_of_substeps(h.prm.StepSize, h.dStrain.data()));
  // A call of 10,000 sub-steps makes the integer division above give 0. The lower bound of 1 then
  // empties the log after every call and keeps the modulo below from dividing by zero.
  std::int64_t n = 0;
  for (auto _ : state) {
    c.call(g_library->lib);
    benchmark::DoNotOptimize(c.SigEnd.data());
    // Threads share one log, so only thread 0 empties it. The count is local and, because of the
    // short-circuit, advances on that thread alone; with several threads the log also grows by the
    // other threads' calls between two trims.
    if (state.thread_index() == 0 && ++n % every == 0) g_library->trim_logs();
  }
  // Each thread reports its own iterations and the benchmark library adds them up, which gives the
  // items per second that the thread summary compares.
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(h.branch);
}

void task2_silent(benchmark::State& state, const HostPoint& h) {
  StepResult out;
  SilentTrace silent;
  for (auto _ : state) {
    // The end values are never fed back into the point, so every pass repeats the same step from
    // the same state. Result and trace are locals, so threads running this together share only the
    // constant point.
    integrate(h, out, silent);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(h.branch);
}

// The inside-surface steps of the element paths, one after the other.
void paths_silent(benchmark::State& state, const std::vector<HostPoint>& steps) {
  // The list must not be empty, since its first entry is read before any check on the size.
  StepResult out;
  SilentTrace silent;
  std::size_t k = 0;
  for (auto _ : state) {
    integrate(steps[k], out, silent);
    // Wraps round at the end: three steps are taken as 0, 1, 2, 0. The reported time is therefore
    // a mean over the path steps, not the cost of one of them.
    k = k + 1 == steps.size() ? 0 : k + 1;
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
// ---------------------------------------------------------------------------
// The trace per sub-step: one task-2 call of many sub-steps on the surface,
// through USER_MOD with both logs and through the core with the silent trace.

constexpr int kLongCallSubsteps = 10'000;

// Strain and StepSize grow by the same factor, so each sub-step keeps the size of the original
// step: a component of -1e-4 becomes -1.0 in total, and over 10,000 sub-steps that is -1e-4 again.
HostPoint long_call(const HostPoint& h) {
  HostPoint l = h;
  l.prm.StepSize = kLongCallSubsteps;
  for (double& x : l.dStrain) x *= kLongCallSubsteps;
  return l;
}

}  // namespace

void register_call_benchmarks(const Context& ctx) {
  // Relies on the surface-loading state being the first point; the thread summary prints that name
  // as fixed text.
  const HostPoint& nc = ctx.points.front();
  benchmark::RegisterBenchmark("task1/traced", task1_traced, nc);
  benchmark::RegisterBenchmark("task1/silent", task1_silent, nc);
  benchmark::RegisterBenchmark("task3/traced", task3_traced, nc);
  benchmark::RegisterBenchmark("task3/silent", task3_silent, nc);
  for (const HostPoint& h : ctx.points) {
    // The names built here are the keys by which the summaries look the runs up, so a change of
    // prefix has to be made there too.
    benchmark::RegisterBenchmark(("task2/traced/" + h.name).c_str(), task2_traced, h);
    benchmark::RegisterBenchmark(("task2/silent/" + h.name).c_str(), task2_silent, h);
  }

  // The trace per sub-step.
  static const HostPoint long_surface = long_call(ctx.points.front());
  benchmark::RegisterBenchmark("trace_per_substep/traced", task2_traced, long_surface);
  benchmark::RegisterBenchmark("trace_per_substep/silent", task2_silent, long_surface);

  // Threads: task 2 of one sub-step on the surface.
  const HostPoint* busy = &ctx.points.front();
  for (const char* kind : {"silent", "traced"}) {
    auto* b = benchmark::RegisterBenchmark((std::string("threads/") + kind).c_str(),
                                           kind[0] == 's' ? task2_silent : task2_traced, *busy);
    // Each call adds one more run of the same benchmark with that number of threads.
    for (int n : ctx.thread_counts) b->Threads(n);
    // Rates are then taken over wall time, so time a thread spends waiting lowers the throughput;
    // CPU time would leave it out.
    b->UseRealTime();
  }
}

// The inside-surface steps of the element paths, one after the other.
void register_path_steps(const std::vector<HostPoint>& steps) {
  benchmark::RegisterBenchmark("paths/silent", paths_silent, steps);
}

// Works only from recorded runs. A run that was filtered out or failed has no entry, and the lines
// that need it are left out.
void summarise_calls(const SummaryReporter& rep, const Context& ctx) {
  const std::vector<HostPoint>& points = ctx.points;
  const std::vector<int>& thread_counts = ctx.thread_counts;
  auto get = [&](const std::string& name) { return find_run(rep, name); };
  std::printf(
      "\n==== Summary (ratios; times are CPU time of the calling thread per call,\n"
      "     kernel time of its writes included)\n");
  std::printf("\nTrace: traced (USER_MOD, both real logs) over silent (core, SilentTrace)\n");
  std::printf("  %-28s %12s %12s %8s %s\n", "call", "traced ns", "silent ns", "ratio",
              "trace/numerics");
  // The last column is the ratio less one: 3000 ns traced over 1000 ns silent prints 3.00 and
  // 2.00, the trace costing twice the numerics.
  auto trace_line = [&](const std::string& label, const std::string& t, const std::string& s) {
    const Measured* a = get(t);
    const Measured* b = get(s);
    if (a == nullptr || b == nullptr) return;
    std::printf("  %-28s %12.0f %12.0f %8.2f %8.2f\n", label.c_str(), a->ns, b->ns, a->ns / b->ns,
                (a->ns - b->ns) / b->ns);
  };
  trace_line("task 1", "task1/traced", "task1/silent");
  trace_line("task 3", "task3/traced", "task3/silent");
  for (const HostPoint& h : points)
    trace_line("task 2 " + h.name, "task2/traced/" + h.name, "task2/silent/" + h.name);

  {
    // One iteration is a whole long call, so times are divided by its sub-steps: 30 ms traced and
    // 10 ms silent give 3000 and 1000 ns, hence 2000 ns of trace per sub-step.
    const Measured* t = get("trace_per_substep/traced");
    const Measured* q = get("trace_per_substep/silent");
    if (t != nullptr && q != nullptr)
      std::printf(
          "\nTrace per sub-step (one call of %d sub-steps on the surface): traced %.0f ns,"
          " silent %.0f ns, trace %.0f ns a sub-step\n",
          kLongCallSubsteps, t->ns / kLongCallSubsteps, q->ns / kLongCallSubsteps,
          (t->ns - q->ns) / kLongCallSubsteps);
  }
  std::printf("\nThreads: task 2 (surface_loading) throughput, and traced over silent\n");
  for (const char* kind : {"silent", "traced"}) {
    // The reporter adds "@n" only above one thread, so the bare name is the single-thread run. It
    // is the divisor for the rest of the row, which is skipped without it.
    const Measured* one = get(std::string("threads/") + kind);
    if (one == nullptr || one->per_second == 0) continue;
    std::printf("  %-7s 1 thread %10.0f calls/s", kind, one->per_second);
    for (int n : thread_counts) {
      if (n == 1) continue;
      const Measured* m = get(std::string("threads/") + kind + "@" + std::to_string(n));
      // Prints the speed-up over one thread; perfect scaling on 4 threads would show 4.00.
      if (m != nullptr) std::printf(" | %d: %5.2f", n, m->per_second / one->per_second);
    }
    std::printf("\n");
  }
  std::printf("  traced over silent:");
  for (int n : thread_counts) {
    std::string suffix;
    if (n != 1) suffix.append("@").append(std::to_string(n));
    // Both rates come from the same thread count, so a value below 1 is the share of throughput
    // left once the logs are written.
    const Measured* a = get("threads/traced" + suffix);
    const Measured* b = get("threads/silent" + suffix);
    if (a != nullptr && b != nullptr && b->per_second > 0)
      std::printf(" %d: %.2f", n, a->per_second / b->per_second);
  }
  std::printf("\n");
}

void report_log_bytes(const Context& ctx) {
  // Bytes of the error log per sub-step: a few long calls, then the
  // background writer's period.
  g_library->trim_logs();
  // Starts from an emptied log, so the size read below belongs to these calls alone: 5 calls of
  // 10,000 sub-steps, a divisor of 50,000.
  host::HostCall c = host_call(long_call(ctx.points.front()), 2);
  constexpr int kCalls = 5;
  for (int k = 0; k < kCalls; ++k) c.call(g_library->lib);
  // Without this wait the size could be read before the last lines reach the file, and the figure
  // would come out too low.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // With an error code a file that cannot be read does not throw; the line is just not printed.
  std::error_code size_ec;
  const auto bytes = fs::file_size(g_library->error_log(), size_ec);
  if (!size_ec)
    std::printf("error log: %.0f bytes per sub-step on the surface\n",
                static_cast<double>(bytes) / (kCalls * kLongCallSubsteps));
}

}  // namespace tervalin::bench
