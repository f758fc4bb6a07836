// The cost of a calibration through the laboratory, and how it scales with
// threads: the fit of a programme of 8 undrained triaxial compressions (from
// K0 states at 50 to 400 kPa, 40 steps each, so that every test costs about
// the same), each giving one curve made by the laboratory at known values,
// two free parameters, on 1, 2, 4 and 8 threads in one run, twice over (the
// machine is shared: the repeat shows how much the ratios move). Every fit
// runs the same evaluations, test runs and library calls (checked), so the
// wall-time ratios are the threads' alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "lab/commands/fit_setup.h"
#include "lab/fit/fit.h"
#include "lab/recipe/recipe.h"

namespace {

using namespace tervalin::lab;
namespace fs = std::filesystem;

constexpr int kTests = 8;

std::string programme_text() {
  std::string text = R"(title = "eight CIU tests"
[parameters]
kappa = 0.02
nu = 0.2
lambda = 0.2
M_c = 1.2
M_e = 0.9
N_c = 1.0
n_y = 2
r_y = 2
n_p = 2
m_p = 1.5
mu = 10
psi_r = 0.5
a_r = 1
b_r = 1
alpha_0 = 0.2
h_l = 0.01
e_0 = 1.2
StepSize = 4
[initial]
sigma_v = 100
K0 = 0.6
)";
  // Appended piece by piece: GCC 12 at -O3 reports a false overlap
  // (-Werror=restrict) in operator+ of a literal and a string.
  for (int k = 0; k < kTests; ++k) {
    const std::string n = std::to_string(k + 1);
    text += "[[test]]\nname = \"ciu";
    text += n;
    text += "\"\nkind = \"triaxial\"\ndirection = \"compression\"\ndrainage = \"undrained\"\n";
    text += "undrained = \"host\"\naxial_strain = 0.06\nsteps = 40\ninitial = { sigma_v = ";
    text += std::to_string(50 * (k + 1));
    text += ", K0 = 0.6 }\n";
  }
  text += "[fit.parameters]\nM_c = { lower = 0.6, upper = 1.8, start = 1.0 }\n";
  text += "kappa = { lower = 0.005, upper = 0.08, start = 0.026, log_scale = true }\n";
  for (int k = 0; k < kTests; ++k) {
    const std::string n = std::to_string(k + 1);
    text += "[fit.curves.q";
    text += n;
    text += "]\ntest = \"ciu";
    text += n;
    text += "\"\nfile = \"q";
    text += n;
    text += ".csv\"\nx = \"eps_yy\"\ny = \"q_signed\"\n";
  }
  text += "[fit.budget]\nstarts = 1\nmax_evaluations = 60\n";
  return text;
}

// The recipe with measured curves made at its own parameter set.
Recipe make_programme(const LibraryModel& model, const fs::path& dir) {
  fs::create_directories(dir);
  for (int k = 0; k < kTests; ++k) {
    std::string name = "q";
    name += std::to_string(k + 1);
    name += ".csv";
    std::ofstream(dir / name) << "x\n";
  }
  std::ofstream(dir / "fit.toml") << programme_text();
  const Recipe recipe = read_recipe((dir / "fit.toml").string());
  const LibrarySimulation sim(model, recipe, (dir / "make").string(), 1);
  for (std::size_t c = 0; c < recipe.fit->curves.size(); ++c) {
    const fit::SimulatedCurve s = sim({1.2, 0.02}, c);
    std::ofstream out(recipe.fit->curves[c].file);
    out << "eps_yy,q_signed\n";
    out.precision(17);
    for (std::size_t i = 0; i < s.x.size(); i += 2) out << s.x[i] << "," << s.y[i] << "\n";
  }
  return read_recipe((dir / "fit.toml").string());
}

struct Outcome {
  double seconds = 0;
  std::size_t evaluations = 0;
  long runs = 0;
  long calls = 0;
  std::vector<double> values;
};
std::map<std::pair<int, std::size_t>, Outcome> outcomes;  // (round, threads)

void fit_programme(benchmark::State& state) {
  const int round = static_cast<int>(state.range(0));
  const std::size_t threads = static_cast<std::size_t>(state.range(1));
  const LibraryModel model(TERVALIN_LIBRARY);
  const fs::path dir = fs::temp_directory_path() / "tervalin-fit-bench";
  static const Recipe recipe = make_programme(model, dir);
  fit::FitProblem problem = fit_problem(recipe, model.catalogue());
  problem.budget.threads = threads;
  Outcome o;
  for (auto _ : state) {
    const LibrarySimulation sim(model, recipe, (dir / ("work-" + std::to_string(threads))).string(),
                                threads);
    const auto t0 = std::chrono::steady_clock::now();
    const fit::FitResult r = fit::fit(problem, sim.simulate_runs());
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    o.evaluations = r.evaluations;
    o.runs = sim.test_runs();
    o.calls = sim.library_calls();
    o.values = r.values;
  }
  state.counters["evaluations"] = static_cast<double>(o.evaluations);
  state.counters["test_runs"] = static_cast<double>(o.runs);
  outcomes[{round, threads}] = o;
}
BENCHMARK(fit_programme)
    ->ArgsProduct({{1, 2}, {1, 2, 4, 8}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nFit of a programme of %d CIU tests (2 free parameters, one curve per test)\n",
              kTests);
  std::printf("  %6s %8s %10s %12s %10s %14s %18s %s\n", "round", "threads", "wall s",
              "evaluations", "test runs", "library calls", "speed over 1", "same result");
  for (const auto& [key, o] : outcomes) {
    const auto one = outcomes.find({key.first, 1});
    if (one == outcomes.end()) continue;
    std::printf("  %6d %8zu %10.2f %12zu %10ld %14ld %18.2f %s\n", key.first, key.second, o.seconds,
                o.evaluations, o.runs, o.calls, one->second.seconds / o.seconds,
                o.values == one->second.values && o.calls == one->second.calls ? "yes" : "NO");
  }
  std::error_code ec;
  fs::remove_all(fs::temp_directory_path() / "tervalin-fit-bench", ec);
  return 0;
}
