// The worst case: random call sequences of a host, realistic and hostile,
// timed call by call: the longest, the 99.9th percentile and the median
// time per sub-step (a call's time over its sub-steps) and per call, and
// the 33.8 s reproducer. Through the core with the silent trace (the time
// of the numerics, which the image-point search's work cap bounds) and
// through USER_MOD of the shared library as a host calls it, both logs
// written (which adds the logs' time, and any wait for them). With
// TERVALIN_BENCH_BEFORE naming another build of the library, the same calls
// run through it as well, in the same run, for the ratios.
//
// How the sequences are made (seeded, the same in every run):
// - realistic: every parameter uniform or log-uniform over its typical range
//   in docs/parameters.md, task 1 at a K0 state (vertical stress 10 to 1000
//   kPa, K0 0.4 to 1) with OCR 1 to 10 or a POP of 0 to 100 kPa, drained or
//   undrained, StepSize 1 to 64, 0 or -0.01 to -1, then up to six task-2
//   calls with random strain increments of 10^-6 to 10^-2 (each after a task
//   3, the results fed back);
// - hostile: the parameters from up to a thousand times below to a thousand
//   times above those ranges, one in twenty of them 0, negative, 10^200 or
//   10^-200; a third of the states never initialised (zero, random values,
//   or tiny values such as a_r = 8.7e-165 gives); increments of 0 and of
//   10^-12 to 10^6.
// A task 1 that the library would refuse (it stops the process) ends its
// sequence before the call; a call of more than kMaxWorstSubsteps sub-steps
// is left out (its time is its StepSize's choice, the figure is per
// sub-step).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "bench_support.h"
#include "material/initial_state.h"
#include "robustness/slow_search_reproducer.h"

namespace tervalin::bench {
namespace {

constexpr std::int32_t kMaxWorstSubsteps = 1000;
constexpr int kRealisticSequences = 1500;
constexpr int kHostileSequences = 1500;
constexpr int kCallsPerSequence = 6;

// A stress point as the host hands it over (host sign).
struct PointInputs {
  std::array<double, 21> props{};
  std::int32_t iUndrained = 0;
  std::array<double, 6> Sig0{};
  std::array<double, 17> StVar0{};
  double Pw0 = 0;
};

// One task-2 call of a sequence, with the state it starts from.
struct WorstCall : PointInputs {
  std::array<double, 6> dStrain{};
  std::int32_t nSub = 1;
};

struct WorstSequence : PointInputs {
  bool initialise = true;  // task 1 first
  std::vector<std::array<double, 6>> increments;
};

// Typical ranges of the 21 parameters, log-uniform where marked.
struct Range {
  double lo, hi;
  bool log;
};
constexpr std::array<Range, 21> kTypical{
    {{0.005, 0.06, true}, {0.1, 0.35, false}, {0.04, 0.45, true}, {0.8, 1.5, false},
     {0.6, 1.05, false},  {0.6, 1.4, false},  {1.0, 3.0, false},  {1.5, 3.0, false},
     {1.5, 3.0, false},   {1.1, 2.5, false},  {1.0, 50.0, true},  {0.0, 1.0, false},
     {0.5, 3.0, false},   {0.5, 3.0, false},  {0.0, 0.6, false},  {0.001, 1.0, true},
     {0.1, 2.0, false},   {0.4, 2.5, false},  {1.0, 10.0, false}, {0.0, 100.0, false},
     {1.0, 64.0, false}}};

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  WorstSequence realistic() {
    WorstSequence s;
    for (std::size_t k = 0; k < 21; ++k) s.props[k] = in(kTypical[k]);
    // OCR or POP, not both; M_e at most M_c.
    if (U() < 0.5)
      s.props[19] = 0.0;
    else
      s.props[18] = 0.0;
    s.props[4] = std::min(s.props[4], s.props[3]);
    s.props[20] = step_size();
    s.iUndrained = U() < 0.5 ? 1 : 0;
    k0_state(s);
    for (int c = 0; c < kCallsPerSequence; ++c) s.increments.push_back(increment(1e-6, 1e-2));
    return s;
  }

  WorstSequence hostile() {
    WorstSequence s;
    for (std::size_t k = 0; k < 21; ++k) {
      const Range& r = kTypical[k];
      const double base = in(r);
      double v = (base == 0.0 ? 0.1 : base) * std::pow(10.0, -3.0 + 6.0 * U());
      const double odd = U();
      if (odd < 0.0125)
        v = 0.0;
      else if (odd < 0.025)
        v = -v;
      else if (odd < 0.0375)
        v = 1e200;
      else if (odd < 0.05)
        v = 1e-200;
      s.props[k] = v;
    }
    s.props[20] = step_size();
    s.iUndrained = U() < 0.5 ? 1 : 0;
    const double kind = U();
    if (kind < 0.67) {
      k0_state(s);
      for (double& x : s.Sig0) x *= std::pow(10.0, -3.0 + 6.0 * U());
    } else {
      s.initialise = false;
      for (double& x : s.Sig0) x = -1000.0 * U();
      if (kind < 0.78) {
        s.StVar0.fill(0.0);
      } else if (kind < 0.89) {
        for (double& x : s.StVar0) x = 2000.0 * (U() - 0.5);
      } else {
        for (double& x : s.StVar0) x = 8.7e-165 * U();
        s.props[20] = 0.0;
      }
    }
    for (int c = 0; c < kCallsPerSequence; ++c)
      s.increments.push_back(U() < 0.1 ? std::array<double, 6>{} : increment(1e-12, 1e6));
    return s;
  }

 private:
  double U() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }
  double in(const Range& r) {
    if (r.log) return r.lo * std::pow(r.hi / r.lo, U());
    return r.lo + (r.hi - r.lo) * U();
  }
  double step_size() {
    const double f = U();
    if (f < 0.5) return std::floor(1.0 + 63.0 * U());
    if (f < 0.7) return 0.0;
    return -0.01 * std::pow(100.0, U());
  }
  // A K0 state (host sign, tension positive).
  void k0_state(WorstSequence& s) {
    const double sv = 10.0 * std::pow(100.0, U());
    const double K0 = 0.4 + 0.6 * U();
    s.Sig0 = {-K0 * sv, -sv, -K0 * sv, 0.0, 0.0, 0.0};
  }
  std::array<double, 6> increment(double lo, double hi) {
    const double size = lo * std::pow(hi / lo, U());
    std::array<double, 6> d{};
    for (double& x : d) x = size * (2.0 * U() - 1.0);
    return d;
  }
  std::mt19937_64 rng_;
};

// The figures of one library over the calls.
struct Timings {
  std::vector<double> per_substep_ns, per_call_ns;
  double worst_substep_ns = 0;
  std::string worst_where;
  double reproducer_ns = 0;
};

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
  return v[k];
}

// The sequences, replayed once through the core to find the inputs of
// every task-2 call (the library gives the same results bit for bit).
std::vector<WorstCall> worst_calls() {
  std::vector<WorstCall> calls;
  Generator gen(20270104);
  std::vector<WorstSequence> seqs;
  for (int k = 0; k < kRealisticSequences; ++k) seqs.push_back(gen.realistic());
  for (int k = 0; k < kHostileSequences; ++k) seqs.push_back(gen.hostile());
  SilentTrace silent;
  for (WorstSequence& s : seqs) {
    const Parameters prm = unpack_parameters(s.props.data());
    if (s.initialise) {
      s.StVar0.fill(0.0);
      const InitialiseOutcome out =
          InitialiseStressPoint(prm, s.props.data(), s.Sig0.data(), s.StVar0.data(), 2, 1, silent);
      if (out.result == InitialiseResult::Failed) continue;
    }
    HostPoint h;
    h.prm = prm;
    h.iUndrained = s.iUndrained;
    std::copy(s.Sig0.begin(), s.Sig0.end(), h.Sig0.begin());
    std::copy(s.StVar0.begin(), s.StVar0.end(), h.StVar0.begin());
    double Pw = s.Pw0;
    for (const auto& d : s.increments) {
      std::copy(d.begin(), d.end(), h.dStrain.begin());
      refresh_stiffness(h);
      const std::int32_t nSub = number_of_substeps(prm.StepSize, d.data());
      if (nSub > kMaxWorstSubsteps) break;
      WorstCall c;
      static_cast<PointInputs&>(c) = s;
      std::copy(h.Sig0.begin(), h.Sig0.end(), c.Sig0.begin());
      std::copy(h.StVar0.begin(), h.StVar0.end(), c.StVar0.begin());
      c.Pw0 = Pw;
      c.dStrain = d;
      c.nSub = nSub;
      calls.push_back(c);
      StepResult out;
      IntegrateStep(
          prm,
          StepInput{h.iUndrained, h.Sig0.data(), Pw, h.StVar0.data(), h.dStrain.data(),
                    h.Dmat.data(), h.Kw, 17},
          tervalin::StepOutput{out.SigEnd.data(), &out.PwEnd, out.StVarEnd.data(), &out.iPlastic},
          silent);
      h.Sig0 = out.SigEnd;
      h.StVar0 = out.StVarEnd;
      Pw = out.PwEnd;
    }
  }
  return calls;
}

WorstCall reproducer_34s_call() {
  namespace R = reproducer_34s;
  WorstCall c;
  c.props = R::kProps;
  c.iUndrained = R::kUndrained;
  c.Sig0 = R::kSig0;
  c.StVar0 = R::kStVar0;
  c.Pw0 = R::kPw0;
  c.dStrain = R::kdStrain;
  c.nSub = number_of_substeps(R::kProps[20], R::kdStrain.data());
  return c;
}

// One call through the core with the silent trace, timed.
double timed_core_call(const WorstCall& w) {
  HostPoint h;
  h.prm = unpack_parameters(w.props.data());
  h.iUndrained = w.iUndrained;
  std::copy(w.Sig0.begin(), w.Sig0.end(), h.Sig0.begin());
  std::copy(w.StVar0.begin(), w.StVar0.end(), h.StVar0.begin());
  std::copy(w.dStrain.begin(), w.dStrain.end(), h.dStrain.begin());
  refresh_stiffness(h);
  StepResult out;
  SilentTrace silent;
  const auto t0 = std::chrono::steady_clock::now();
  IntegrateStep(
      h.prm,
      StepInput{h.iUndrained, h.Sig0.data(), w.Pw0, h.StVar0.data(), h.dStrain.data(),
                h.Dmat.data(), h.Kw, 17},
      tervalin::StepOutput{out.SigEnd.data(), &out.PwEnd, out.StVarEnd.data(), &out.iPlastic},
      silent);
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  benchmark::DoNotOptimize(out);
  return ns;
}

// One call through the library: task 3 for the host's Dmat and Kw, then the
// timed task 2. Returns its time.
double timed_call(const host::HostLibrary& lib, const WorstCall& w) {
  host::HostCall c;
  c.iUndrained = w.iUndrained;
  c.iPos1 = 2;
  c.iPos2 = 1;
  std::copy(w.props.begin(), w.props.end(), c.Props.begin());
  std::copy(w.Sig0.begin(), w.Sig0.end(), c.Sig0.begin());
  std::copy(w.StVar0.begin(), w.StVar0.end(), c.StVar0.begin());
  std::copy(w.dStrain.begin(), w.dStrain.end(), c.dStrain.begin());
  c.Pw0 = w.Pw0;
  c.iTask = 3;
  c.call(lib);
  c.iTask = 2;
  const auto t0 = std::chrono::steady_clock::now();
  c.call(lib);
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  benchmark::DoNotOptimize(c.SigEnd.data());
  return ns;
}

// Through `lib`, or through the core where it is null.
Timings time_calls(const host::HostLibrary* lib, const std::vector<WorstCall>& calls) {
  Timings t;
  std::int64_t n = 0;
  auto timed = [&](const WorstCall& w) {
    return lib != nullptr ? timed_call(*lib, w) : timed_core_call(w);
  };
  for (std::size_t k = 0; k < calls.size(); ++k) {
    const double ns = timed(calls[k]);
    const double per = ns / calls[k].nSub;
    t.per_call_ns.push_back(ns);
    t.per_substep_ns.push_back(per);
    if (per > t.worst_substep_ns) {
      t.worst_substep_ns = per;
      t.worst_where =
          "call " + std::to_string(k) + ", " + std::to_string(calls[k].nSub) + " sub-steps";
    }
    if (++n % kTrimEvery == 0) g_library->trim_logs();
  }
  t.reproducer_ns = timed(reproducer_34s_call());
  g_library->trim_logs();
  return t;
}

std::vector<WorstCall>* g_worst_calls = nullptr;
std::unique_ptr<host::HostLibrary> g_before;

void set_counters(benchmark::State& state, const Timings& t) {
  state.counters["substep_max_us"] = t.worst_substep_ns / 1e3;
  state.counters["substep_p999_us"] = percentile(t.per_substep_ns, 0.999) / 1e3;
  state.counters["substep_median_us"] = percentile(t.per_substep_ns, 0.5) / 1e3;
  state.counters["call_max_us"] = percentile(t.per_call_ns, 1.0) / 1e3;
  state.counters["call_p999_us"] = percentile(t.per_call_ns, 0.999) / 1e3;
  state.counters["call_median_us"] = percentile(t.per_call_ns, 0.5) / 1e3;
  state.counters["reproducer_us"] = t.reproducer_ns / 1e3;
  state.counters["calls"] = static_cast<double>(t.per_call_ns.size());
  state.SetLabel(t.worst_where);
}

enum class Through { Core, Library, Before };

void worst_case(benchmark::State& state, Through through) {
  const host::HostLibrary* lib = through == Through::Core      ? nullptr
                                 : through == Through::Library ? &g_library->lib
                                                               : g_before.get();
  Timings t;
  for (auto _ : state) t = time_calls(lib, *g_worst_calls);
  set_counters(state, t);
}

}  // namespace

void register_worst_case_benchmarks() {
  static std::vector<WorstCall> calls = worst_calls();
  g_worst_calls = &calls;
  std::printf("worst case: %zu task-2 calls\n", calls.size());
  benchmark::RegisterBenchmark("worst_case/core", worst_case, Through::Core)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("worst_case/library", worst_case, Through::Library)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  if (const char* before = std::getenv("TERVALIN_BENCH_BEFORE")) {
    g_before = std::make_unique<host::HostLibrary>(before);
    benchmark::RegisterBenchmark("worst_case/before", worst_case, Through::Before)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
}

void summarise_worst_case(const SummaryReporter& rep) {
  const Measured* core = find_run(rep, "worst_case/core");
  const Measured* now = find_run(rep, "worst_case/library");
  if (core == nullptr || now == nullptr) return;
  const Measured* before = find_run(rep, "worst_case/before");
  std::printf(
      "\nWorst case (random host sequences, %.0f task-2 calls), real time\n"
      "  %-28s %12s %12s %12s\n",
      now->counters.at("calls"), "us", "max", "p99.9", "median");
  auto line = [&](const char* name, const Measured& m, const char* what) {
    const std::string w(what);
    std::printf("  %-28s %12.1f %12.1f %12.2f\n", name, m.counters.at(w + "_max_us"),
                m.counters.at(w + "_p999_us"), m.counters.at(w + "_median_us"));
  };
  line("core: per sub-step", *core, "substep");
  line("core: per call", *core, "call");
  std::printf("  core: the 33.8 s reproducer's call %.1f us; worst sub-step at %s\n",
              core->counters.at("reproducer_us"), core->label.c_str());
  line("USER_MOD: per sub-step", *now, "substep");
  line("USER_MOD: per call", *now, "call");
  std::printf("  USER_MOD: the 33.8 s reproducer's call %.1f us; worst sub-step at %s\n",
              now->counters.at("reproducer_us"), now->label.c_str());
  if (before != nullptr) {
    line("before, USER_MOD: per sub-step", *before, "substep");
    line("before, USER_MOD: per call", *before, "call");
    std::printf("  before: the reproducer's call %.1f us; worst sub-step at %s\n",
                before->counters.at("reproducer_us"), before->label.c_str());
    std::printf("  before over now (USER_MOD): worst sub-step %.1f, p99.9 %.2f, median %.2f\n",
                before->counters.at("substep_max_us") / now->counters.at("substep_max_us"),
                before->counters.at("substep_p999_us") / now->counters.at("substep_p999_us"),
                before->counters.at("substep_median_us") / now->counters.at("substep_median_us"));
  }
}

}  // namespace tervalin::bench
