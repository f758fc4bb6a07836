#include "lab/commands/fit_setup.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "lab/drive/isolated_batch.h"
#include "lab/fit/objective.h"
#include "lab/fit/validate.h"
#include "lab/results/columns.h"
#include "lab/results/misfit.h"

namespace tervalin::lab {

namespace {

namespace fs = std::filesystem;

const FitSettings& settings_of(const Recipe& recipe) {
  if (!recipe.fit) throw RecipeError(recipe.file + ": the recipe has no [fit] table");
  return *recipe.fit;
}

// Reads a measured curve in the laboratory's units; an error names the key
// of the column or file that could not be used.
fit::Curve measured_curve(const FitCurveSettings& cs, std::vector<fit::FitError>& errors) {
  fit::Curve c;
  c.name = cs.name;
  c.weight = cs.weight;
  c.x_min = cs.x_min;
  c.x_max = cs.x_max;
  c.noise = cs.noise * std::fabs(cs.y_scale);
  const std::string key = "fit.curves." + cs.name;
  try {
    const Series s = read_series(cs.file, cs.x_column, cs.y_column);
    for (std::size_t i = 0; i < s.x.size(); ++i) {
      c.x.push_back(s.x[i] * cs.x_scale);
      c.y.push_back(s.y[i] * cs.y_scale);
    }
  } catch (const std::exception& e) {
    // Which of the two columns is missing, or the data themselves.
    std::string at = key + ".file";
    for (const auto& [field, column] :
         {std::pair{".x_column", cs.x_column}, std::pair{".y_column", cs.y_column}}) {
      try {
        read_series(cs.file, column, column);
      } catch (const std::exception&) {
        at = key + field;
        break;
      }
    }
    errors.push_back({at, e.what()});
  }
  return c;
}

// Whole reads and writes on a socket; false at its end or on an error.
bool read_all(int fd, void* data, std::size_t n) {
  auto* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool write_all(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    // MSG_NOSIGNAL: a worker that has ended is an error here, not SIGPIPE.
    const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// A request: the parameters in the library's order and the index of the
// test's plan.
struct Request {
  Props props{};
  std::uint64_t plan = 0;
};

// The worker process: runs each requested test in a batch process of its
// own and sends back its result (a failed result with the reason when the
// batch ended before it). Ctrl-C is the tool's: the worker ignores it and
// finishes the test under way.
[[noreturn]] void serve(int fd, const LibraryModel& model, const SolverSettings& solver,
                        const std::vector<const TestPlan*>& plans, const std::string& folder) {
  ::signal(SIGINT, SIG_IGN);
  Request q;
  while (read_all(fd, &q, sizeof q)) {
    TestResult r;
    if (q.plan < plans.size()) {
      try {
        BatchOutcome b =
            run_batch(model, q.props, {*plans[q.plan]}, solver, {folder, false, false});
        if (b.results.empty()) {
          r.outcome = TestOutcome::failed;
          r.status = b.ended_early;
        } else {
          r = std::move(b.results.front());
        }
      } catch (const std::exception& e) {
        r.outcome = TestOutcome::failed;
        r.status = e.what();
      }
    }
    const std::string bytes = encode_result(r);
    if (!write_all(fd, bytes.data(), bytes.size())) break;
  }
  ::_exit(0);
}

}  // namespace

std::vector<std::string> fit_runs(const Recipe& recipe) {
  std::vector<std::string> runs;
  for (const FitCurveSettings& cs : settings_of(recipe).curves)
    if (std::find(runs.begin(), runs.end(), cs.test) == runs.end()) runs.push_back(cs.test);
  return runs;
}

double fit_step_tolerance(const fit::Budget& budget) {
  return std::clamp(budget.parameter_tolerance, kTightestStepTolerance, 1e-6);
}

SolverSettings fit_solver_settings(const SolverSettings& recipe_solver, const fit::Budget& budget) {
  SolverSettings s = recipe_solver;
  s.tolerance = std::min(s.tolerance, fit_step_tolerance(budget));
  return s;
}

fit::FitProblem fit_problem(const Recipe& recipe, const Catalogue& catalogue) {
  const FitSettings& s = settings_of(recipe);
  fit::FitProblem problem;
  problem.parameters = s.parameters;
  problem.budget = s.budget;
  problem.confidence = s.confidence;
  std::vector<fit::FitError> errors;
  std::vector<std::string> columns;
  for (const std::string& cell : table_header(catalogue, recipe.stress_unit))
    columns.push_back(column_name(cell));
  for (const FitCurveSettings& cs : s.curves) {
    for (const auto& [field, column] : {std::pair{".x", cs.x}, std::pair{".y", cs.y}})
      if (std::find(columns.begin(), columns.end(), column) == columns.end())
        errors.push_back({"fit.curves." + cs.name + field,
                          "'" + column + "' is not a column of the laboratory's tables"});
    problem.curves.push_back(measured_curve(cs, errors));
    const auto runs = fit_runs(recipe);
    problem.curves.back().run =
        static_cast<std::size_t>(std::find(runs.begin(), runs.end(), cs.test) - runs.begin());
  }
  for (const fit::FitError& e :
       fit::validate_fit(problem, parameter_keys(), fittable_parameter_keys()))
    errors.push_back(e);
  if (!errors.empty()) {
    std::string text;
    for (const fit::FitError& e : errors) {
      if (!text.empty()) text += "\n";
      text += recipe.file;
      // Appended piece by piece: GCC 12 at -O3 reports a false overlap
      // (-Werror=restrict) in operator+(const char*, std::string&&).
      if (const int line = s.line_of(e.key); line > 0) {
        text += ':';
        text += std::to_string(line);
      }
      text += ": key '";
      text += e.key;
      text += "': ";
      text += e.message;
    }
    throw RecipeError(text);
  }
  return problem;
}

ParameterSet fitted_parameters(const Recipe& recipe, const std::vector<double>& values) {
  const FitSettings& s = settings_of(recipe);
  ParameterSet set = recipe.params;
  for (std::size_t j = 0; j < s.parameters.size() && j < values.size(); ++j)
    for (const ParamRow& row : kParams)
      if (row.key == s.parameters[j].name)
        // The fit's values are in the recipe's units; the set holds the
        // stress POP in kPa, the library's unit.
        set[row.id] = row.id == Param::POP ? values[j] * recipe.kpa_per_unit : values[j];
  return set;
}

LibrarySimulation::LibrarySimulation(const LibraryModel& model, const Recipe& recipe,
                                     std::string work_dir, std::size_t threads)
    : model_(model),
      recipe_(recipe),
      solver_(fit_solver_settings(recipe.solver, settings_of(recipe).budget)) {
  const std::vector<std::string> runs = fit_runs(recipe);
  for (const std::string& test : runs) {
    const auto plan = std::find_if(recipe.tests.begin(), recipe.tests.end(),
                                   [&](const TestPlan& p) { return p.name == test; });
    if (plan == recipe.tests.end())
      throw RecipeError(recipe.file + ": key 'fit.curves': the recipe has no test named '" + test +
                        "'");
    plans_.push_back(&*plan);
  }
  for (const FitCurveSettings& cs : settings_of(recipe).curves) {
    run_of_.push_back(
        static_cast<std::size_t>(std::find(runs.begin(), runs.end(), cs.test) - runs.begin()));
    // A shearing test with a consolidation (or a history) before it is
    // fitted on its shearing stage unless the curve names a stage: its
    // strains run through the consolidation first, so that over the whole
    // test x is not monotone, and measured shearing curves start from the
    // consolidated state.
    const TestPlan& plan = *plans_[run_of_.back()];
    const bool shearing = plan.kind == "triaxial" || plan.kind == "simple_shear";
    stage_of_.push_back(cs.stage                             ? *cs.stage
                        : shearing && plan.stages.size() > 1 ? static_cast<int>(plan.stages.size())
                                                             : 0);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  for (std::size_t k = 0; k < std::max<std::size_t>(threads, 1); ++k) {
    const std::string folder = (fs::path(work_dir) / ("thread-" + std::to_string(k + 1))).string();
    fs::create_directories(folder);
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
      throw std::runtime_error("cannot open a socket for the fit's worker processes");
    const pid_t pid = ::fork();
    if (pid < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      throw std::runtime_error("cannot start the fit's worker processes");
    }
    if (pid == 0) {
      ::close(fds[0]);
      for (const Worker& w : workers_) ::close(w.fd);
      serve(fds[1], model, solver_, plans_, folder);
    }
    ::close(fds[1]);
    workers_.push_back({fds[0], pid});
  }
  slot_busy_.assign(workers_.size(), false);
}

LibrarySimulation::~LibrarySimulation() {
  // A worker ends at the end of its socket.
  for (const Worker& w : workers_) ::close(w.fd);
  for (const Worker& w : workers_) {
    int status = 0;
    while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

std::size_t LibrarySimulation::take_slot() const {
  std::unique_lock lock(slot_mutex_);
  for (;;) {
    const auto free = std::find(slot_busy_.begin(), slot_busy_.end(), false);
    if (free != slot_busy_.end()) {
      *free = true;
      return static_cast<std::size_t>(free - slot_busy_.begin());
    }
    slot_free_.wait(lock);
  }
}

void LibrarySimulation::give_slot(std::size_t slot) const {
  {
    std::lock_guard lock(slot_mutex_);
    slot_busy_[slot] = false;
  }
  slot_free_.notify_one();
}

TestResult LibrarySimulation::run_test_of(const std::vector<double>& values, std::size_t run,
                                          std::string& failure) const {
  if (skip_ && skip_->load()) {
    failure = "cancelled before it ran";
    return {};
  }
  Request q;
  q.props = model_.props_of(fitted_parameters(recipe_, values));
  q.plan = run;
  const std::size_t slot = take_slot();
  std::string bytes;
  std::vector<TestResult> got;
  bool sent = write_all(workers_[slot].fd, &q, sizeof q);
  char chunk[65536];
  while (sent && got.empty()) {
    const ssize_t n = ::read(workers_[slot].fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
    got = decode_results(bytes);
  }
  give_slot(slot);
  ++runs_;
  if (got.empty()) {
    failure = "the fit's worker process ended";
    return {};
  }
  calls_ += got.front().calls;
  if (got.front().failed()) failure = got.front().status;
  return std::move(got.front());
}

fit::SimulatedCurve LibrarySimulation::curve_of(const TestResult& res, std::size_t curve) const {
  const FitCurveSettings& cs = recipe_.fit->curves.at(curve);
  const Table table =
      step_table(res, model_.catalogue(), {recipe_.stress_unit, recipe_.kpa_per_unit});
  const Series s = series_of(table, cs.x, cs.y);
  const Column& stage = table.at("stage");
  const int want = stage_of_.at(curve);
  fit::SimulatedCurve out;
  for (std::size_t i = 0; i < s.x.size(); ++i) {
    // A stage's curve starts at the last row before it, where the stage
    // starts from.
    const bool in_stage =
        want == 0 || stage.values[i] == want ||
        (i + 1 < s.x.size() && stage.values[i + 1] == want && stage.values[i] != want);
    if (!in_stage) continue;
    out.x.push_back(s.x[i]);
    out.y.push_back(s.y[i]);
  }
  // Say why a curve cannot be interpolated, and what to do: name its stage.
  if (fit::simulated_curve_problem(out) == "simulated x is not monotone") {
    const TestPlan& plan = *plans_[run_of_.at(curve)];
    std::string stages;
    for (std::size_t k = 0; k < plan.stages.size(); ++k) {
      if (!stages.empty()) stages += ", ";
      stages += std::to_string(k + 1) + " '" + plan.stages[k].name + "'";
    }
    out.failure = "simulated " + cs.x + " is not monotone over " +
                  (want == 0 ? "the whole test (its stages: " + stages + ")"
                             : "stage " + std::to_string(want) + " '" +
                                   plan.stages.at(static_cast<std::size_t>(want - 1)).name + "'") +
                  ": fit a branch that rises or falls throughout, naming its stage (stage = N)";
  }
  return out;
}

fit::SimulatedCurve LibrarySimulation::operator()(const std::vector<double>& values,
                                                  std::size_t curve) const {
  std::string failure;
  const TestResult res = run_test_of(values, run_of_.at(curve), failure);
  if (!failure.empty()) return {{}, {}, failure};
  return curve_of(res, curve);
}

std::vector<fit::SimulatedCurve> LibrarySimulation::run(const std::vector<double>& values,
                                                        std::size_t run) const {
  std::string failure;
  const TestResult res = run_test_of(values, run, failure);
  std::vector<fit::SimulatedCurve> out;
  for (std::size_t c = 0; c < run_of_.size(); ++c) {
    if (run_of_[c] != run) continue;
    out.push_back(failure.empty() ? curve_of(res, c) : fit::SimulatedCurve{{}, {}, failure});
  }
  return out;
}

fit::Simulate LibrarySimulation::simulate() const {
  return [this](const std::vector<double>& values, std::size_t curve) {
    return (*this)(values, curve);
  };
}

fit::SimulateRun LibrarySimulation::simulate_runs() const {
  return
      [this](const std::vector<double>& values, std::size_t run) { return this->run(values, run); };
}

}  // namespace tervalin::lab
