#include "lab/commands/fit_setup.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "lab/drive/isolated_batch.h"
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
[[noreturn]] void serve(int fd, const LibraryModel& model, const Recipe& recipe,
                        const std::vector<const TestPlan*>& plans, const std::string& folder) {
  ::signal(SIGINT, SIG_IGN);
  Request q;
  while (read_all(fd, &q, sizeof q)) {
    TestResult r;
    if (q.plan < plans.size()) {
      try {
        BatchOutcome b =
            run_batch(model, q.props, {*plans[q.plan]}, recipe.solver, {folder, false, false});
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
    : model_(model), recipe_(recipe) {
  for (const FitCurveSettings& cs : settings_of(recipe).curves) {
    const auto plan = std::find_if(recipe.tests.begin(), recipe.tests.end(),
                                   [&](const TestPlan& p) { return p.name == cs.test; });
    if (plan == recipe.tests.end())
      throw RecipeError(recipe.file + ": key 'fit.curves." + cs.name +
                        ".test': the recipe has no test named '" + cs.test + "'");
    plans_.push_back(&*plan);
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
      serve(fds[1], model, recipe, plans_, folder);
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

fit::SimulatedCurve LibrarySimulation::operator()(const std::vector<double>& values,
                                                  std::size_t curve) const {
  const FitCurveSettings& cs = recipe_.fit->curves.at(curve);
  if (skip_ && skip_->load()) return {{}, {}, "cancelled before it ran"};
  Request q;
  q.props = model_.props_of(fitted_parameters(recipe_, values));
  q.plan = curve;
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
  fit::SimulatedCurve out;
  if (got.empty()) {
    out.failure = "the fit's worker process ended";
    return out;
  }
  const TestResult& res = got.front();
  calls_ += res.calls;
  if (res.failed()) {
    out.failure = res.status;
    return out;
  }
  const Table table =
      step_table(res, model_.catalogue(), {recipe_.stress_unit, recipe_.kpa_per_unit});
  const Series s = series_of(table, cs.x, cs.y);
  const Column& stage = table.at("stage");
  for (std::size_t i = 0; i < s.x.size(); ++i) {
    // A stage's curve starts at the last row before it, where the stage
    // starts from.
    const bool in_stage =
        !cs.stage || stage.values[i] == *cs.stage ||
        (i + 1 < s.x.size() && stage.values[i + 1] == *cs.stage && stage.values[i] != *cs.stage);
    if (!in_stage) continue;
    out.x.push_back(s.x[i]);
    out.y.push_back(s.y[i]);
  }
  return out;
}

fit::Simulate LibrarySimulation::simulate() const {
  return [this](const std::vector<double>& values, std::size_t curve) {
    return (*this)(values, curve);
  };
}

}  // namespace tervalin::lab
