// tervalin-lab-evaluator: the fit problem of one recipe evaluated at the
// points it is sent, for the Python package (tervalin.distributed).
//
// It is a program of its own, started by the package, rather than the
// module's code forking the batch processes from the Python process: a
// fork copies the page tables of the process it is made from, so each of
// the many batch processes of a calibration would cost in proportion to
// the Python process's memory (numpy, pandas, the caller's data: 30 % more
// time per evaluation at half a gigabyte), and a fork of a process that
// runs threads (Dask's) is only safe for what the child then does. Started
// from a small program, the batch processes cost what the command's do.
//
// The protocol, on standard input and output, in native byte order (both
// ends are on one machine): sizes are uint64, numbers double, texts a size
// and the bytes.
//   in:  library path, recipe text, recipe file, threads, work folder, the
//        count of parameter overrides and per override its key and value
//   out: 0 and the residual count, or 1 and the error's text (RecipeError
//        first) and the program ends
//   then requests, each a byte: 'e' k n and k*n values (evaluate the points)
//        -> k misfits, k*m residuals, k*c failure texts;
//        'c' n and n values (the curves at one point) -> per curve the
//        x count and x, the y count and y, and the failure text
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lab/commands/commands.h"
#include "lab/commands/fit_setup.h"
#include "lab/drive/library_model.h"
#include "lab/fit/objective.h"
#include "lab/fit/parallel.h"
#include "lab/recipe/recipe.h"

using namespace tervalin::lab;

namespace {

bool read_bytes(void* p, std::size_t n) { return std::fread(p, 1, n, stdin) == n; }
void write_bytes(const void* p, std::size_t n) { std::fwrite(p, 1, n, stdout); }

template <class T>
T get() {
  T v{};
  if (!read_bytes(&v, sizeof v)) std::exit(0);  // the package closed the pipe
  return v;
}
std::string get_text() {
  std::string s(get<std::uint64_t>(), '\0');
  if (!s.empty() && !read_bytes(s.data(), s.size())) std::exit(0);
  return s;
}
template <class T>
void put(const T& v) {
  write_bytes(&v, sizeof v);
}
void put_text(const std::string& s) {
  put<std::uint64_t>(s.size());
  write_bytes(s.data(), s.size());
}

}  // namespace

int main() {
  const std::string library = get_text();
  const std::string text = get_text();
  const std::string file = get_text();
  const auto threads = static_cast<std::size_t>(get<std::uint64_t>());
  const std::string work = get_text();
  std::vector<std::pair<std::string, double>> overrides(get<std::uint64_t>());
  for (auto& [key, value] : overrides) {
    key = get_text();
    value = get<double>();
  }
  std::unique_ptr<LibraryModel> model;
  std::unique_ptr<Recipe> recipe;
  std::unique_ptr<fit::FitProblem> problem;
  std::unique_ptr<LibrarySimulation> simulation;
  std::unique_ptr<fit::Objective> objective;
  try {
    model = std::make_unique<LibraryModel>(library);
    recipe = std::make_unique<Recipe>(parse_recipe(text, file));
    for (const auto& [key, value] : overrides)
      *recipe = sweep_variants(*recipe, key, {value}).front().recipe;
    problem = std::make_unique<fit::FitProblem>(fit_problem(*recipe, model->catalogue()));
    problem->budget.threads = threads;
    simulation = std::make_unique<LibrarySimulation>(*model, *recipe, work, threads);
    objective = std::make_unique<fit::Objective>(*problem, simulation->simulate());
  } catch (const RecipeError& e) {
    put<std::uint64_t>(1);
    put_text(std::string("RecipeError\n") + e.what());
    std::fflush(stdout);
    return 1;
  } catch (const std::exception& e) {
    put<std::uint64_t>(1);
    put_text(e.what());
    std::fflush(stdout);
    return 1;
  }
  put<std::uint64_t>(0);
  put<std::uint64_t>(objective->residual_count());
  std::fflush(stdout);

  for (;;) {
    const char request = get<char>();
    if (request == 'e') {
      const auto k = get<std::uint64_t>();
      const auto n = get<std::uint64_t>();
      std::vector<std::vector<double>> points(k, std::vector<double>(n));
      for (auto& p : points)
        for (double& v : p) v = get<double>();
      const std::vector<fit::Evaluation> ev = objective->evaluate(points);
      for (const auto& e : ev) put(e.misfit);
      for (const auto& e : ev) write_bytes(e.residuals.data(), e.residuals.size() * sizeof(double));
      for (const auto& e : ev)
        for (const auto& c : e.curves) put_text(c.failure);
    } else if (request == 'c') {
      std::vector<double> values(get<std::uint64_t>());
      for (double& v : values) v = get<double>();
      std::vector<fit::SimulatedCurve> got(problem->curves.size());
      fit::run_parallel(got.size(), threads,
                        [&](std::size_t c) { got[c] = (*simulation)(values, c); });
      for (const auto& g : got) {
        put<std::uint64_t>(g.x.size());
        write_bytes(g.x.data(), g.x.size() * sizeof(double));
        put<std::uint64_t>(g.y.size());
        write_bytes(g.y.data(), g.y.size() * sizeof(double));
        put_text(g.failure);
      }
    } else {
      return 2;
    }
    std::fflush(stdout);
  }
}
