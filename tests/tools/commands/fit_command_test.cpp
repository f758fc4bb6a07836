// The fit command through the model library: recovery of known parameters
// from curves the laboratory itself made, with and without noise, bounds,
// a library stop during a fit, Ctrl-C, what the command writes, and the
// checks of the [fit] table before any run.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "lab/commands/commands.h"
#include "lab/commands/fit_setup.h"
#include "lab/fit/fit.h"
#include "lab/fit/statistics.h"
#include "lab/recipe/recipe.h"
#include "tools/lab_test_support.h"

namespace tervalin::lab {
namespace {

namespace fs = std::filesystem;

// The parameter set of kParameterTables holds the truth: lambda 0.2, kappa
// 0.02, M_c 1.2, nu 0.2.
struct Truth {
  // Must match the key in [fit.parameters] letter for letter: the lookups below compare it with
  // the fit parameter's name.
  const char* name;
  double value;
};
// These values repeat those of kParameterTables, so a change there has to be made here too;
// otherwise the curves are generated at one set and judged against another.
constexpr Truth kTruth[] = {{"lambda", 0.2}, {"kappa", 0.02}, {"M_c", 1.2}, {"nu", 0.2}};

// Few steps, so that a fit takes seconds: an oedometer test loaded and
// unloaded, an undrained triaxial compression.
constexpr const char* kTests = R"(
[[test]]
name = "oed"
kind = "oedometer"
sigma_v = [400, 50]
steps = 30
measured = { file = "loading.csv", x = "sigma_yy", y = "e" }
[[test]]
name = "ciu"
kind = "triaxial"
direction = "compression"
drainage = "undrained"
undrained = "host"
axial_strain = 0.06
steps = 20
)";

// The curves, each in a file of its own with the laboratory's columns
// (x_column and y_column left to their defaults but for one, whose strain
// the file holds in %).
constexpr const char* kCurves = R"(
[fit.curves.loading]
test = "oed"
stage = 1
file = "loading.csv"
x = "sigma_yy"
y = "e"
[fit.curves.unloading]
test = "oed"
stage = 2
file = "unloading.csv"
x = "sigma_yy"
y = "e"
[fit.curves.q]
test = "ciu"
file = "q.csv"
x = "eps_yy"
x_column = "axial strain"
x_scale = 0.01
y = "q_signed"
[fit.curves.du]
test = "ciu"
file = "du.csv"
x = "eps_yy"
y = "du"
)";

// Each start lies 30 % off the truth: 0.2 * 1.3 = 0.26, 0.02 * 1.3 = 0.026 and 1.2 * 0.7 = 0.84.
// The recovery test checks this distance, so a start and its truth have to change together.
constexpr const char* kFreeParameters = R"(
[fit.parameters]
lambda = { lower = 0.05, upper = 0.5, start = 0.26, log_scale = true }
kappa = { lower = 0.005, upper = 0.08, start = 0.026, log_scale = true }
M_c = { lower = 0.6, upper = 1.8, start = 0.84 }
)";

constexpr const char* kBudget = R"(
[fit.budget]
max_evaluations = 300
starts = 1
threads = 4
parameter_tolerance = 1e-6
)";

// A noise of 1 % of each curve's range.
constexpr double kNoise = 0.01;

class FitCommand : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return (dir_.path() / name).string(); }

  // The r.toml named here need not exist on disk: the text comes from memory, and the path gives
  // the recipe a folder to which its relative file names belong.
  Recipe recipe(const std::string& fit_tables) const {
    return parse_recipe(std::string(testing::kParameterTables) + kTests + fit_tables,
                        file("r.toml"));
  }

  // Writes the measured curves: the laboratory's own curves at the truth,
  // every other point, with Gaussian noise of `noise` times each curve's
  // range (a fixed seed).
  void make_measured(double noise, std::uint64_t seed = 7) {
    for (const char* f : {"loading.csv", "unloading.csv", "q.csv", "du.csv"})
      std::ofstream(file(f)) << "x\n";
    const Recipe r = recipe(std::string(kFreeParameters) + kCurves);
    const LibrarySimulation sim(model_, r, file("make"), 1);
    write_measured(r, truth_curves(r, sim), noise, seed);
  }

  // The simulated curves of the recipe's [fit] table at the truth.
  static std::vector<fit::SimulatedCurve> truth_curves(const Recipe& r,
                                                       const LibrarySimulation& sim) {
    std::vector<double> truth;
    for (const auto& p : r.fit->parameters) truth.push_back(truth_of(p.name));
    std::vector<fit::SimulatedCurve> curves;
    for (std::size_t c = 0; c < r.fit->curves.size(); ++c) {
      curves.push_back(sim(truth, c));
      EXPECT_TRUE(curves.back().failure.empty()) << curves.back().failure;
    }
    return curves;
  }

  // Writes every other point of the curves as the recipe's measured files,
  // with the noise.
  static void write_measured(const Recipe& r, const std::vector<fit::SimulatedCurve>& curves,
                             double noise, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    for (std::size_t c = 0; c < r.fit->curves.size(); ++c) {
      const FitCurveSettings& cs = r.fit->curves[c];
      const fit::SimulatedCurve& s = curves[c];
      if (s.y.empty()) continue;
      const auto [lo, hi] = std::minmax_element(s.y.begin(), s.y.end());
      std::ofstream out(cs.file);
      out << cs.x_column << "," << cs.y_column << "\n";
      out.precision(17);
      for (std::size_t i = 0; i < s.x.size(); i += 2) {
        // Box–Muller on the generator's own output (the standard's
        // distributions differ between libraries).
        const double u = (static_cast<double>(random() >> 11) + 0.5) * 0x1p-53;
        const double v = (static_cast<double>(random() >> 11) + 0.5) * 0x1p-53;
        const double g = std::sqrt(-2 * std::log(u)) * std::cos(2 * M_PI * v);
        out << s.x[i] / cs.x_scale << "," << s.y[i] + noise * (*hi - *lo) * g << "\n";
      }
    }
  }

  // Turns the recipe into a fit problem and solves it, with the library's own simulation unless a
  // wrap is given. The simulation stays in sim_ so that a test can still ask for its number of
  // library calls after the fit.
  fit::FitResult run_fit(const Recipe& r, const fit::Simulate& wrap = {}) {
    const fit::FitProblem problem = fit_problem(r, model_.catalogue());
    sim_ = std::make_unique<LibrarySimulation>(model_, r, file("work"), problem.budget.threads);
    return fit::fit(problem, wrap ? wrap : sim_->simulate());
  }

  static double truth_of(const std::string& name) {
    for (const Truth& t : kTruth)
      if (name == t.name) return t.value;
    // An unknown name gives NaN, which fails every comparison it enters, so a misspelt parameter
    // cannot pass a check unnoticed.
    return NAN;
  }

  // Members are destroyed in reverse order: sim_, built from model_ and working in this folder,
  // goes first and the folder last.
  testing::ScratchFolder dir_{"tervalin-fit"};
  LibraryModel model_{TERVALIN_LIBRARY};
  std::unique_ptr<LibrarySimulation> sim_;
};

TEST_F(FitCommand, RecoversKnownParametersFromStartsThirtyPercentAway) {
  make_measured(0.0);
  const Recipe r = recipe(std::string(kFreeParameters) + kCurves + kBudget);
  const fit::FitResult result = run_fit(r);
  ASSERT_EQ(result.values.size(), 3u);
  for (std::size_t j = 0; j < result.values.size(); ++j) {
    const auto& p = r.fit->parameters[j];
    const double truth = truth_of(p.name);
    // Guards the premise of the test: for lambda |0.26 - 0.2| / 0.2 = 0.3. Without it an edited
    // start could make the recovery trivial.
    EXPECT_NEAR(std::fabs(p.start - truth) / truth, 0.3, 1e-9) << p.name;
    // One percent of the truth, so lambda has to end between 0.198 and 0.202.
    EXPECT_NEAR(result.values[j], truth, 0.01 * truth) << p.name;
  }
  // Without noise the truth reproduces the measured points almost exactly, so the misfit has to
  // fall by more than four orders of magnitude, not merely improve.
  EXPECT_LT(result.misfit_after, 1e-4 * result.misfit_before);
  for (const auto& c : result.curves_after) EXPECT_TRUE(c.failure.empty()) << c.failure;
  EXPECT_GT(sim_->library_calls(), 0);
}

TEST_F(FitCommand, WithNoiseTheFitLiesWithinTheNoiseAndTheIntervalsCoverTheTruth) {
  make_measured(kNoise);
  const Recipe r = recipe(std::string(kFreeParameters) + kCurves +
                          "[fit.budget]\nstarts = 2\nthreads = 4\nparameter_tolerance = 1e-6\n");
  // run_fit builds a problem of its own; this one gives the measured y values of each curve for
  // the range below.
  const fit::FitProblem problem = fit_problem(r, model_.catalogue());
  const fit::FitResult result = run_fit(r);
  ASSERT_TRUE(result.statistics_computed) << result.statistics_note;
  for (std::size_t j = 0; j < result.values.size(); ++j) {
    const auto& name = r.fit->parameters[j].name;
    const auto& s = result.statistics.parameters[j];
    // A 95 % interval misses the truth about once in twenty data sets. The fixed seed gives the
    // same measured points on each run, so this check does not depend on a new draw. Another seed
    // may need another look at it.
    EXPECT_LE(s.interval_lower, truth_of(name)) << name;
    EXPECT_GE(s.interval_upper, truth_of(name)) << name;
  }
  for (std::size_t c = 0; c < problem.curves.size(); ++c) {
    const auto& y = problem.curves[c].y;
    const double range =
        *std::max_element(y.begin(), y.end()) - *std::min_element(y.begin(), y.end());
    const double rms = result.curves_after[c].rms / range;
    // The residual should be about the noise put in: between 0.004 and 0.015 of the range for a
    // noise of 0.01. More means a poor fit; far less would mean that the noise did not reach the
    // data or that the fit followed it.
    EXPECT_LT(rms, 1.5 * kNoise) << problem.curves[c].name;
    EXPECT_GT(rms, 0.4 * kNoise) << problem.curves[c].name;
  }
}

// The intervals checked through the library: an oedometer test loaded and
// unloaded in few steps (a cheap problem), lambda and kappa free, Gaussian
// noise of 2 % of each curve's range from kCoverageSeeds seeds. The 95 %
// intervals must cover the truth about 95 % of the time, and the spread of
// the fitted values must match the standard errors: intervals that are too
// narrow (a Jacobian of the simulation's noise, a misfit not at its
// minimum) miss far more often. TERVALIN_COVERAGE_SEEDS sets more seeds
// for a finer measurement (docs/fit.md gives one).
constexpr const char* kCoverageRecipe = R"(
[[test]]
name = "oed"
kind = "oedometer"
sigma_v = [400, 50]
steps = 12

[fit.parameters]
lambda = { lower = 0.05, upper = 0.5, start = 0.26, log_scale = true }
kappa = { lower = 0.005, upper = 0.08, start = 0.026, log_scale = true }

[fit.curves.loading]
test = "oed"
stage = 1
file = "loading.csv"
x = "sigma_yy"
y = "e"

[fit.curves.unloading]
test = "oed"
stage = 2
file = "unloading.csv"
x = "sigma_yy"
y = "e"

[fit.budget]
starts = 1
threads = 4
)";
constexpr int kCoverageSeeds = 40;
constexpr double kCoverageNoise = 0.02;

TEST_F(FitCommand, TheIntervalsCoverTheTruthAtAboutTheirLevelOverManyNoiseSeeds) {
  for (const char* f : {"loading.csv", "unloading.csv"}) std::ofstream(file(f)) << "x\n";
  const Recipe r =
      parse_recipe(std::string(testing::kParameterTables) + kCoverageRecipe, file("r.toml"));
  const LibrarySimulation sim(model_, r, file("work"), 4);
  const std::vector<fit::SimulatedCurve> truth = truth_curves(r, sim);
  const char* more = std::getenv("TERVALIN_COVERAGE_SEEDS");
  const int seeds = more ? std::max(1, std::atoi(more)) : kCoverageSeeds;
  const std::size_t n = r.fit->parameters.size();
  std::vector<int> covered(n, 0);
  std::vector<double> sum(n, 0), squares(n, 0), errors(n, 0);
  for (int seed = 0; seed < seeds; ++seed) {
    write_measured(r, truth, kCoverageNoise, 1000 + static_cast<std::uint64_t>(seed));
    const fit::FitProblem problem = fit_problem(r, model_.catalogue());
    const fit::FitResult result = fit::fit(problem, sim.simulate_runs());
    ASSERT_TRUE(result.statistics_computed) << "seed " << seed << ": " << result.statistics_note;
    for (std::size_t j = 0; j < n; ++j) {
      const double t = truth_of(r.fit->parameters[j].name);
      const auto& ps = result.statistics.parameters[j];
      if (ps.interval_lower <= t && t <= ps.interval_upper) ++covered[j];
      // On ln(value), where the intervals are symmetric.
      const double d = std::log(result.values[j] / t);
      sum[j] += d;
      squares[j] += d * d;
      errors[j] += ps.standard_error / result.values[j];
    }
  }
  for (std::size_t j = 0; j < n; ++j) {
    const std::string& name = r.fit->parameters[j].name;
    const double coverage = static_cast<double>(covered[j]) / seeds;
    const double mean = sum[j] / seeds;
    const double spread = std::sqrt(std::max(0.0, squares[j] / seeds - mean * mean));
    const double error = errors[j] / seeds;
    std::printf(
        "%s: 95 %% intervals covered the truth in %d of %d fits (%.1f %%); spread of "
        "ln(value) %.3g, mean standard error %.3g\n",
        name.c_str(), covered[j], seeds, 100 * coverage, spread, error);
    // 95 % over 40 fits: 38 on average, a standard deviation of 1.4; below
    // 80 % is far outside chance.
    EXPECT_GE(coverage, 0.8) << name;
    EXPECT_GT(error, 0.5 * spread) << name;
    EXPECT_LT(error, 2.0 * spread) << name;
  }
}

TEST_F(FitCommand, EveryTrialLiesWithinTheBoundsAndABoundThatExcludesTheTruthHoldsTheFit) {
  make_measured(0.0);
  // M_c's upper bound below its true 1.2: the fit ends on it.
  const Recipe r = recipe(R"(
[fit.parameters]
lambda = { lower = 0.05, upper = 0.5, start = 0.26, log_scale = true }
M_c = { lower = 0.6, upper = 1.1, start = 0.84 }
)" + std::string(kCurves) +
                          kBudget);
  std::mutex m;
  std::vector<std::vector<double>> trials;
  const fit::FitProblem problem = fit_problem(r, model_.catalogue());
  const LibrarySimulation sim(model_, r, file("work"), problem.budget.threads);
  const fit::FitResult result = fit::fit(problem, [&](const std::vector<double>& v, std::size_t c) {
    {
      std::lock_guard lock(m);
      trials.push_back(v);
    }
    return sim(v, c);
  });
  ASSERT_FALSE(trials.empty());
  for (const auto& v : trials)
    for (std::size_t j = 0; j < v.size(); ++j) {
      EXPECT_GE(v[j], problem.parameters[j].lower);
      EXPECT_LE(v[j], problem.parameters[j].upper);
    }
  const std::size_t mc = r.fit->parameters[0].name == "M_c" ? 0 : 1;
  // The fit ends on the bound: within it (every trial is), and as close as
  // its statistics take for "on the bound", kOnBound of the range in the
  // scaled space. How close the optimiser's last step comes depends on the
  // library's last bits, so equality would fail on a rounding change.
  EXPECT_LE(result.values[mc], 1.1);
  EXPECT_NEAR(result.values[mc], 1.1, fit::kOnBound * (1.1 - 0.6));
  EXPECT_TRUE(result.statistics.parameters[mc].on_upper);
}

TEST_F(FitCommand, ALibraryStopFailsTheCurveNotTheTool) {
  make_measured(0.0);
  const Recipe r = recipe(R"(
[fit.parameters]
kappa = { lower = 0.01, upper = 0.3 }
)" + std::string(kCurves));
  // Called directly, without a fit, so that a single chosen value reaches the library. The braces
  // hold the one free parameter, kappa, and the 0 picks the recipe's first curve.
  const LibrarySimulation sim(model_, r, file("work"), 1);
  // kappa = lambda: the library's task 1 stops its process.
  const fit::SimulatedCurve s = sim({0.2}, 0);
  EXPECT_NE(s.failure.find("the library stopped the process"), std::string::npos) << s.failure;
  EXPECT_NE(s.failure.find("dpmidEpsV not calculable"), std::string::npos) << s.failure;
  // The same simulation object has to go on working after the stop, since a fit would carry on
  // with other trial values.
  EXPECT_TRUE(sim({0.03}, 0).failure.empty());
}

// The whole command: what it writes, the fitted recipe ready for run, the
// 21 values in the host's order.
TEST_F(FitCommand, WritesTheReportTheFiguresTheFittedRecipeAndTheHostValues) {
  make_measured(kNoise);
  // Here the recipe has to be a real file, because read_recipe and the paths in fitted.toml start
  // from its folder.
  std::ofstream(file("r.toml")) << testing::kParameterTables << kTests << kFreeParameters << kCurves
                                << kBudget;
  const Recipe r = read_recipe(file("r.toml"));
  FitOptions opt;
  opt.output_dir = file("out");
  opt.interruptible = false;
  std::ostringstream log;
  ASSERT_EQ(fit_recipe(model_, r, opt, log), 0) << log.str();
  for (const char* f : {"fit-report.txt", "parameters.csv", "curves.csv", "sensitivity.csv",
                        "correlation.csv", "fitted.toml", "host-parameters.txt", "loading.png",
                        "loading.svg", "q.png", "unloading.svg"})
    EXPECT_TRUE(fs::exists(dir_.path() / "out" / f)) << f;
  // After a fit without trouble the folder of library logs is gone from the output.
  EXPECT_FALSE(fs::exists(dir_.path() / "out" / "library-logs"));
  for (const char* text : {"stopped: converged", "parameters", "misfit per curve", "sensitivity",
                           "correlation", "95 % interval"})
    EXPECT_NE(log.str().find(text), std::string::npos) << text << "\n" << log.str();

  // The fitted recipe runs, with the fitted values and nothing else changed;
  // its relative path to a measured file now starts from its own folder.
  const Recipe fitted = read_recipe(file("out/fitted.toml"));
  // The fitted recipe carries no [fit] table: it is meant for run, and its parameters already hold
  // the result.
  EXPECT_FALSE(fitted.fit);
  std::ifstream csv(file("out/parameters.csv"));
  std::string line;
  std::getline(csv, line);
  ParameterSet expected = r.params;
  std::vector<double> values;
  while (std::getline(csv, line)) {
    std::vector<std::string> cells;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, ',');) cells.push_back(cell);
    // The sixth cell of a row is the fitted value. A column inserted before it in parameters.csv
    // has to be followed here; a row that is too short throws.
    values.push_back(std::stod(cells.at(5)));
  }
  // Values are matched by position, so the rows have to stand in the order of the recipe's fit
  // parameters.
  expected = fitted_parameters(r, values);
  // Compared exactly, so both parameters.csv and fitted.toml have to write enough digits for each
  // value to read back as the same double.
  EXPECT_EQ(fitted.params, expected);
  RunOptions run;
  run.output_dir = file("run");
  run.plots = false;
  std::ostringstream run_log;
  EXPECT_EQ(run_recipe(model_, fitted, run, run_log), 0) << run_log.str();
  ASSERT_FALSE(fitted.tests.at(0).overlays.empty());
  EXPECT_EQ(fitted.tests[0].overlays[0].file, file("loading.csv"));

  // The host's values: the last 21 lines, in the library's order.
  std::ifstream host(file("out/host-parameters.txt"));
  std::vector<double> pasted;
  // Blank lines and those starting with # are skipped; any other line has to begin with a number,
  // or stod throws.
  while (std::getline(host, line))
    if (!line.empty() && line[0] != '#') pasted.push_back(std::stod(line));
  const Props props = model_.props_of(expected);
  ASSERT_EQ(pasted.size(), 21u);
  for (std::size_t i = 0; i < 21; ++i) EXPECT_EQ(pasted[i], props[i]) << i;
}

TEST_F(FitCommand, AFileInPercentWithoutItsScaleIsRefusedBeforeTheFit) {
  make_measured(0.0);
  // The q file holds the strain in %: without x_scale most of its points
  // lie beyond the simulated strains.
  std::string curves = kCurves;
  const std::string scale = "x_scale = 0.01\n";
  curves.erase(curves.find(scale), scale.size());
  std::ofstream(file("r.toml")) << testing::kParameterTables << kTests << kFreeParameters << curves
                                << kBudget;
  const Recipe r = read_recipe(file("r.toml"));
  FitOptions opt;
  opt.output_dir = file("out");
  opt.plots = false;
  std::ostringstream log;
  try {
    fit_recipe(model_, r, opt, log);
    FAIL() << "fitted:\n" << log.str();
  } catch (const RecipeError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("key 'fit.curves.q.x_scale'"), std::string::npos) << text;
    EXPECT_NE(text.find("beyond the simulated x range"), std::string::npos) << text;
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "out" / "fit-report.txt"));
}

TEST_F(FitCommand, CtrlCStopsTheFitAndWritesItsBestPoint) {
  make_measured(0.0);
  std::ofstream(file("r.toml")) << testing::kParameterTables << kTests << kFreeParameters << kCurves
                                << "[fit.budget]\nstarts = 50\nthreads = 2\n";
  const Recipe r = read_recipe(file("r.toml"));
  FitOptions opt;
  opt.output_dir = file("out");
  opt.plots = false;
  std::atomic<bool> done{false};
  // Waits at most 20 * 25 ms = 500 ms, looking at done in between. If the fit has already
  // returned, no signal is sent: under the default action it would end the test process.
  std::thread interrupt([&] {
    // Ctrl-C once the fit has run a while (50 starts take far longer).
    for (int i = 0; i < 20 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!done) ::kill(::getpid(), SIGINT);
  });
  std::ostringstream log;
  const int rc = fit_recipe(model_, r, opt, log);
  done = true;
  // The thread has to be joined before it goes out of scope, or the program terminates. That is
  // why no fatal assertion, which would leave the test early, stands between its start and this
  // line.
  interrupt.join();
  // 130 is the shell's convention for a program ended by Ctrl-C: 128 plus the signal number 2.
  EXPECT_EQ(rc, 130) << log.str();
  EXPECT_NE(log.str().find("stopped: cancelled"), std::string::npos) << log.str();
  EXPECT_TRUE(fs::exists(dir_.path() / "out" / "fitted.toml"));
  EXPECT_TRUE(fs::exists(dir_.path() / "out" / "host-parameters.txt"));
  // The handler is the tool's for the fit only.
  struct sigaction now {};
  // With a null new action the call changes nothing and just reports the handler now in place.
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// Bad [fit] settings: an error naming the key and its line, before anything
// runs.
struct BadFit {
  // Becomes the last part of the test's name, so it has to be unique among the cases and made of
  // letters, digits and underscores.
  const char* name;
  const char* fit_tables;  // after kTests
  const char* key;         // the key the error names
  // The first line containing this text counts, so it must not occur earlier, in the parameter
  // tables or kTests. For example, test = "triaxial" is distinct from the kind = "triaxial" there.
  const char* line_text;   // the text of the line it names
  const char* message;     // a part of the message
};

// GoogleTest finds this by its name and shows the case's name in messages instead of the bytes of
// the struct.
void PrintTo(const BadFit& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class FitErrors : public FitCommand, public ::testing::WithParamInterface<BadFit> {};

TEST_P(FitErrors, NameTheKeyAndItsLineBeforeAnyRun) {
  // Good curve files have to be there, so that the setting under test is what the error is about.
  make_measured(0.0);
  const BadFit& c = GetParam();
  const std::string text = std::string(testing::kParameterTables) + kTests + c.fit_tables;
  std::ofstream(file("r.toml")) << text;
  // The line is searched for, not written into the cases, because it counts from the top of the
  // whole file and shifts with each edit of kParameterTables or kTests. Both the counter and the
  // reported line start at 1.
  int line = 0;
  {
    std::istringstream in(text);
    int n = 0;
    for (std::string l; std::getline(in, l);)
      if (++n && line == 0 && l.find(c.line_text) != std::string::npos) line = n;
  }
  ASSERT_GT(line, 0) << c.line_text;
  std::string error;
  // The error may come from reading the recipe or from the command's own checks; either will do.
  // If nothing is thrown, error stays empty and the searches below fail.
  try {
    const Recipe r = read_recipe(file("r.toml"));
    FitOptions opt;
    opt.output_dir = file("out");
    std::ostringstream log;
    fit_recipe(model_, r, opt, log);
  } catch (const RecipeError& e) {
    error = e.what();
  }
  const std::string at = "r.toml:" + std::to_string(line) + ": key '" + c.key + "'";
  EXPECT_NE(error.find(at), std::string::npos) << "expected " << at << " in\n" << error;
  EXPECT_NE(error.find(c.message), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir_.path() / "out")) << "nothing may run";
}

constexpr const char* kOneCurve = R"(
[fit.curves.q]
test = "ciu"
file = "q.csv"
x = "eps_yy"
x_column = "axial strain"
x_scale = 0.01
y = "q_signed"
)";

// Where the faulty setting is a default, no line holds its key and the error points to the table's
// header. With lambda's start left out, the recipe's 0.2 is taken, which lies below the lower
// bound 0.25. For the case of too few points, the test reaches 0.06 in 20 steps and every other
// point is kept, about 0.006 apart on average, so the range up to 0.005 holds fewer than three.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitErrors,
    ::testing::Values(
        BadFit{"unknown_parameter",
               "[fit.parameters]\nlamda = { lower = 0.1, upper = 0.3 }\n[fit.curves.q]\ntest = "
               "\"ciu\"\nfile = \"q.csv\"\nx = \"eps_yy\"\nx_column = \"axial strain\"\ny = "
               "\"q_signed\"\n",
               "fit.parameters.lamda", "lamda =", "unknown parameter 'lamda'"},
        BadFit{"fixed_parameter",
               "[fit.parameters]\nStepSize = { lower = 1, upper = 8, start = 4 }\n[fit.curves.q]\n"
               "test = \"ciu\"\nfile = \"q.csv\"\nx = \"eps_yy\"\nx_column = \"axial strain\"\n"
               "y = \"q_signed\"\n",
               "fit.parameters.StepSize", "StepSize = {", "is fixed"},
        BadFit{"inverted_bounds",
               "[fit.parameters.lambda]\nlower = 0.3\nupper = 0.1\nstart = 0.2\n[fit.curves.q]\n"
               "test = \"ciu\"\nfile = \"q.csv\"\nx = \"eps_yy\"\nx_column = \"axial strain\"\n"
               "y = \"q_signed\"\n",
               "fit.parameters.lambda.lower", "lower = 0.3", "is not below the upper bound"},
        BadFit{"start_outside_bounds",
               "[fit.parameters.lambda]\nlower = 0.1\nupper = 0.3\nstart = 0.35\n[fit.curves.q]\n"
               "test = \"ciu\"\nfile = \"q.csv\"\nx = \"eps_yy\"\nx_column = \"axial strain\"\n"
               "y = \"q_signed\"\n",
               "fit.parameters.lambda.start", "start = 0.35", "lies outside its bounds"},
        BadFit{"default_start_outside_bounds",
               "[fit.parameters.lambda]\nlower = 0.25\nupper = 0.3\n[fit.curves.q]\n"
               "test = \"ciu\"\nfile = \"q.csv\"\nx = \"eps_yy\"\nx_column = \"axial strain\"\n"
               "y = \"q_signed\"\n",
               "fit.parameters.lambda.start", "[fit.parameters.lambda]", "start 0.2 lies outside"},
        BadFit{"missing_file",
               "[fit.parameters.lambda]\nlower = 0.1\nupper = 0.3\n[fit.curves.q]\ntest = "
               "\"ciu\"\nfile = \"nowhere.csv\"\nx = \"eps_yy\"\ny = \"q_signed\"\n",
               "fit.curves.q.file", "nowhere.csv", "no file"},
        BadFit{"missing_column",
               "[fit.parameters.lambda]\nlower = 0.1\nupper = 0.3\n[fit.curves.q]\ntest = "
               "\"ciu\"\nfile = \"q.csv\"\nx = \"eps_yy\"\nx_column = \"axial strain\"\n"
               "y = \"q_signed\"\ny_column = \"deviator\"\n",
               "fit.curves.q.y_column", "y_column = \"deviator\"", "no column 'deviator'"},
        BadFit{"missing_default_column",
               "[fit.parameters.lambda]\nlower = 0.1\nupper = 0.3\n[fit.curves.q]\ntest = "
               "\"ciu\"\nfile = \"q.csv\"\nx = \"eps_yy\"\ny = \"q_signed\"\n",
               "fit.curves.q.x_column", "[fit.curves.q]", "no column 'eps_yy'"},
        BadFit{"not_a_laboratory_column",
               "[fit.parameters.lambda]\nlower = 0.1\nupper = 0.3\n[fit.curves.q]\ntest = "
               "\"ciu\"\nfile = \"q.csv\"\nx = \"eps_yy\"\nx_column = \"axial strain\"\n"
               "y = \"deviator\"\ny_column = \"q_signed\"\n",
               "fit.curves.q.y", "y = \"deviator\"", "not a column of the laboratory"},
        BadFit{"fewer_points_in_range_than_free_parameters",
               "[fit.parameters]\nlambda = { lower = 0.1, upper = 0.3 }\nkappa = { lower = "
               "0.01, upper = 0.03 }\nM_c = { lower = 1, upper = 1.4 }\n[fit.curves.q]\ntest = "
               "\"ciu\"\nfile = \"q.csv\"\nx = \"eps_yy\"\nx_column = \"axial strain\"\nx_scale "
               "= 0.01\ny = \"q_signed\"\nx_range = [0.0, 0.005]\n",
               "fit.curves.q", "[fit.curves.q]", "fewer than the 3 free parameters"},
        BadFit{"unknown_test",
               "[fit.parameters.lambda]\nlower = 0.1\nupper = 0.3\n[fit.curves.q]\ntest = "
               "\"triaxial\"\nfile = \"q.csv\"\nx = \"eps_yy\"\ny = \"q_signed\"\n",
               "fit.curves.q.test", "test = \"triaxial\"", "the recipe has no test named"},
        BadFit{"negative_weight",
               "[fit.parameters.lambda]\nlower = 0.1\nupper = 0.3\n[fit.curves.q]\ntest = "
               "\"ciu\"\nfile = \"q.csv\"\nx = \"eps_yy\"\nx_column = \"axial strain\"\n"
               "y = \"q_signed\"\nweight = -1\n",
               "fit.curves.q.weight", "weight = -1", "must be a positive number"},
        BadFit{"no_starts",
               "[fit.parameters.lambda]\nlower = 0.1\nupper = 0.3\n[fit.budget]\n"
               "starts = 0\n[fit.curves.q]\ntest = \"ciu\"\nfile = \"q.csv\"\n"
               "x = \"eps_yy\"\nx_column = \"axial strain\"\ny = \"q_signed\"\n",
               "fit.budget.starts", "starts = 0", "must be at least 1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tervalin::lab
