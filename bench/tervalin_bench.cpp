// The cost of the library's work, and the ratios that matter:
// - tasks 1, 3 and 2 through USER_MOD of the shared library, writing the two
//   real logs (in a temporary working folder), against the same work through
//   the core with the silent trace: what the trace costs;
// - the image-point search (both marches) as the march and as the fast march,
//   on the representative states, on random sets and on one state scaled up
//   in stress: what the fast march saves, and that its cost does not grow
//   with the stress;
// - what running an export under the library's own floating-point state
//   costs: the MXCSR scope (every platform), the x87 scope (Windows only,
//   measured here all the same) and a catalogue export through the library;
// - task 2 on 1, 2, 4, 8 and 15 threads at once, silent and with the logs;
// - hostile call sequences: the longest sub-step and march walk;
// - the trace per sub-step of one long call.
// After the runs a summary prints the ratios.
//
// Representative states of task 2 (one sub-step each, StepSize 1):
//   surface_loading     normally consolidated, on the yield surface, loading
//   surface_unloading   the same state, unloading
//   inside_near_surface just inside after a small unloading, reloading
//   inside_near_centre  a stress on the anisotropy axis next to the centre
//   over_consolidated   OCR 4, far inside, loading
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "../fuzz/input_reader.h"
#include "bounding/image_point.h"
#include "bounding/image_point_fast.h"
#include "diagnostics/trace.h"
#include "host/fp_state.h"
#include "hostlib/host_library.h"
#include "integration/substep.h"
#include "material/elasticity.h"
#include "material/initial_state.h"
#include "material/parameters.h"
#include "material/state_vector.h"
#include "robustness/long_call_reproducer.h"
#include "unit/search/search_states.h"

namespace {

using namespace tervalin;
namespace ss = tervalin::search_states;
namespace fs = std::filesystem;

// The error log grows by every call; it is emptied every so many calls so
// that a long run does not fill the disk. The library appends, so it goes
// on writing at the new end.
constexpr std::int64_t kTrimEvery = 4096;

PropsVector props_of(const Parameters& p) {
  return {p.kappa, p.nu,  p.lambda, p.M_c,     p.M_e, p.N_c,   p.n_y, p.r_y, p.n_p, p.m_p,     p.mu,
          p.psi_r, p.a_r, p.b_r,    p.alpha_0, p.h_l, p.phi_1, p.e_0, p.OCR, p.POP, p.StepSize};
}

// One stress point as the host keeps it, ready for a task-2 call.
struct HostPoint {
  std::string name;
  Parameters prm{};
  std::int32_t iUndrained = 0;
  Vec6 Sig0{};  // host sign
  StateVector StVar0{};
  Vec6 dStrain{};  // host sign
  Mat6 Dmat{};
  double Kw = 0;
  const char* branch = "";  // where the sub-step goes, as counted
};

struct StepOutput {
  Vec6 SigEnd{};
  StateVector StVarEnd{};
  double PwEnd = 0;
  std::int32_t iPlastic = 0;
};

void integrate(const HostPoint& h, StepOutput& out, Trace& trace,
               IntegrationStats* stats = nullptr) {
  IntegrateStep(
      h.prm,
      StepInput{h.iUndrained, h.Sig0.data(), 0.0, h.StVar0.data(), h.dStrain.data(), h.Dmat.data(),
                h.Kw, 17},
      tervalin::StepOutput{out.SigEnd.data(), &out.PwEnd, out.StVarEnd.data(), &out.iPlastic},
      trace, stats);
}

void refresh_stiffness(HostPoint& h) {
  const ElasticStiffness el =
      elastic_stiffness(h.prm, h.Sig0.data(), h.StVar0[idx(StVar::e_current)], h.iUndrained);
  h.Dmat = el.Dmat;
  h.Kw = el.Kw;
}

// Moves the point over one step of its own strain increment times `scale`.
void advance(HostPoint& h, double scale) {
  HostPoint step = h;
  for (double& x : step.dStrain) x *= scale;
  StepOutput out;
  SilentTrace silent;
  integrate(step, out, silent);
  h.Sig0 = out.SigEnd;
  h.StVar0 = out.StVarEnd;
  refresh_stiffness(h);
}

const char* branch_of(const HostPoint& h) {
  IntegrationStats stats;
  StepOutput out;
  SilentTrace silent;
  integrate(h, out, silent, &stats);
  if (stats.substeps_on_surface == 1) return "on the surface";
  if (stats.substeps_without_image_point == 1) return "inside, no image point";
  if (stats.substeps_inside_plastic == 1) return "inside, plastic";
  return "inside, elastic";
}

HostPoint initial_point(const std::string& name, double OCR) {
  HostPoint h;
  h.name = name;
  h.prm = ss::clay_parameters(1.7, 2.2, 0.2);
  h.prm.OCR = OCR;
  h.Sig0 = {-100, -150, -100, 0, 0, 0};
  const InitialState init = compute_initial_state(h.prm, h.Sig0.data());
  h.StVar0 = init.StVar;
  h.dStrain = {0.5e-4, -1e-4, 0.5e-4, 0, 0, 0};
  refresh_stiffness(h);
  return h;
}

std::vector<HostPoint> representative_points() {
  std::vector<HostPoint> pts;
  HostPoint nc = initial_point("surface_loading", 0.0);
  // Loading until a step starts on (or just outside) the surface.
  for (int k = 0; k < 50 && branch_of(nc)[0] != 'o'; ++k) advance(nc, 1.0);
  pts.push_back(nc);

  HostPoint unloading = nc;
  unloading.name = "surface_unloading";
  for (double& x : unloading.dStrain) x = -x;
  pts.push_back(unloading);

  HostPoint near_surface = nc;
  near_surface.name = "inside_near_surface";
  advance(near_surface, -0.2);
  pts.push_back(near_surface);

  // A stress on the anisotropy axis at half pm, the centre a thousandth
  // below it.
  HostPoint near_centre = nc;
  near_centre.name = "inside_near_centre";
  const double pm = near_centre.StVar0[idx(StVar::pm)];
  for (std::size_t k = 0; k < 6; ++k) {
    const double A = near_centre.StVar0[idx(StVar::alpha_x) + k];
    near_centre.Sig0[k] = -0.5 * pm * A;
    near_centre.StVar0[idx(StVar::sig_x) + k] = 0.5 * 0.999 * pm * A;
  }
  refresh_stiffness(near_centre);
  pts.push_back(near_centre);

  pts.push_back(initial_point("over_consolidated", 4.0));
  for (HostPoint& h : pts) h.branch = branch_of(h);
  return pts;
}

// ---------------------------------------------------------------------------
// The library and its working folder.

struct Library {
  fs::path folder;
  host::HostLibrary lib{TERVALIN_LIBRARY};
  fs::path error_log() const { return folder / "PlaxisUdsmOutput" / "errdbg.cwy"; }
  void trim_logs() const {
    std::error_code ec;
    fs::resize_file(error_log(), 0, ec);
  }
};

Library* g_library = nullptr;

host::HostCall host_call(const HostPoint& h, std::int32_t iTask) {
  host::HostCall c;
  c.iTask = iTask;
  c.iUndrained = h.iUndrained;
  c.iPos1 = 2;  // not the report point: task 1 does not restart the user log
  c.iPos2 = 1;
  const PropsVector props = props_of(h.prm);
  std::copy(props.begin(), props.end(), c.Props.begin());
  std::copy(h.Sig0.begin(), h.Sig0.end(), c.Sig0.begin());
  std::copy(h.StVar0.begin(), h.StVar0.end(), c.StVar0.begin());
  std::copy(h.dStrain.begin(), h.dStrain.end(), c.dStrain.begin());
  std::copy(h.Dmat.begin(), h.Dmat.end(), c.Dmat.begin());
  c.Kw = h.Kw;
  return c;
}

// ---------------------------------------------------------------------------
// Tasks 1 and 3.

void task1_traced(benchmark::State& state, const HostPoint& h) {
  host::HostCall c = host_call(h, 1);
  std::int64_t n = 0;
  for (auto _ : state) {
    c.StVar0[16] = 0.0;  // not initialised yet
    c.call(g_library->lib);
    benchmark::DoNotOptimize(c.StVar0.data());
    if (++n % kTrimEvery == 0) g_library->trim_logs();
  }
}

void task1_silent(benchmark::State& state, const HostPoint& h) {
  const PropsVector props = props_of(h.prm);
  StateVector st{};
  SilentTrace silent;
  for (auto _ : state) {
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
    c.call(g_library->lib);
    benchmark::DoNotOptimize(c.Dmat.data());
    if (++n % kTrimEvery == 0) g_library->trim_logs();
  }
}

void task3_silent(benchmark::State& state, const HostPoint& h) {
  for (auto _ : state) {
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
  std::int64_t n = 0;
  for (auto _ : state) {
    c.call(g_library->lib);
    benchmark::DoNotOptimize(c.SigEnd.data());
    if (state.thread_index() == 0 && ++n % every == 0) g_library->trim_logs();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(h.branch);
}

void task2_silent(benchmark::State& state, const HostPoint& h) {
  StepOutput out;
  SilentTrace silent;
  for (auto _ : state) {
    integrate(h, out, silent);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(h.branch);
}

// The inside-surface steps of the element paths, one after the other.
void paths_silent(benchmark::State& state, const std::vector<HostPoint>& steps) {
  StepOutput out;
  SilentTrace silent;
  std::size_t k = 0;
  for (auto _ : state) {
    integrate(steps[k], out, silent);
    k = k + 1 == steps.size() ? 0 : k + 1;
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

// ---------------------------------------------------------------------------
// The image-point search: both marches of one sub-step, as the branch runs
// them.

template <bool kFast>
void search(benchmark::State& state, const std::vector<ImagePointProblem>& set) {
  std::size_t k = 0;
  std::int64_t evaluations = 0, searches = 0;
  for (auto _ : state) {
    const ImagePointProblem& pr = set[k];
    k = k + 1 == set.size() ? 0 : k + 1;
    MarchResult X1, X2;
    if constexpr (kFast) {
      FastMarchCost c1, c2;
      X1 = ImagePoint1Fast(pr, kMarchTrialLimit, &c1);
      X2 = ImagePoint2Fast(pr, kMarchTrialLimit, &c2);
      evaluations += c1.evaluations + c2.evaluations;
    } else {
      X1 = ImagePoint1(pr);
      X2 = ImagePoint2(pr);
      evaluations += X1.trials + X2.trials;
    }
    ++searches;
    benchmark::DoNotOptimize(X1);
    benchmark::DoNotOptimize(X2);
  }
  state.counters["evaluations"] =
      benchmark::Counter(static_cast<double>(evaluations) / std::max<std::int64_t>(1, searches));
}

ImagePointProblem scaled(const ImagePointProblem& pr, double s) {
  Vec6 sigma = pr.sigma, SigC = pr.SigC;
  for (double& x : sigma) x *= s;
  for (double& x : SigC) x *= s;
  return make_image_point_problem(sigma, SigC, pr.ad, pr.a, pr.N, pr.n_y, pr.r_y, pr.pm * s);
}

std::vector<ImagePointProblem> random_set(ss::Region region, int count, std::uint64_t seed) {
  std::vector<ImagePointProblem> set;
  std::mt19937_64 rng(seed);
  while (static_cast<int>(set.size()) < count) {
    const ImagePointProblem pr = ss::random_problem(rng, region);
    // Problems the branch meets with a stress inside the surface and an
    // exponent n_y of at least 1; the others run the march itself in both
    // searches.
    if (pr.F_0 < 0.0 && pr.n_y >= 1.0) set.push_back(pr);
  }
  return set;
}

// ---------------------------------------------------------------------------
// The floating-point state of an export call.

template <class Scope>
void fp_scope(benchmark::State& state) {
  for (auto _ : state) {
    const Scope scope;
    benchmark::ClobberMemory();
  }
}

// The x87 scope when the caller has an x87 flag raised: the whole
// environment is saved and restored.
void fp_scope_x87_caller_flag(benchmark::State& state) {
  float f;
  __asm__ __volatile__("fldpi\n\tfstps %0" : "=m"(f) : : "memory");
  for (auto _ : state) {
    const X87Scope scope;
    benchmark::ClobberMemory();
  }
  __asm__ __volatile__("fnclex" : : : "memory");
}

void catalogue_count(benchmark::State& state) {
  std::int32_t model = 1, n = 0;
  for (auto _ : state) {
    g_library->lib.GETPARAMCOUNT(&model, &n);
    benchmark::DoNotOptimize(n);
  }
}

// ---------------------------------------------------------------------------
// Hostile call sequences: the longest sub-step and the longest walk of a
// march over the fuzz corpus, the reproducer of a call that took 70 s, states
// never initialised and huge increments, each replayed as a host calls the
// library (task 1, then task 3 and task 2 per increment, results fed back).

// One call of a sequence.
struct HostileCall {
  std::int32_t task = 2;
  Vec6 dStrain{};
};

struct HostileSequence {
  std::string name;
  PropsVector props{};
  Vec6 Sig0{};
  StateVector StVar0{};
  std::int32_t iUndrained = 0;
  std::vector<HostileCall> calls;
};

// The worst of a sequence: the longest sub-step (the call's time over its
// sub-steps) and the most evaluations of the search function in one march.
struct Worst {
  double substep_ns = 0;
  std::int64_t walk = 0;
  std::string where;
};

// A task-2 call asking for more sub-steps than this is left out: its cost is
// the user's choice through StepSize, and the figure is per sub-step.
constexpr std::int32_t kMaxHostileSubsteps = 100'000;

void replay(const HostileSequence& seq, Worst& worst) {
  const Parameters prm = unpack_parameters(seq.props.data());
  SilentTrace silent;
  Vec6 sig = seq.Sig0;
  StateVector st = seq.StVar0;
  Mat6 Dmat{};
  double Kw = 0, Pw = 0;
  for (std::size_t n = 0; n < seq.calls.size(); ++n) {
    const HostileCall& call = seq.calls[n];
    if (call.task == 1) {
      const InitialiseOutcome out =
          InitialiseStressPoint(prm, seq.props.data(), sig.data(), st.data(), 2, 1, silent);
      if (out.result == InitialiseResult::Failed) return;  // the host's process would stop
    } else if (call.task == 3 || call.task == 6) {
      const ElasticStiffness el =
          elastic_stiffness(prm, sig.data(), st[idx(StVar::e_current)], seq.iUndrained);
      Dmat = el.Dmat;
      Kw = el.Kw;
    } else if (call.task == 2) {
      const std::int32_t nSub = number_of_substeps(prm.StepSize, call.dStrain.data());
      if (nSub > kMaxHostileSubsteps) continue;
      Vec6 SigEnd{};
      StateVector StEnd{};
      double PwEnd = 0;
      std::int32_t iPlastic = 0;
      IntegrationStats stats;
      const auto t0 = std::chrono::steady_clock::now();
      IntegrateStep(prm,
                    StepInput{seq.iUndrained, sig.data(), Pw, st.data(), call.dStrain.data(),
                              Dmat.data(), Kw, 17},
                    tervalin::StepOutput{SigEnd.data(), &PwEnd, StEnd.data(), &iPlastic}, silent,
                    &stats);
      const double ns =
          std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
          nSub;
      if (ns > worst.substep_ns) {
        worst.substep_ns = ns;
        worst.where = seq.name + " call " + std::to_string(n + 1);
      }
      worst.walk = std::max(worst.walk, stats.longest_walk);
      sig = SigEnd;
      st = StEnd;
      Pw = PwEnd;
    }
  }
}

// The reproducer: a realistic parameter set whose eighth task-2 call took
// about 70 s (negative pm, marches walked trial by trial to their limit).
HostileSequence reproducer() {
  HostileSequence s;
  s.name = "reproducer";
  s.props = reproducer_70s::kProps;
  s.Sig0 = reproducer_70s::kSig0;
  s.calls.push_back({1, {}});
  for (const auto& d : reproducer_70s::kIncrements) {
    s.calls.push_back({3, {}});
    s.calls.push_back({2, {d[0], d[1], d[2], d[3], d[4], d[5]}});
  }
  return s;
}

// Never-initialised states (task 2 without task 1: the zero state, and the
// zero state with pm or the centre set) and huge increments on the soft
// clay, with StepSize -1.
std::vector<HostileSequence> hostile_states() {
  std::vector<HostileSequence> out;
  const Parameters clay = ss::clay_parameters(1.7, 2.2, 0.2);
  const PropsVector props = props_of(clay);
  const Vec6 sig0{-60, -100, -60, 0, 0, 0};
  for (double scale : {1e-6, 1e-3, 1e-1, 1.0}) {
    HostileSequence s;
    s.name = "never_initialised_" + std::to_string(scale);
    s.props = props;
    s.props[20] = -1.0;
    s.Sig0 = sig0;
    s.calls = {{3, {}}, {2, {0.5 * scale, -scale, 0.5 * scale, 0.1 * scale, 0, 0}}};
    out.push_back(s);
  }
  for (double scale : {1e2, 1e6, 1e10, 1e15}) {
    HostileSequence s;
    s.name = "huge_increment_" + std::to_string(scale);
    s.props = props;
    s.props[20] = 4.0;
    s.Sig0 = sig0;
    s.calls = {{1, {}},
               {3, {}},
               {2, {0.5 * scale, -scale, 0.5 * scale, 0, 0, 0}},
               {3, {}},
               {2, {-0.5 * scale, scale, -0.5 * scale, 0, 0, 0}}};
    out.push_back(s);
  }
  return out;
}

// The inputs of the fuzz corpus of USER_MOD, decoded as its harness decodes
// them (fuzz/fuzz_user_mod.cpp): parameters, stresses and states around the
// soft clay, then up to 24 calls with their overrides. The harness's own
// checks are not made; a call that would stop the process ends the sequence.
std::vector<HostileSequence> fuzz_corpus(const fs::path& folder) {
  std::vector<HostileSequence> out;
  constexpr std::array<double, 21> kBaseProps = {0.02, 0.2,  0.2, 1.2,  0.9, 1.0, 2.0,
                                                 2.0,  2.0,  1.5, 10.0, 0.5, 1.0, 1.0,
                                                 0.2,  0.01, 0.0, 1.2,  0.0, 0.0, 4.0};
  constexpr std::array<double, 6> kBaseSig0 = {-60.0, -100.0, -60.0, 0.0, 0.0, 0.0};
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fuzz::InputReader r(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    HostileSequence s;
    s.name = "fuzz:" + entry.path().filename().string();
    const auto selector = r.take<std::uint8_t>();
    const auto raw_iMod = r.take<std::int32_t>();
    r.take<std::int32_t>();
    const auto raw_iUndrained = r.take<std::int32_t>();
    r.take<std::int32_t>();
    r.take<std::int32_t>();
    if ((selector & 0x0F) == 0x0F && raw_iMod != 1) continue;  // stops at once
    if ((selector & 0x30) == 0x30) continue;                   // state counts: not replayed
    s.iUndrained = (selector & 0x40) ? 1 : raw_iUndrained;
    for (std::size_t k = 0; k < 21; ++k)
      s.props[k] =
          fuzz::tagged_real(r, kBaseProps[k], kBaseProps[k] != 0 ? std::fabs(kBaseProps[k]) : 1.0);
    for (std::size_t k = 0; k < 6; ++k) s.Sig0[k] = fuzz::tagged_real(r, kBaseSig0[k], 100.0);
    fuzz::tagged_real(r, 0.0, 10.0);
    for (std::size_t k = 0; k < 17; ++k) s.StVar0[k] = fuzz::tagged_real(r, 0.0, 1.0);
    static constexpr std::int32_t kTasks[8] = {1, 2, 2, 2, 3, 4, 5, 6};
    for (int call = 0; call < 24 && !r.exhausted(); ++call) {
      const auto task_selector = r.take<std::uint8_t>();
      const auto raw_task = r.take<std::int32_t>();
      HostileCall c;
      c.task = task_selector >= 0xF0 ? raw_task : kTasks[task_selector % 8];
      const auto flags = r.take<std::uint8_t>();
      for (std::size_t k = 0; k < 6; ++k) c.dStrain[k] = fuzz::tagged_real(r, 0.0, 1e-3);
      // Overrides of single entries are read and left out: they would
      // change the state between calls, which this replay does not model.
      for (std::uint8_t bit : {0x02, 0x04, 0x08, 0x20})
        if (flags & bit) {
          r.take<std::uint8_t>();
          fuzz::tagged_real(r, 0.0, 1.0);
        }
      s.calls.push_back(c);
    }
    out.push_back(s);
  }
  return out;
}

std::vector<HostileSequence>* g_hostile = nullptr;

void hostile_worst(benchmark::State& state) {
  Worst worst;
  for (auto _ : state)
    for (const HostileSequence& seq : *g_hostile) replay(seq, worst);
  state.counters["worst_substep_us"] = worst.substep_ns / 1e3;
  state.counters["longest_walk"] = static_cast<double>(worst.walk);
  state.SetLabel(worst.where);
}

// ---------------------------------------------------------------------------
// The trace per sub-step: one task-2 call of many sub-steps on the surface,
// through USER_MOD with both logs and through the core with the silent trace.

constexpr int kLongCallSubsteps = 10'000;

HostPoint long_call(const HostPoint& h) {
  HostPoint l = h;
  l.prm.StepSize = kLongCallSubsteps;
  for (double& x : l.dStrain) x *= kLongCallSubsteps;
  return l;
}

// ---------------------------------------------------------------------------
// The summary.

struct Measured {
  double ns = 0;          // CPU time of the calling thread per iteration
  double real_ns = 0;     // real time per iteration
  double per_second = 0;  // items per second over all threads
  double evaluations = 0;
  double worst_us = 0;
  double walk = 0;
  std::string label;
};

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      Measured m;
      m.ns = r.cpu_accumulated_time * 1e9 / static_cast<double>(r.iterations);
      m.real_ns = r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations);
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) m.per_second = it->second.value;
      it = r.counters.find("evaluations");
      if (it != r.counters.end()) m.evaluations = it->second.value;
      it = r.counters.find("worst_substep_us");
      if (it != r.counters.end()) m.worst_us = it->second.value;
      it = r.counters.find("longest_walk");
      if (it != r.counters.end()) m.walk = it->second.value;
      m.label = r.report_label;
      std::string key = r.run_name.function_name;
      if (r.threads > 1) key.append("@").append(std::to_string(r.threads));
      results[key] = m;
    }
  }
  std::map<std::string, Measured> results;
};

void print_summary(const SummaryReporter& rep, const std::vector<HostPoint>& points,
                   const std::vector<std::string>& search_sets,
                   const std::vector<int>& thread_counts) {
  auto get = [&](const std::string& name) -> const Measured* {
    auto it = rep.results.find(name);
    return it == rep.results.end() ? nullptr : &it->second;
  };
  std::printf(
      "\n==== Summary (ratios; times are CPU time of the calling thread per call,\n"
      "     kernel time of its writes included)\n");
  std::printf("\nTrace: traced (USER_MOD, both real logs) over silent (core, SilentTrace)\n");
  std::printf("  %-28s %12s %12s %8s %s\n", "call", "traced ns", "silent ns", "ratio",
              "trace/numerics");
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

  std::printf("\nImage-point search (both marches): the march over the fast march\n");
  std::printf("  %-28s %12s %12s %8s %10s %10s\n", "states", "march ns", "fast ns", "speed-up",
              "march ev.", "fast ev.");
  for (const std::string& set : search_sets) {
    const Measured* a = get("search/march/" + set);
    const Measured* b = get("search/fast/" + set);
    if (a == nullptr || b == nullptr) continue;
    std::printf("  %-28s %12.0f %12.0f %8.1f %10.1f %10.1f\n", set.c_str(), a->ns, b->ns,
                a->ns / b->ns, a->evaluations, b->evaluations);
  }

  std::printf(
      "\nInside-surface task 2 (silent), march in place of the fast march: the time\n"
      "with the march is the measured step less its fast search plus its march\n");
  for (const HostPoint& h : points) {
    const Measured* step = get("task2/silent/" + h.name);
    const Measured* a = get("search/march/" + h.name);
    const Measured* b = get("search/fast/" + h.name);
    if (step == nullptr || a == nullptr || b == nullptr) continue;
    const double with_march = step->ns - b->ns + a->ns;
    std::printf("  %-28s step %10.0f ns, with the march %12.0f ns: %8.1f times faster\n",
                h.name.c_str(), step->ns, with_march, with_march / step->ns);
  }

  {
    const Measured* step = get("paths/silent");
    const Measured* a = get("search/march/element_paths");
    const Measured* b = get("search/fast/element_paths");
    if (step != nullptr && a != nullptr && b != nullptr) {
      const double with_march = step->ns - b->ns + a->ns;
      std::printf("  %-28s step %10.0f ns, with the march %12.0f ns: %8.1f times faster\n",
                  "element paths (inside)", step->ns, with_march, with_march / step->ns);
    }
  }

  {
    const Measured* mxcsr = get("fp_state/mxcsr");
    const Measured* x87 = get("fp_state/x87");
    const Measured* x87_flag = get("fp_state/x87_caller_flag");
    const Measured* cat = get("fp_state/catalogue_count");
    if (mxcsr != nullptr && x87 != nullptr && x87_flag != nullptr && cat != nullptr) {
      std::printf("\nFloating-point state of an export call: the scope's cost per call\n");
      std::printf(
          "  MXCSR scope %6.1f ns, x87 scope %6.1f ns (%6.1f ns with a flag of the "
          "caller's raised), GETPARAMCOUNT through the library %6.1f ns\n",
          mxcsr->ns, x87->ns, x87_flag->ns, cat->ns);
      for (const HostPoint& h : points) {
        const Measured* step = get("task2/traced/" + h.name);
        const Measured* silent = get("task2/silent/" + h.name);
        if (step == nullptr || silent == nullptr) continue;
        std::printf(
            "  task 2 %-21s traced %8.0f ns: MXCSR %.5f, MXCSR + x87 %.5f of it;"
            " silent %8.0f ns: %.5f, %.5f\n",
            h.name.c_str(), step->ns, mxcsr->ns / step->ns, (mxcsr->ns + x87->ns) / step->ns,
            silent->ns, mxcsr->ns / silent->ns, (mxcsr->ns + x87->ns) / silent->ns);
      }
    }
  }

  if (const Measured* w = get("hostile/worst_substep")) {
    std::printf(
        "\nHostile sequences: worst sub-step %.1f us (%s), longest walk of a march %.0f"
        " evaluations\n",
        w->worst_us, w->label.c_str(), w->walk);
  }
  {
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
    const Measured* one = get(std::string("threads/") + kind);
    if (one == nullptr || one->per_second == 0) continue;
    std::printf("  %-7s 1 thread %10.0f calls/s", kind, one->per_second);
    for (int n : thread_counts) {
      if (n == 1) continue;
      const Measured* m = get(std::string("threads/") + kind + "@" + std::to_string(n));
      if (m != nullptr) std::printf(" | %d: %5.2f", n, m->per_second / one->per_second);
    }
    std::printf("\n");
  }
  std::printf("  traced over silent:");
  for (int n : thread_counts) {
    const std::string suffix = n == 1 ? "" : "@" + std::to_string(n);
    const Measured* a = get("threads/traced" + suffix);
    const Measured* b = get("threads/silent" + suffix);
    if (a != nullptr && b != nullptr && b->per_second > 0)
      std::printf(" %d: %.2f", n, a->per_second / b->per_second);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  // A working folder of its own for the two logs, removed at the end.
  std::error_code ec;
  const fs::path folder =
      fs::temp_directory_path() / ("tervalin-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(folder);
  fs::current_path(folder);
  Library library{folder};
  g_library = &library;

  const std::vector<HostPoint> points = representative_points();
  std::printf("representative states of task 2:\n");
  for (const HostPoint& h : points) std::printf("  %-22s %s\n", h.name.c_str(), h.branch);

  const HostPoint& nc = points.front();
  benchmark::RegisterBenchmark("task1/traced", task1_traced, nc);
  benchmark::RegisterBenchmark("task1/silent", task1_silent, nc);
  benchmark::RegisterBenchmark("task3/traced", task3_traced, nc);
  benchmark::RegisterBenchmark("task3/silent", task3_silent, nc);
  for (const HostPoint& h : points) {
    benchmark::RegisterBenchmark(("task2/traced/" + h.name).c_str(), task2_traced, h);
    benchmark::RegisterBenchmark(("task2/silent/" + h.name).c_str(), task2_silent, h);
  }

  // Search sets: the inside states of the representative points, random
  // states inside the surface, and one state scaled up in stress.
  static std::map<std::string, std::vector<ImagePointProblem>> sets;
  std::vector<std::string> set_names;
  for (const HostPoint& h : points) {
    ImagePointProblem pr;
    if (!ss::inside_problem(h.prm, h.Sig0.data(), h.StVar0, pr)) continue;
    sets[h.name] = {pr};
    set_names.push_back(h.name);
  }
  sets["random_inside"] = random_set(ss::Region::Inside, 256, 1);
  sets["random_near_surface"] = random_set(ss::Region::NearSurface, 256, 2);
  sets["random_near_centre"] = random_set(ss::Region::NearCentre, 256, 3);
  sets["random_over_consolidated"] = random_set(ss::Region::OverConsolidated, 256, 4);
  sets["random_high_stress"] = random_set(ss::Region::HighStress, 64, 5);
  for (const char* s : {"random_inside", "random_near_surface", "random_near_centre",
                        "random_over_consolidated", "random_high_stress"})
    set_names.push_back(s);
  if (sets.count("inside_near_surface") != 0) {
    const ImagePointProblem base = sets["inside_near_surface"].front();
    for (double s : {1.0, 10.0, 100.0, 1000.0}) {
      const std::string name = "stress_x" + std::to_string(static_cast<int>(s));
      sets[name] = {scaled(base, s)};
      set_names.push_back(name);
    }
  }
  // The inside steps of the element paths of the search comparison, with
  // their image-point problems.
  static std::vector<HostPoint> path_steps;
  for (const ss::ElementPath& p : ss::element_paths())
    ss::walk_element_path(p, [&](const ImagePointProblem& pr, const ss::StepInputs& in) {
      HostPoint h;
      h.name = std::string(p.name);
      h.prm = *in.prm;
      h.iUndrained = in.iUndrained;
      h.Sig0 = in.Sig0;
      h.StVar0 = in.StVar0;
      h.dStrain = in.dStrain;
      h.Dmat = in.Dmat;
      h.Kw = in.Kw;
      path_steps.push_back(h);
      sets["element_paths"].push_back(pr);
    });
  std::printf("element paths: %zu inside steps\n", path_steps.size());
  benchmark::RegisterBenchmark("paths/silent", paths_silent, path_steps);
  set_names.push_back("element_paths");

  for (const std::string& name : set_names) {
    benchmark::RegisterBenchmark(("search/march/" + name).c_str(), search<false>, sets[name]);
    benchmark::RegisterBenchmark(("search/fast/" + name).c_str(), search<true>, sets[name]);
  }

  benchmark::RegisterBenchmark("fp_state/mxcsr", fp_scope<MxcsrScope>);
  benchmark::RegisterBenchmark("fp_state/x87", fp_scope<X87Scope>);
  benchmark::RegisterBenchmark("fp_state/x87_caller_flag", fp_scope_x87_caller_flag);
  benchmark::RegisterBenchmark("fp_state/catalogue_count", catalogue_count);

  // Hostile sequences.
  static std::vector<HostileSequence> hostile = hostile_states();
  hostile.push_back(reproducer());
  for (const HostileSequence& f :
       fuzz_corpus(fs::path(TERVALIN_SOURCE_DIR) / "fuzz" / "corpus" / "fuzz_user_mod"))
    hostile.push_back(f);
  g_hostile = &hostile;
  std::printf("hostile sequences: %zu\n", hostile.size());
  benchmark::RegisterBenchmark("hostile/worst_substep", hostile_worst)
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);

  // The trace per sub-step.
  static const HostPoint long_surface = long_call(points.front());
  benchmark::RegisterBenchmark("trace_per_substep/traced", task2_traced, long_surface);
  benchmark::RegisterBenchmark("trace_per_substep/silent", task2_silent, long_surface);

  // Threads: task 2 of one sub-step on the surface.
  std::vector<int> thread_counts{1, 2, 4, 8, 15};
  const HostPoint* busy = &points.front();
  for (const char* kind : {"silent", "traced"}) {
    auto* b = benchmark::RegisterBenchmark((std::string("threads/") + kind).c_str(),
                                           kind[0] == 's' ? task2_silent : task2_traced, *busy);
    for (int n : thread_counts) b->Threads(n);
    b->UseRealTime();
  }

  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter, points, set_names, thread_counts);
  {
    // Bytes of the error log per sub-step: a few long calls, then the
    // background writer's period.
    library.trim_logs();
    host::HostCall c = host_call(long_surface, 2);
    constexpr int kCalls = 5;
    for (int k = 0; k < kCalls; ++k) c.call(library.lib);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::error_code size_ec;
    const auto bytes = fs::file_size(library.error_log(), size_ec);
    if (!size_ec)
      std::printf("error log: %.0f bytes per sub-step on the surface\n",
                  static_cast<double>(bytes) / (kCalls * kLongCallSubsteps));
  }
  benchmark::Shutdown();

  fs::current_path(fs::temp_directory_path());
  fs::remove_all(folder, ec);
  return 0;
}
