"""The element-test laboratory from Python: recipes, run, sweep, fit, figures.

Each function calls the laboratory's own C++ code (the code of the
``tervalin-lab`` commands), so a recipe gives the same files, the same
numbers and the same messages as the command; the tables come back as
pandas DataFrames read from the files the run wrote, which hold every
number to the last bit. The recipe schema, the test kinds, the columns and
the figures are in docs/lab.md, the ``[fit]`` table in docs/fit.md.
"""
import os
import tempfile
import tomllib

import numpy as np
import pandas as pd

from . import _lab
from ._lab import RecipeError

_cache = {}


def find_library(path=None, recipe=None):
    """The model library's file, found as the laboratory finds it: the given
    path; else the recipe's ``library`` key; else the library built beside
    the laboratory's program (``<build>/bin/libtervalin.so``)."""
    if path:
        return os.path.abspath(os.fspath(path))
    if recipe is not None and recipe.facts["library"]:
        return recipe.facts["library"]
    beside = os.path.join(_lab.BIN_DIR, "libtervalin.so")
    if not os.path.exists(beside):
        raise RuntimeError("cannot find the library beside the tool (" + beside +
                           "); give library=PATH")
    return beside


def _library(path):
    """The loaded library of a path, loaded once per process."""
    lib = _cache.get(path)
    if lib is None:
        lib = _cache[path] = _lab.Library(path)
    return lib


class Recipe:
    """A checked recipe: from a TOML file, a TOML string or a dict.

    ``text`` and ``file`` are what it was read from (``file`` anchors its
    relative paths and names it in messages); ``overrides`` are parameter
    values set after reading (``with_parameters``). A recipe is small and
    picklable: it is what is sent to a Dask worker, which reads it again.
    """

    def __init__(self, text, file, overrides=(), fit_start=None):
        self.text = text
        self.file = os.path.abspath(file)
        self.overrides = tuple((str(k), float(v)) for k, v in overrides)
        # One start of the [fit] table's search: (start values, budget).
        self.fit_start = fit_start
        recipe = _lab.parse_recipe(text, self.file)
        if self.overrides:
            recipe = recipe.with_parameters(list(self.overrides))
        if fit_start is not None:
            recipe = recipe.with_fit_start(list(fit_start[0]), int(fit_start[1]))
        self._recipe = recipe
        self.facts = recipe.facts

    def __reduce__(self):
        return (Recipe, (self.text, self.file, self.overrides, self.fit_start))

    @property
    def title(self):
        return self.facts["title"]

    @property
    def parameters(self):
        """The parameter set, by recipe key (stresses in kPa)."""
        return dict(self.facts["parameters"])

    @property
    def tests(self):
        return [t["name"] for t in self.facts["tests"]]

    @property
    def warnings(self):
        return list(self.facts["warnings"])

    @property
    def stem(self):
        return os.path.splitext(os.path.basename(self.file))[0]

    def with_parameters(self, values=None, **kw):
        """The recipe with some parameters set to other values, by recipe key
        (as ``sweep`` sets them; an unknown key raises RecipeError)."""
        merged = dict(self.overrides)
        merged.update(dict(values or {}), **kw)
        return Recipe(self.text, self.file, merged.items(), self.fit_start)

    def with_fit_start(self, start, max_evaluations):
        """The recipe whose [fit] search is one start, from ``start`` (values
        in the [fit] table's order) with ``max_evaluations``."""
        return Recipe(self.text, self.file, self.overrides,
                      (tuple(float(v) for v in start), int(max_evaluations)))

    def __repr__(self):
        return f"Recipe({self.file!r}, title={self.title!r}, tests={self.tests})"


def _toml_text(d):
    import toml

    return toml.dumps(d)


def recipe(source, file=None):
    """A Recipe from a path (a TOML file), a TOML string, a dict or a Recipe.

    For a string or a dict ``file`` names it in messages and anchors its
    relative paths (measured files); the default is ``<string>`` or
    ``<dict>`` in the working folder. Raises RecipeError with the
    laboratory's message ("file:line: key: ...").
    """
    if isinstance(source, Recipe):
        return source
    if isinstance(source, dict):
        return Recipe(_toml_text(source), file or os.path.join(os.getcwd(), "<dict>"))
    # A one-line string that names a file, or ends in .toml, is a path.
    if isinstance(source, os.PathLike) or (isinstance(source, str) and "\n" not in source and (
            source.endswith(".toml") or os.path.isfile(source))):
        path = os.path.abspath(os.fspath(source))
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except OSError as e:
            # The command's reader says the same of a file it cannot open.
            _lab.read_recipe(path)
            raise RecipeError(f"{path}: {e.strerror}") from e
        return Recipe(text, path)
    if isinstance(source, str):
        return Recipe(source, file or os.path.join(os.getcwd(), "<string>"))
    raise TypeError("a recipe is a path, a TOML string, a dict or a Recipe")


def _read_table(path):
    """A table the laboratory wrote: columns by name, their units in
    ``df.attrs["units"]``; every number as written (round trip)."""
    df = pd.read_csv(path, float_precision="round_trip", comment="#")
    names, units = [], {}
    for cell in df.columns:
        name, _, unit = cell.partition(" [")
        names.append(name)
        units[name] = unit[:-1] if unit.endswith("]") else ""
    df.columns = names
    df.attrs["units"] = units
    return df


class RunResult:
    """What a run wrote and returned.

    - ``tables``: per test a DataFrame of the step table (the laboratory's
      columns; ``tables[t].attrs["units"]`` their units);
    - ``cycles``: per cyclic test the table of its cycles;
    - ``status``: per test the status text ("completed", or where and why
      it stopped); ``failed``: per test whether it did not complete;
    - ``warnings``: the recipe's, then per test ("test: ...");
    - ``derived``: the derived quantities (derived.csv) as a DataFrame;
    - ``summary``: the text the command prints; ``exit_code``: the
      command's (0, 2 when a test did not complete, 3 when a figure or a
      measured file could not be used);
    - ``figures``: per test the PNG the laboratory drew (when it drew one);
      ``figure(test)`` a matplotlib figure of it.
    """

    def __init__(self, output_dir, exit_code, summary):
        self.output_dir = output_dir
        self.exit_code = exit_code
        self.summary = summary
        with open(os.path.join(output_dir, "manifest.toml"), "rb") as f:
            self.manifest = tomllib.load(f)
        self.tables, self.cycles, self.status, self.failed, self.figures = {}, {}, {}, {}, {}
        self.warnings = list(self.manifest.get("warnings", []))
        for t in self.manifest.get("test", []):
            name = t["name"]
            self.tables[name] = _read_table(os.path.join(output_dir, t["table"]))
            cyc = os.path.join(output_dir, name + "-cycles.csv")
            if os.path.exists(cyc):
                self.cycles[name] = _read_table(cyc)
            self.status[name] = t["status"]
            self.failed[name] = t["failed"]
            self.warnings += [f"{name}: {w}" for w in t.get("warnings", [])]
            if t.get("figure"):
                self.figures[name] = os.path.join(output_dir, t["figure"] + ".png")
        derived = os.path.join(output_dir, self.manifest.get("derived", "derived.csv"))
        self.derived = _read_table(derived) if os.path.exists(derived) else None

    def figure(self, test):
        """A matplotlib figure showing the laboratory's figure of a test (the
        PNG gnuplot drew, panels as the laboratory chose them)."""
        return _image_figure(self.figures[test], test)

    def __repr__(self):
        return f"RunResult({self.output_dir!r}, status={self.status})"


def _image_figure(png, title):
    import matplotlib.image
    import matplotlib.pyplot as plt

    img = matplotlib.image.imread(png)
    h, w = img.shape[:2]
    fig = plt.figure(figsize=(w / 100, h / 100), dpi=100)
    ax = fig.add_axes([0, 0, 1, 1])
    ax.imshow(img)
    ax.set_axis_off()
    ax.set_title(title)
    return fig


def _fresh_process(fn, *args, **kw):
    """fn(*args, **kw) here, or, once this process has called the library
    directly (tervalin.host), in a new interpreter (see tervalin.host)."""
    from . import host

    if not host.called:
        return fn(*args, **kw)
    import multiprocessing
    from concurrent.futures import ProcessPoolExecutor

    with ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn")) as pool:
        return pool.submit(fn, *args, **kw).result()


def _run_here(rec, library, out, plots, keep_trace, step_size, only, report, strain_percent,
              q_from_zero, accuracy_check):
    lib = _library(find_library(library, rec))
    code, text = _lab.run_recipe(lib, rec._recipe, out, plots, keep_trace, step_size, only,
                                 report, strain_percent, q_from_zero, accuracy_check)
    return RunResult(out, code, text)


def _sweep_here(rec, library, param, values, out, plots, tests):
    lib = _library(find_library(library, rec))
    code, text, folders = _lab.sweep_recipe(lib, rec._recipe, param, values, out, plots,
                                            list(tests or []))
    return {v: RunResult(os.path.join(out, folder), code, text)
            for v, (_label, folder) in zip(values, folders)}


def _fit_here(rec, library, out, plots, threads):
    lib = _library(find_library(library, rec))
    code, text = _lab.fit_recipe(lib, rec._recipe, out, plots, threads)
    return FitResult(out, code, text)


def _output(rec, output_dir, *sub):
    if output_dir is not None:
        return os.path.abspath(os.fspath(output_dir))
    if os.path.basename(rec.file).startswith("<"):
        return tempfile.mkdtemp(prefix="tervalin-")
    return os.path.abspath(os.path.join("out", rec.stem, *sub))


def run(source, output_dir=None, *, library=None, plots=True, keep_trace=False, step_size=None,
        tests=None, report=False, strain_fraction=False, q_autoscale=False,
        accuracy_check=True):
    """Run the tests of a recipe, as ``tervalin-lab run RECIPE`` does.

    Runs every test of the recipe in a process of its own; writes per test
    <name>.csv, for cyclic tests <name>-cycles.csv, the figure <name>.png and
    <name>.svg with its script <name>.gp, summary.txt, derived.csv and
    manifest.toml, to ``output_dir`` (default: out/<recipe name> as the
    command, or a new temporary folder for a recipe from a string or a
    dict). The library's logs go to <output_dir>/PlaxisUdsmOutput (its error
    log is kept only with ``keep_trace``, the command's --keep-trace).

    Options as the command's: ``plots=False`` (--no-plots) writes the tables
    only; ``step_size`` (--step-size) replaces the recipe's StepSize;
    ``tests`` (--test, a list) runs only the named tests; ``report``
    (--report) writes report.html; ``strain_fraction`` (--strain-fraction)
    draws strains as fractions rather than in %; ``q_autoscale``
    (--q-autoscale) fits the q and tau axes to the curves;
    ``accuracy_check=False`` (--no-accuracy-check) leaves out the accuracy
    check, which runs each completed test again with 4 times the sub-steps
    and marks a test whose estimated error is above the recipe's tolerance
    "completed, not converged".

    A test that did not run to its end is never reported as completed: its
    status says where and why it stopped (docs/lab.md, statuses and exit
    codes). Returns a RunResult; raises RecipeError for a recipe that fails
    its checks, with the file, line and key.
    """
    rec = recipe(source)
    only = list(tests or [])
    for name in only:
        if name not in rec.tests:
            raise RecipeError(f"the recipe has no test named '{name}'")
    out = _output(rec, output_dir)
    return _fresh_process(_run_here, rec, library, out, plots, keep_trace, step_size, only,
                          report, not strain_fraction, not q_autoscale, accuracy_check)


def sweep(source, param, values, output_dir=None, *, library=None, plots=True, tests=None,
          client=None):
    """Run a recipe for each value of one parameter, as ``tervalin-lab sweep
    RECIPE --param NAME --values a,b,c`` does, and return per value a
    RunResult.

    Without ``client`` the command's own code runs: each value into a folder
    of its own below ``output_dir`` (default: out/<recipe name>/sweep-<param>)
    and, per test, one figure overlaying the values. With a Dask
    ``client`` every value is a run of its own on the cluster's workers
    (``tervalin.distributed.study``), into <output_dir>/<param>=<value>; the
    tables are the same, bit for bit.
    """
    rec = recipe(source)
    values = [float(v) for v in values]
    out = _output(rec, output_dir, "sweep-" + param)
    if client is not None:
        from . import distributed

        variants = [rec.with_parameters({param: v}) for v in values]
        folders = [os.path.join(out, f"{param}={v:g}") for v in values]
        # The command's sweep makes no accuracy check; neither do its runs here.
        results = distributed.study(variants, folders, client=client, library=library,
                                    plots=plots, tests=tests, accuracy_check=False)
        return dict(zip(values, results))
    return _fresh_process(_sweep_here, rec, library, param, values, out, plots, tests)


class FitResult:
    """What a fit wrote: the tables of docs/fit.md as DataFrames.

    - ``parameters``: per free parameter its start, fitted value, bounds,
      standard error and confidence interval (parameters.csv);
      ``values``: the fitted values by name;
    - ``curves``: the misfit per curve before and after (curves.csv);
    - ``sensitivity``, ``correlation``: the tables of the same names;
    - ``report``: the text report (fit-report.txt); ``fitted_recipe``: the
      path of fitted.toml, ready for ``run``; ``host_parameters``: the path
      of host-parameters.txt (the 21 values in the host's order);
    - ``exit_code``: the command's (0, 2 when a curve failed at the fitted
      point, 3 when a figure could not be drawn).
    """

    def __init__(self, output_dir, exit_code, text):
        self.output_dir = output_dir
        self.exit_code = exit_code
        self.text = text

        def table(name):
            p = os.path.join(output_dir, name)
            return pd.read_csv(p, float_precision="round_trip") if os.path.exists(p) else None

        self.parameters = table("parameters.csv")
        self.curves = table("curves.csv")
        self.sensitivity = table("sensitivity.csv")
        self.correlation = table("correlation.csv")
        with open(os.path.join(output_dir, "fit-report.txt"), encoding="utf-8") as f:
            self.report = f.read()
        self.fitted_recipe = os.path.join(output_dir, "fitted.toml")
        self.host_parameters = os.path.join(output_dir, "host-parameters.txt")
        self.values = dict(zip(self.parameters["name"], self.parameters["fitted"]))

    def interval(self, name):
        """The confidence interval (lower, upper) of a fitted parameter."""
        row = self.parameters.set_index("name").loc[name]
        return float(row["interval_lower"]), float(row["interval_upper"])

    def figure(self, curve):
        """A matplotlib figure of the laboratory's figure of a fitted curve."""
        return _image_figure(os.path.join(self.output_dir, curve + ".png"), curve)

    def __repr__(self):
        return f"FitResult({self.output_dir!r}, values={self.values})"


def fit(source, output_dir=None, *, library=None, plots=True, threads=None):
    """Fit the parameters of the recipe's [fit] table to its measured curves,
    as ``tervalin-lab fit RECIPE`` does (docs/fit.md).

    Writes to ``output_dir`` (default: out/<recipe name>/fit) fit-report.txt,
    parameters.csv, curves.csv, sensitivity.csv, correlation.csv, per curve
    a figure <curve>.png and .svg (``plots=False``, the command's
    --no-plots, leaves them out), fitted.toml (the recipe with the fitted
    values, ready for run) and host-parameters.txt (the 21 values in the
    host's order). ``threads`` replaces [fit.budget] threads (--threads).
    Every setting is checked before any test runs: RecipeError with one
    "file:line: key: message" line per error. Returns a FitResult.
    """
    rec = recipe(source)
    if rec.facts["fit"] is None:
        # The command's own check and message.
        _lab.fit_problem(_library(find_library(library, rec)), rec._recipe)
    out = _output(rec, output_dir, "fit")
    return _fresh_process(_fit_here, rec, library, out, plots, threads)


def export(source, values, output_dir, *, library=None):
    """Write, for a parameter set (values by recipe key, e.g. a fit's or a
    posterior's), what the fit command writes for its fitted point:
    <output_dir>/fitted.toml (the recipe with these values, its title marked
    as fitted, without its [fit] table, ready for ``run``) and
    <output_dir>/host-parameters.txt (the 21 values in the host's order, to
    paste into the host's material dialog). Returns the two paths."""
    rec = recipe(source)
    out = os.path.abspath(os.fspath(output_dir))
    os.makedirs(out, exist_ok=True)
    lib = _library(find_library(library, rec))
    pairs = [(str(k), float(v)) for k, v in dict(values).items()]
    text, host_text = _lab.export_texts(lib, rec._recipe, pairs, out)
    paths = os.path.join(out, "fitted.toml"), os.path.join(out, "host-parameters.txt")
    for p, t in zip(paths, (text, host_text)):
        with open(p, "w", encoding="utf-8") as f:
            f.write(t)
    return paths


def plot_curves(evaluator_curves, problem, ax=None, bands=None):
    """A matplotlib figure of fitted curves: per curve a panel with the
    measured points and the simulated curve, and, given ``bands`` (per curve
    (x, lower, upper)), a shaded band."""
    import matplotlib.pyplot as plt

    n = len(problem["curves"])
    if ax is None:
        cols = min(n, 2)
        rows = (n + cols - 1) // cols
        fig, axes = plt.subplots(rows, cols, figsize=(6 * cols, 4 * rows), squeeze=False)
        axes = axes.ravel()
    else:
        axes, fig = np.atleast_1d(ax), np.atleast_1d(ax)[0].figure
    for k, c in enumerate(problem["curves"]):
        a = axes[k]
        if bands is not None:
            x, lo, hi = bands[k]
            a.fill_between(x, lo, hi, alpha=0.3, label="5-95 % posterior predictive")
        x, y, failure = evaluator_curves[k]
        if not failure:
            a.plot(x, y, "-", label="simulated")
        a.plot(c["x"], c["y"], "o", ms=3, label="measured")
        a.set_title(c["name"])
        a.legend()
    for a in axes[n:]:
        a.set_visible(False)
    fig.tight_layout()
    return fig
