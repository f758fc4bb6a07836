// What running an export under the library's own floating-point state
// costs: the MXCSR scope (every platform), the x87 scope (Windows only,
// measured here all the same) and a catalogue export through the library.
#include <cstdio>

#include "bench_support.h"
#include "host/fp_state.h"

namespace tervalin::bench {
namespace {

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

}  // namespace

void register_fp_state_benchmarks() {
  benchmark::RegisterBenchmark("fp_state/mxcsr", fp_scope<MxcsrScope>);
  benchmark::RegisterBenchmark("fp_state/x87", fp_scope<X87Scope>);
  benchmark::RegisterBenchmark("fp_state/x87_caller_flag", fp_scope_x87_caller_flag);
  benchmark::RegisterBenchmark("fp_state/catalogue_count", catalogue_count);
}

void summarise_fp_state(const SummaryReporter& rep, const Context& ctx) {
  const std::vector<HostPoint>& points = ctx.points;
  auto get = [&](const std::string& name) { return find_run(rep, name); };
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
}

}  // namespace tervalin::bench
