#pragma once
// What the benchmark families share: the representative states of task 2,
// the library loaded as the host loads it with its working folder, the host
// call of a state, and the summary's record of every run.
//
// Representative states of task 2 (one sub-step each, StepSize 1):
//   surface_loading     normally consolidated, on the yield surface, loading
//   surface_unloading   the same state, unloading
//   inside_near_surface just inside after a small unloading, reloading
//   inside_near_centre  a stress on the anisotropy axis next to the centre
//   over_consolidated   OCR 4, far inside, loading
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "diagnostics/trace.h"
#include "hostlib/host_library.h"
#include "integration/substep.h"
#include "material/parameters.h"
#include "material/state_vector.h"

namespace tervalin::bench {

namespace fs = std::filesystem;

// The error log grows by every call; it is emptied every so many calls so
// that a long run does not fill the disk. The library appends, so it goes
// on writing at the new end.
constexpr std::int64_t kTrimEvery = 4096;

PropsVector props_of(const Parameters& p);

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

// The results of a task-2 step through the core.
struct StepResult {
  Vec6 SigEnd{};
  StateVector StVarEnd{};
  double PwEnd = 0;
  std::int32_t iPlastic = 0;
};

void integrate(const HostPoint& h, StepResult& out, Trace& trace,
               IntegrationStats* stats = nullptr);
void refresh_stiffness(HostPoint& h);
// Moves the point over one step of its own strain increment times `scale`.
void advance(HostPoint& h, double scale);
// Where the sub-step of the point goes, as counted.
const char* branch_of(const HostPoint& h);
HostPoint initial_point(const std::string& name, double OCR);
std::vector<HostPoint> representative_points();

// ---------------------------------------------------------------------------
// The library and its working folder.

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

extern Library* g_library;

host::HostCall host_call(const HostPoint& h, std::int32_t iTask);

// ---------------------------------------------------------------------------
// The summary: every run's figures, by name.

struct Measured {
  double ns = 0;          // CPU time of the calling thread per iteration
  double real_ns = 0;     // real time per iteration
  double per_second = 0;  // items per second over all threads
  double evaluations = 0;
  double worst_us = 0;
  double walk = 0;
  std::map<std::string, double> counters;  // every counter of the run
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
      for (const auto& [name, counter] : r.counters) m.counters[name] = counter.value;
      m.label = r.report_label;
      std::string key = r.run_name.function_name;
      if (r.threads > 1) key.append("@").append(std::to_string(r.threads));
      results[key] = m;
    }
  }
  std::map<std::string, Measured> results;
};

// The run of that name, or null.
const Measured* find_run(const SummaryReporter& rep, const std::string& name);

// What the families register and summarise over.
struct Context {
  std::vector<HostPoint> points;   // the representative states
  std::vector<int> thread_counts;  // of the thread benchmarks
};

// The families, one source each: tasks 1, 3 and 2, the trace per sub-step
// and the threads (calls_bench.cpp); the image-point search
// (search_bench.cpp); the floating-point state of an export
// (fp_state_bench.cpp); hostile sequences and the worst case
// (hostile_bench.cpp, worst_case_bench.cpp).
void register_call_benchmarks(const Context& ctx);
// The task-2 benchmark of the inside steps of the element paths (registered
// by the search family, which walks the paths).
void register_path_steps(const std::vector<HostPoint>& steps);
void summarise_calls(const SummaryReporter& rep, const Context& ctx);
void register_search_benchmarks(const Context& ctx);
void summarise_search(const SummaryReporter& rep, const Context& ctx);
void register_fp_state_benchmarks();
void summarise_fp_state(const SummaryReporter& rep, const Context& ctx);
void register_hostile_benchmarks();
void summarise_hostile(const SummaryReporter& rep);
void register_worst_case_benchmarks();
void summarise_worst_case(const SummaryReporter& rep);
// The bytes of the error log per sub-step of a long call, after the runs.
void report_log_bytes(const Context& ctx);

}  // namespace tervalin::bench
