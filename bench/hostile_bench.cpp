// Hostile call sequences: the longest sub-step and the longest walk of a
// march over the fuzz corpus, the reproducers of a call that took 70 s and
// of a sub-step that took 33.8 s, states never initialised and huge
// increments, each replayed as a host calls the library (task 1, then task
// 3 and task 2 per increment, results fed back).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "../fuzz/input_reader.h"
#include "bench_support.h"
#include "material/elasticity.h"
#include "material/initial_state.h"
#include "robustness/long_call_reproducer.h"
#include "robustness/slow_search_reproducer.h"
#include "unit/search/search_states.h"

namespace tervalin::bench {
namespace {

namespace ss = tervalin::search_states;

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
  double Pw0 = 0;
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
  double Kw = 0, Pw = seq.Pw0;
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
HostileSequence reproducer_70s_sequence() {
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

// The call of a random host-like session whose one sub-step took 33.8 s
// (undrained, task 3 then task 2 at the state the host handed back).
HostileSequence reproducer_34s_sequence() {
  namespace R = reproducer_34s;
  HostileSequence s;
  s.name = "reproducer_34s";
  s.props = R::kProps;
  for (std::size_t k = 0; k < 6; ++k) s.Sig0[k] = R::kSig0[k];
  for (std::size_t k = 0; k < 17; ++k) s.StVar0[k] = R::kStVar0[k];
  s.iUndrained = R::kUndrained;
  s.Pw0 = R::kPw0;
  s.calls = {{3, {}},
             {2,
              {R::kdStrain[0], R::kdStrain[1], R::kdStrain[2], R::kdStrain[3], R::kdStrain[4],
               R::kdStrain[5]}}};
  return s;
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
}  // namespace

void register_hostile_benchmarks() {
  static std::vector<HostileSequence> hostile = hostile_states();
  hostile.push_back(reproducer_70s_sequence());
  hostile.push_back(reproducer_34s_sequence());
  for (const HostileSequence& f :
       fuzz_corpus(fs::path(TERVALIN_SOURCE_DIR) / "fuzz" / "corpus" / "fuzz_user_mod"))
    hostile.push_back(f);
  g_hostile = &hostile;
  std::printf("hostile sequences: %zu\n", hostile.size());
  benchmark::RegisterBenchmark("hostile/worst_substep", hostile_worst)
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
}

void summarise_hostile(const SummaryReporter& rep) {
  if (const Measured* w = find_run(rep, "hostile/worst_substep")) {
    std::printf(
        "\nHostile sequences: worst sub-step %.1f us (%s), longest walk of a march %.0f"
        " evaluations\n",
        w->worst_us, w->label.c_str(), w->walk);
  }
}

}  // namespace tervalin::bench
