// The cost of the library's work, and the ratios that matter, one family of
// benchmarks per source (bench_support.h lists them): tasks 1, 3 and 2
// traced and silent, the trace per sub-step and the threads; the
// image-point search as the march and as the fast march; the floating-point
// state of an export; hostile call sequences; the worst case over random
// host sequences. After the runs a summary prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <system_error>

#include "bench_support.h"

int main(int argc, char** argv) {
  namespace b = tervalin::bench;
  namespace fs = std::filesystem;
  // A working folder of its own for the two logs, removed at the end.
  std::error_code ec;
  const fs::path folder =
      fs::temp_directory_path() / ("tervalin-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(folder);
  fs::current_path(folder);
  b::Library library{folder};
  b::g_library = &library;

  static b::Context ctx;
  ctx.points = b::representative_points();
  ctx.thread_counts = {1, 2, 4, 8, 15};
  std::printf("representative states of task 2:\n");
  for (const b::HostPoint& h : ctx.points) std::printf("  %-22s %s\n", h.name.c_str(), h.branch);

  b::register_call_benchmarks(ctx);
  b::register_search_benchmarks(ctx);
  b::register_fp_state_benchmarks();
  b::register_hostile_benchmarks();
  b::register_worst_case_benchmarks();

  benchmark::Initialize(&argc, argv);
  b::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  b::summarise_calls(reporter, ctx);
  b::summarise_search(reporter, ctx);
  b::summarise_fp_state(reporter, ctx);
  b::summarise_hostile(reporter);
  b::summarise_worst_case(reporter);
  b::report_log_bytes(ctx);
  benchmark::Shutdown();

  fs::current_path(fs::temp_directory_path());
  fs::remove_all(folder, ec);
  return 0;
}
