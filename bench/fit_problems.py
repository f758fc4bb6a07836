"""Synthetic fit problems made with the laboratory at known values.

Each problem is a programme of laboratory tests run by `tervalin-lab run` at
a known parameter set (the truth); its measured curves are the simulated
ones, every other step, with Gaussian noise of a given fraction of each
curve's range added (NumPy's generator from a fixed seed). A problem frees
2 to 6 parameters and starts the search a given fraction away from the
truth, alternately above and below it (clamped into the bounds).

Used by bench/fit_against_scipy.py; run with the Debian interpreter
(/usr/bin/python3, which has NumPy and SciPy).
"""
import csv
import math
import os
import subprocess

import numpy as np

# The truth: the fitting example's soft clay.
TRUTH = {
    "kappa": 0.02, "nu": 0.2, "lambda": 0.2, "M_c": 1.2, "M_e": 0.9, "N_c": 1.0,
    "n_y": 2, "r_y": 2, "n_p": 2, "m_p": 1.5, "mu": 10, "psi_r": 0.5, "a_r": 1,
    "b_r": 1, "alpha_0": 0.2, "h_l": 0.01, "e_0": 1.2, "StepSize": 4,
}

# Bounds and scale of every parameter a problem may free.
BOUNDS = {
    "kappa": (0.005, 0.08, True),
    "lambda": (0.05, 0.5, True),
    "M_c": (0.6, 1.8, False),
    "nu": (0.05, 0.45, False),
    "h_l": (0.001, 0.1, True),
    "alpha_0": (0.0, 0.6, False),
}

# The tests of every problem: an oedometer load-unload-reload, an
# undrained triaxial compression (q and du) and a drained compression after
# isotropic consolidation (q and eps_v), the programme of the fit that
# stopped in numerical roughness.
SOLVER = ""
TESTS = """
[initial]
sigma_v = 100
K0      = 0.6

[[test]]
name    = "oed"
kind    = "oedometer"
sigma_v = [400, 100, 400]
steps   = 20

[[test]]
name         = "ciu"
kind         = "triaxial"
direction    = "compression"
drainage     = "undrained"
undrained    = "host"
axial_strain = 0.08
steps        = 40

[[test]]
name          = "cid"
kind          = "triaxial"
direction     = "compression"
drainage      = "drained"
axial_strain  = 0.1
steps         = 40
consolidation = { p = 150, steps = 20 }
"""

# The curves: (name, test, stage or None, x column, y column).
CURVES = [
    ("oed-loading", "oed", 1, "sigma_yy", "e"),
    ("oed-unloading", "oed", 2, "sigma_yy", "e"),
    ("oed-reloading", "oed", 3, "sigma_yy", "e"),
    ("ciu-q", "ciu", None, "eps_yy", "q_signed"),
    ("ciu-du", "ciu", None, "eps_yy", "du"),
    ("cid-q", "cid", 2, "eps_yy", "q_signed"),
    ("cid-ev", "cid", 2, "eps_yy", "eps_v"),
]

# The free parameters of the problems with 2 to 6 of them.
FREE = {
    2: ["kappa", "lambda"],
    3: ["kappa", "lambda", "M_c"],
    4: ["kappa", "lambda", "M_c", "h_l"],
    5: ["kappa", "lambda", "M_c", "h_l", "nu"],
    6: ["kappa", "lambda", "M_c", "h_l", "nu", "alpha_0"],
}


def parameters_toml(values):
    return "[parameters]\n" + "".join(f"{k} = {v!r}\n" for k, v in values.items())


def read_table(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    head = [h.split(" [")[0].strip() for h in rows[0]]
    cols = {h: [] for h in head}
    for r in rows[1:]:
        for h, v in zip(head, r):
            try:
                cols[h].append(float(v))
            except ValueError:
                cols[h].append(float("nan"))
    return {h: np.array(v) for h, v in cols.items()}


def stage_rows(table, stage):
    """The rows of a stage and the row it starts from (as the fit takes them)."""
    if stage is None:
        return np.arange(len(table["stage"]))
    st = table["stage"]
    keep = [i for i in range(len(st))
            if st[i] == stage or (i + 1 < len(st) and st[i + 1] == stage and st[i] != stage)]
    return np.array(keep, dtype=int)


def run_lab(lab, recipe_text, folder, recipe_name="recipe.toml"):
    """Runs the recipe's tests; returns the tables by test name (None when a test failed)."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, recipe_name)
    with open(path, "w") as f:
        f.write(recipe_text)
    out = os.path.join(folder, "out")
    proc = subprocess.run([lab, "run", path, "-o", out, "--no-plots", "--no-progress"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    tables = {}
    for test in ("oed", "ciu", "cid"):
        p = os.path.join(out, test + ".csv")
        tables[test] = read_table(p) if os.path.exists(p) else None
    return tables, proc


def completed_tests(folder):
    """The tests of the last run in `folder` that completed (its summary)."""
    done = {}
    try:
        with open(os.path.join(folder, "out", "summary.txt")) as f:
            for line in f:
                words = line.split()
                if words and words[0] in ("oed", "ciu", "cid"):
                    done[words[0]] = line.rstrip().endswith("completed")
    except OSError:
        pass
    return done


def make_problem(lab, folder, n_free, start_off, noise, seed):
    """Writes the measured curves and the fit recipe of one problem into
    `folder`; returns a description (free parameters, bounds, start, truth)."""
    os.makedirs(folder, exist_ok=True)
    title = f'title = "synthetic {n_free} parameters"\n'
    tables, proc = run_lab(lab, title + parameters_toml(TRUTH) + TESTS,
                           os.path.join(folder, "truth"))
    rng = np.random.default_rng(seed)
    for name, test, stage, x, y in CURVES:
        t = tables[test]
        if t is None:
            raise RuntimeError(f"test {test} failed at the truth:\n{proc.stdout}\n{proc.stderr}")
        rows = stage_rows(t, stage)[::2]
        xs, ys = t[x][rows], t[y][rows]
        ys = ys + noise * (ys.max() - ys.min()) * rng.standard_normal(len(ys))
        with open(os.path.join(folder, name + ".csv"), "w") as f:
            f.write(f"{x},{y}\n")
            for a, b in zip(xs, ys):
                f.write(f"{a!r},{b!r}\n")
    free = FREE[n_free]
    start = {}
    for k, p in enumerate(free):
        lo, hi, _ = BOUNDS[p]
        sign = 1 if k % 2 == 0 else -1
        v = TRUTH[p] * (1 + sign * start_off) if TRUTH[p] != 0 else lo + start_off * (hi - lo)
        start[p] = min(max(v, lo), hi)
    fit = "\n[fit.parameters]\n"
    for p in free:
        lo, hi, log = BOUNDS[p]
        fit += (f"{p} = {{ lower = {lo!r}, upper = {hi!r}, start = {start[p]!r}"
                f"{', log_scale = true' if log else ''} }}\n")
    for name, test, stage, x, y in CURVES:
        fit += f'\n[fit.curves.{name}]\ntest = "{test}"\nfile = "{name}.csv"\nx = "{x}"\ny = "{y}"\n'
        if stage is not None:
            fit += f"stage = {stage}\n"
    recipe = title + parameters_toml(TRUTH) + TESTS + fit
    with open(os.path.join(folder, "fit.toml"), "w") as f:
        f.write(recipe)
    return {"free": free, "start": start, "truth": {p: TRUTH[p] for p in free},
            "recipe": os.path.join(folder, "fit.toml")}


def curve_scale(y):
    lo, hi = float(np.min(y)), float(np.max(y))
    if hi > lo:
        return hi - lo
    big = max(abs(lo), abs(hi))
    return big if big > 0 else 1.0


def interpolate(sx, sy, x):
    """The laboratory's interpolation: linear along a monotone simulated x,
    the nearer end's y beyond its range."""
    if sx[-1] < sx[0]:
        sx, sy = sx[::-1], sy[::-1]
    return np.interp(x, sx, sy)


class Residuals:
    """The laboratory's objective of a problem, with `tervalin-lab run` as a
    black box: the weighted, normalised residuals of every curve (docs/fit.md),
    10 per point for a curve whose test failed. Counts its evaluations."""

    FAILED = 10.0

    def __init__(self, lab, problem, folder):
        self.lab, self.problem, self.folder = lab, problem, folder
        self.measured = []
        d = os.path.dirname(problem["recipe"])
        for name, test, stage, x, y in CURVES:
            t = read_table(os.path.join(d, name + ".csv"))
            self.measured.append((t[x], t[y], curve_scale(t[y])))
        self.evaluations = 0
        self.history = []  # misfit of every evaluation

    def values(self, u):
        out = {}
        for p, v in zip(self.problem["free"], u):
            lo, hi, log = BOUNDS[p]
            v = min(max(v, 0.0), 1.0)
            out[p] = math.exp(math.log(lo) + v * (math.log(hi) - math.log(lo))) if log else lo + v * (hi - lo)
        return out

    def __call__(self, u):
        params = dict(TRUTH)
        params.update(self.values(u))
        self.evaluations += 1
        tables, _ = run_lab(self.lab, 'title = "trial"\n' + parameters_toml(params) + TESTS + SOLVER,
                            self.folder)
        completed = completed_tests(self.folder)
        res = []
        for (name, test, stage, x, y), (mx, my, scale) in zip(CURVES, self.measured):
            factor = math.sqrt(1.0 / len(mx))
            t = tables[test]
            ok = t is not None and completed.get(test, False)
            if ok:
                rows = stage_rows(t, stage)
                sx, sy = t[x][rows], t[y][rows]
                ok = len(sx) >= 2 and np.all(np.isfinite(sx)) and np.all(np.isfinite(sy))
                if ok:
                    dx = np.diff(sx)
                    ok = sx[-1] != sx[0] and (np.all(dx >= 0) or np.all(dx <= 0))
            if ok:
                res.append(factor * (interpolate(sx, sy, mx) - my) / scale)
            else:
                res.append(np.full(len(mx), factor * self.FAILED))
        r = np.concatenate(res)
        self.history.append(float(r @ r))
        return r


def scaled(problem, values):
    u = []
    for p in problem["free"]:
        lo, hi, log = BOUNDS[p]
        v = values[p]
        u.append((math.log(v) - math.log(lo)) / (math.log(hi) - math.log(lo)) if log else (v - lo) / (hi - lo))
    return np.array(u)
