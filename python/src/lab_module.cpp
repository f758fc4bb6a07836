// tervalin._lab: the laboratory's C++ pipeline for Python. The package
// `tervalin` (python/tervalin) is the interface users import; this module
// only hands the laboratory's own objects and functions across:
//   - Library: the model library loaded as the laboratory loads it, its
//     catalogue, and USER_MOD driven as the host drives a stress point
//     (tasks 1, 3 and 2; one point, or many from NumPy arrays on threads);
//   - Recipe: read_recipe / parse_recipe, with the recipe's checks;
//   - run_recipe, fit_recipe, compare_variants: the commands themselves,
//     their printed text returned;
// (The evaluations of a calibration run in a program of their own,
// tervalin-lab-evaluator: see evaluator_main.cpp.)
// The GIL is released around every call into the library or the pipeline.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostlib/host_library.h"
#include "lab/commands/commands.h"
#include "lab/commands/fit_setup.h"
#include "lab/drive/library_model.h"
#include "lab/fit/objective.h"
#include "lab/fit/parallel.h"
#include "lab/fit/scaling.h"
#include "lab/fit/starts.h"
#include "lab/present/fit_report.h"
#include "lab/recipe/fit_table.h"
#include "lab/recipe/recipe.h"

namespace py = pybind11;
using namespace tervalin::lab;
using tervalin::host::HostCall;
using tervalin::host::HostLibrary;

namespace {

// The model library twice over: the laboratory's LibraryModel (catalogue,
// parameter slots, the runs of the commands) and the raw exports for the
// host-side calls, which take the host's arrays and sign unchanged. Both
// are the same loaded file (the loader hands out one handle per path).
struct Library {
  explicit Library(const std::string& path) : model(path), raw(path) {}
  LibraryModel model;
  HostLibrary raw;
};

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

std::vector<py::ssize_t> shape(std::initializer_list<std::size_t> dims) {
  std::vector<py::ssize_t> s;
  for (std::size_t d : dims) s.push_back(static_cast<py::ssize_t>(d));
  return s;
}

// Rows of a 1-D (one point) or 2-D (points × width) array; width checked.
std::size_t rows_of(const Array& a, std::size_t width, const char* name) {
  // One value per point: a scalar, or a 1-D array of one value per point.
  if (width == 1 && a.ndim() == 0) return 1;
  if (width == 1 && a.ndim() == 1 && a.shape(0) > 0) return static_cast<std::size_t>(a.shape(0));
  if (a.ndim() == 1 && static_cast<std::size_t>(a.shape(0)) == width) return 1;
  if (a.ndim() == 2 && static_cast<std::size_t>(a.shape(1)) == width)
    return static_cast<std::size_t>(a.shape(0));
  throw py::value_error(std::string(name) + ": expected " + std::to_string(width) +
                        " values per point (an array of shape (" + std::to_string(width) +
                        ",) or (N, " + std::to_string(width) + "))");
}

// Row i of an array of `rows` rows, or its only row (broadcast).
const double* row(const Array& a, std::size_t i, std::size_t rows, std::size_t width) {
  return a.data() + (rows == 1 ? 0 : i * width);
}

std::size_t common_rows(std::initializer_list<std::size_t> rows) {
  std::size_t n = 1;
  for (std::size_t r : rows) {
    if (r == 1) continue;
    if (n != 1 && r != n)
      throw py::value_error("arrays of different numbers of points (" + std::to_string(n) +
                            " and " + std::to_string(r) + ")");
    n = r;
  }
  return n;
}

// One USER_MOD call per point, the points shared among `threads` threads
// (the fit's pool: results do not depend on the thread count). Every
// input is read from the arrays, every output written to them; nothing
// else is shared between the calls.
struct PointCalls {
  const Library& lib;
  std::int32_t task;
  bool undrained;
  Array props, sig0, statev0, dstrain, dmat, pw0, kw;
  std::size_t n = 0, n_state = 0;
};

py::dict call_points(const PointCalls& c, std::size_t threads, bool want_state_in) {
  const std::size_t ns = c.n_state;
  const std::size_t np = rows_of(c.props, kNumProps, "props");
  const std::size_t nsig = rows_of(c.sig0, 6, "sig0");
  const std::size_t nst = want_state_in ? rows_of(c.statev0, ns, "statev") : 1;
  const std::size_t nde = c.task == 2 ? rows_of(c.dstrain, 6, "dstrain") : 1;
  const std::size_t ndm = c.task == 2 ? rows_of(c.dmat, 36, "dmat") : 1;
  const std::size_t npw = rows_of(c.pw0, 1, "pw0");
  const std::size_t nkw = c.task == 2 ? rows_of(c.kw, 1, "kw") : 1;
  const std::size_t n = common_rows({np, nsig, nst, nde, ndm, npw, nkw});
  Array sig_end(shape({n, 6})), statev_end(shape({n, ns})), dmat_out(shape({n, 36}));
  Array pw_end(shape({n})), kw_out(shape({n}));
  py::array_t<std::int32_t> plastic(shape({n}));
  double* se = sig_end.mutable_data();
  double* sv = statev_end.mutable_data();
  double* dm = dmat_out.mutable_data();
  double* pe = pw_end.mutable_data();
  double* ko = kw_out.mutable_data();
  std::int32_t* pl = plastic.mutable_data();
  {
    py::gil_scoped_release release;
    fit::run_parallel(n, threads, [&](std::size_t i) {
      HostCall h;
      h.iTask = c.task;
      h.iUndrained = c.undrained ? 1 : 0;
      const double* p = row(c.props, i, np, kNumProps);
      std::copy(p, p + kNumProps, h.Props.begin());
      const double* s = row(c.sig0, i, nsig, 6);
      std::copy(s, s + 6, h.Sig0.begin());
      h.Pw0 = *row(c.pw0, i, npw, 1);
      // A fresh stress point starts from the host's zero state.
      if (want_state_in) {
        const double* st = row(c.statev0, i, nst, ns);
        std::copy(st, st + ns, h.StVar0.begin());
      }
      if (c.task == 2) {
        const double* d = row(c.dstrain, i, nde, 6);
        std::copy(d, d + 6, h.dStrain.begin());
        const double* m = row(c.dmat, i, ndm, 36);
        std::copy(m, m + 36, h.Dmat.begin());
        h.Kw = *row(c.kw, i, nkw, 1);
      }
      h.nStateVars = static_cast<std::int32_t>(ns);
      h.call(c.lib.raw);
      std::copy(h.SigEnd.begin(), h.SigEnd.begin() + 6, se + 6 * i);
      // Task 1 writes the initial state into StVar0; task 2 into StVarEnd.
      const auto& st_out = c.task == 1 ? h.StVar0 : h.StVarEnd;
      std::copy(st_out.begin(), st_out.begin() + static_cast<std::ptrdiff_t>(ns), sv + ns * i);
      // Dmat is column by column; the (6, 6) array row-major: D[r, c].
      for (std::size_t r = 0; r < 6; ++r)
        for (std::size_t col = 0; col < 6; ++col) dm[36 * i + 6 * r + col] = h.Dmat[r + 6 * col];
      pe[i] = h.PwEnd;
      ko[i] = h.Kw;
      pl[i] = h.iPlastic;
    });
  }
  py::dict out;
  if (c.task == 1) out["statev"] = statev_end;
  if (c.task == 3) {
    out["D"] = dmat_out.reshape(shape({n, 6, 6}));
    out["Kw"] = kw_out;
  }
  if (c.task == 2) {
    out["sig"] = sig_end;
    out["statev"] = statev_end;
    out["pw"] = pw_end;
    out["plastic"] = plastic;
  }
  return out;
}

py::dict catalogue_of(const Library& lib) {
  const Catalogue& c = lib.model.catalogue();
  py::dict d;
  d["model_count"] = c.model_count;
  d["model_name"] = c.model_name;
  d["param_names"] = c.param_names;
  d["param_units"] = c.param_units;
  d["state_names"] = c.state_names;
  std::ostringstream listing;
  list_library(lib.model, listing);
  d["listing"] = listing.str();
  return d;
}

// A recipe with some parameters set to other values (by recipe key), by
// the sweep's own variant: an unknown key raises the sweep's error.
Recipe with_parameters(const Recipe& recipe,
                       const std::vector<std::pair<std::string, double>>& kv) {
  Recipe r = recipe;
  for (const auto& [key, value] : kv) r = sweep_variants(r, key, {value}).front().recipe;
  return r;
}

py::list free_parameter_list(const std::vector<fit::FreeParameter>& parameters) {
  py::list ps;
  for (const auto& p : parameters) {
    py::dict pd;
    pd["name"] = p.name;
    pd["lower"] = p.lower;
    pd["upper"] = p.upper;
    pd["start"] = p.start;
    pd["log_scale"] = p.log_scale;
    ps.append(pd);
  }
  return ps;
}

py::dict recipe_facts(const Recipe& r) {
  py::dict d;
  d["file"] = r.file;
  d["title"] = r.title;
  d["library"] = r.library ? py::cast(*r.library) : py::none();
  d["stress_unit"] = r.stress_unit;
  d["kpa_per_unit"] = r.kpa_per_unit;
  py::dict params;
  for (const ParamRow& row : kParams) params[py::str(std::string(row.key))] = r.params[row.id];
  d["parameters"] = params;
  py::list tests;
  for (const TestPlan& t : r.tests) {
    py::dict td;
    td["name"] = t.name;
    td["kind"] = t.kind;
    td["undrained"] = t.undrained;
    td["stages"] = t.stages.size();
    tests.append(td);
  }
  d["tests"] = tests;
  d["warnings"] = r.warnings;
  d["step_sizes"] = r.step_sizes;
  if (r.fit) {
    py::dict f;
    f["parameters"] = free_parameter_list(r.fit->parameters);
    py::list cs;
    for (const auto& c : r.fit->curves) {
      py::dict cd;
      cd["name"] = c.name;
      cd["test"] = c.test;
      cd["file"] = c.file;
      cd["x"] = c.x;
      cd["y"] = c.y;
      cd["weight"] = c.weight;
      cd["stage"] = c.stage ? py::cast(*c.stage) : py::none();
      cs.append(cd);
    }
    f["curves"] = cs;
    py::dict b;
    b["max_evaluations"] = r.fit->budget.max_evaluations;
    b["starts"] = r.fit->budget.starts;
    b["seed"] = r.fit->budget.seed;
    b["threads"] = r.fit->budget.threads;
    f["budget"] = b;
    f["confidence"] = r.fit->confidence;
    d["fit"] = f;
  } else {
    d["fit"] = py::none();
  }
  return d;
}

// A command run with the GIL released: its exit code and what it printed.
template <class Command>
std::pair<int, std::string> printed(Command&& command) {
  std::ostringstream out;
  int code = 0;
  {
    py::gil_scoped_release release;
    code = command(out);
  }
  return {code, out.str()};
}

RunOptions run_options(const std::string& output_dir, bool plots, bool keep_trace,
                       std::optional<double> step_size, std::vector<std::string> only, bool report,
                       bool strain_percent, bool q_from_zero) {
  RunOptions o;
  o.output_dir = output_dir;
  o.plots = plots;
  o.keep_trace = keep_trace;
  o.step_size = step_size;
  o.only = std::move(only);
  o.report = report;
  o.strain_percent = strain_percent;
  o.q_from_zero = q_from_zero;
  return o;
}

py::dict problem_facts(const fit::FitProblem& p) {
  py::dict d;
  d["parameters"] = free_parameter_list(p.parameters);
  py::list cs;
  for (const auto& c : p.curves) {
    const fit::PreparedCurve pc = fit::prepare_curve(c);
    py::dict cd;
    cd["name"] = c.name;
    cd["x"] = py::array(py::cast(c.x));
    cd["y"] = py::array(py::cast(c.y));
    cd["weight"] = c.weight;
    cd["x_min"] = c.x_min;
    cd["x_max"] = c.x_max;
    cd["points"] = pc.x.size();  // in its x range: its residuals
    cd["scale"] = pc.scale;
    cs.append(cd);
  }
  d["curves"] = cs;
  d["confidence"] = p.confidence;
  d["max_evaluations"] = p.budget.max_evaluations;
  d["starts"] = p.budget.starts;
  d["seed"] = p.budget.seed;
  return d;
}

}  // namespace

PYBIND11_MODULE(_lab, m) {
  m.doc() = "The TERVALIN laboratory's C++ pipeline (use the package tervalin)";
  // The laboratory's errors keep their message ("file:line: key: ...").
  py::register_exception<RecipeError>(m, "RecipeError", PyExc_ValueError);
  py::register_exception<BufferContractError>(m, "BufferContractError", PyExc_RuntimeError);
  m.attr("BIN_DIR") = TERVALIN_BIN_DIR;
  m.attr("NUM_PROPS") = kNumProps;

  py::class_<Library, std::shared_ptr<Library>>(m, "Library")
      .def(py::init<const std::string&>(), py::arg("path"))
      .def_property_readonly("path", [](const Library& l) { return l.model.path(); })
      .def_property_readonly("state_count", [](const Library& l) { return l.model.state_count(); })
      .def("catalogue", &catalogue_of)
      .def("props_of",
           [](const Library& l, const Recipe& r) {
             const Props p = l.model.props_of(r.params);
             return std::vector<double>(p.begin(), p.end());
           })
      .def(
          "initialise",
          [](const Library& l, const Array& props, const Array& sig0, const Array& pw0,
             std::size_t threads) {
            PointCalls c{l, 1, false, props, sig0, Array(), Array(), Array(), pw0, Array()};
            c.n_state = static_cast<std::size_t>(l.model.state_count());
            return call_points(c, threads, false);
          },
          py::arg("props"), py::arg("sig0"), py::arg("pw0"), py::arg("threads"))
      .def(
          "stiffness",
          [](const Library& l, const Array& props, const Array& sig0, const Array& statev,
             const Array& pw0, bool undrained, std::size_t threads) {
            PointCalls c{l, 3, undrained, props, sig0, statev, Array(), Array(), pw0, Array()};
            c.n_state = static_cast<std::size_t>(l.model.state_count());
            return call_points(c, threads, true);
          },
          py::arg("props"), py::arg("sig0"), py::arg("statev"), py::arg("pw0"),
          py::arg("undrained"), py::arg("threads"))
      .def(
          "integrate",
          [](const Library& l, const Array& props, const Array& sig0, const Array& statev,
             const Array& dstrain, const Array& dmat, const Array& pw0, const Array& kw,
             bool undrained, std::size_t threads) {
            PointCalls c{l, 2, undrained, props, sig0, statev, dstrain, dmat, pw0, kw};
            c.n_state = static_cast<std::size_t>(l.model.state_count());
            return call_points(c, threads, true);
          },
          py::arg("props"), py::arg("sig0"), py::arg("statev"), py::arg("dstrain"), py::arg("dmat"),
          py::arg("pw0"), py::arg("kw"), py::arg("undrained"), py::arg("threads"));

  py::class_<Recipe>(m, "Recipe")
      .def_property_readonly("facts", &recipe_facts)
      .def("with_parameters", &with_parameters, py::arg("values"))
      .def(
          "with_fit_start",
          [](const Recipe& recipe, const std::vector<double>& start, std::size_t max_evaluations) {
            // One start of the [fit] table's search, with its own budget.
            if (!recipe.fit) throw RecipeError(recipe.file + ": the recipe has no [fit] table");
            if (start.size() != recipe.fit->parameters.size())
              throw py::value_error("one start value per free parameter");
            Recipe r = recipe;
            for (std::size_t j = 0; j < start.size(); ++j) r.fit->parameters[j].start = start[j];
            r.fit->budget.starts = 1;
            r.fit->budget.max_evaluations = max_evaluations;
            return r;
          },
          py::arg("start"), py::arg("max_evaluations"));
  m.def("read_recipe", &read_recipe, py::arg("path"));
  m.def("parse_recipe", &parse_recipe, py::arg("text"), py::arg("file"));

  m.def(
      "run_recipe",
      [](const Library& l, const Recipe& r, const std::string& output_dir, bool plots,
         bool keep_trace, std::optional<double> step_size, std::vector<std::string> only,
         bool report, bool strain_percent, bool q_from_zero, bool accuracy_check) {
        RunOptions o = run_options(output_dir, plots, keep_trace, step_size, std::move(only),
                                   report, strain_percent, q_from_zero);
        o.accuracy_check = accuracy_check;
        const auto [code, text] =
            printed([&](std::ostream& out) { return run_recipe(l.model, r, o, out); });
        return py::make_tuple(code, text);
      },
      py::arg("library"), py::arg("recipe"), py::arg("output_dir"), py::arg("plots"),
      py::arg("keep_trace"), py::arg("step_size"), py::arg("only"), py::arg("report"),
      py::arg("strain_percent"), py::arg("q_from_zero"), py::arg("accuracy_check"));

  m.def(
      "sweep_recipe",
      [](const Library& l, const Recipe& r, const std::string& param,
         const std::vector<double>& values, const std::string& output_dir, bool plots,
         std::vector<std::string> only) {
        const RunOptions o =
            run_options(output_dir, plots, false, std::nullopt, std::move(only), false, true, true);
        const std::vector<Variant> variants = sweep_variants(r, param, values);
        const auto [code, text] =
            printed([&](std::ostream& out) { return compare_variants(l.model, variants, o, out); });
        py::list folders;
        for (const auto& v : variants) folders.append(py::make_tuple(v.label, v.folder));
        return py::make_tuple(code, text, folders);
      },
      py::arg("library"), py::arg("recipe"), py::arg("param"), py::arg("values"),
      py::arg("output_dir"), py::arg("plots"), py::arg("only"));

  m.def(
      "fit_recipe",
      [](const Library& l, const Recipe& r, const std::string& output_dir, bool plots,
         std::optional<std::size_t> threads) {
        FitOptions o;
        o.output_dir = output_dir;
        o.plots = plots;
        o.threads = threads;
        // Ctrl-C stays Python's (KeyboardInterrupt once the fit returns).
        o.interruptible = false;
        const auto [code, text] =
            printed([&](std::ostream& out) { return fit_recipe(l.model, r, o, out); });
        return py::make_tuple(code, text);
      },
      py::arg("library"), py::arg("recipe"), py::arg("output_dir"), py::arg("plots"),
      py::arg("threads"));

  m.def(
      "fit_problem",
      [](const Library& l, const Recipe& r) {
        return problem_facts(fit_problem(r, l.model.catalogue()));
      },
      py::arg("library"), py::arg("recipe"));

  m.def(
      "export_texts",
      [](const Library& l, const Recipe& r, const std::vector<std::pair<std::string, double>>& kv,
         const std::string& output_dir) {
        // What the fit command writes for a fitted point: the recipe with
        // these values (fitted.toml) and the 21 values in the host's order.
        const Recipe set = with_parameters(r, kv);
        return py::make_tuple(fitted_recipe_text(r.file, kv, output_dir),
                              host_values_text(l.model.catalogue(), l.model.props_of(set.params)));
      },
      py::arg("library"), py::arg("recipe"), py::arg("values"), py::arg("output_dir"));

  m.def(
      "scaled_to_values",
      [](const Library& l, const Recipe& r, const std::vector<std::vector<double>>& u) {
        const fit::FitProblem p = fit_problem(r, l.model.catalogue());
        std::vector<std::vector<double>> out;
        for (const auto& row : u) out.push_back(fit::to_values(p.parameters, row));
        return out;
      },
      py::arg("library"), py::arg("recipe"), py::arg("u"));

  m.def(
      "latin_hypercube",
      [](std::size_t count, std::size_t dimensions, std::uint64_t seed) {
        return fit::latin_hypercube(count, dimensions, seed);
      },
      py::arg("count"), py::arg("dimensions"), py::arg("seed"));
}
