#!/usr/bin/python3
"""The laboratory's fit against SciPy's least_squares, on synthetic problems.

Each problem (bench/fit_problems.py) is made with the laboratory at known
values: an oedometer load-unload-reload, an undrained triaxial compression
(q and du) and a drained compression after isotropic consolidation (q and
eps_v), 2 to 6 free parameters, a start 30 % or 60 % off, noise of 0, 1 or
2 % of each curve's range. On each, in one run:

- SciPy's scipy.optimize.least_squares (bounded 'trf', finite differences,
  diff_step 1e-3) on the laboratory's own objective (the same scaled
  parameters, residuals and failure penalty), with `tervalin-lab run` as a
  black box, from the same start;
- `tervalin-lab fit` of each laboratory given (--lab, and --before for an
  older build), with one start (the user's, which the fit searches first)
  and the default budget.

It prints per problem and solver: evaluations (simulations of the whole
programme; for the laboratory those of its search, the noise probe
included, the statistics after it not), wall time, the final misfit, and the
largest relative error of the parameters (of those the laboratory's
statistics say the curves determine, and of all). A long run: it is not a
test; run it by hand, with the Debian interpreter:

    /usr/bin/python3 bench/fit_against_scipy.py --lab build/release/bin/tervalin-lab \\
        [--before OTHER/tervalin-lab] [--problems 4:0.3:0,6:0.6:0.02] [--work DIR]
"""
import argparse
import csv
import math
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy.optimize import least_squares

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fit_problems as fp  # noqa: E402

# The default suite: (free parameters, start off, noise).
SUITE = [(2, 0.3, 0.0), (3, 0.3, 0.0), (4, 0.3, 0.0), (4, 0.6, 0.0), (5, 0.3, 0.0),
         (6, 0.3, 0.0), (4, 0.3, 0.01), (4, 0.3, 0.02), (6, 0.6, 0.02)]


def run_scipy(lab, problem, folder):
    residuals = fp.Residuals(lab, problem, folder)
    u0 = fp.scaled(problem, problem["start"])
    t0 = time.time()
    r = least_squares(residuals, u0, bounds=(0.0, 1.0), method="trf", diff_step=1e-3)
    seconds = time.time() - t0
    values = residuals.values(r.x)
    return {"evaluations": residuals.evaluations, "seconds": seconds,
            "misfit": float(r.fun @ r.fun), "values": values, "history": residuals.history}


def run_lab(lab, problem, folder, label):
    text = open(problem["recipe"]).read()
    text = text.replace("\n[fit.parameters]\n",
                        "\n[fit.budget]\nstarts = 1\nthreads = 4\n\n[fit.parameters]\n", 1)
    recipe = os.path.join(os.path.dirname(problem["recipe"]), f"fit-{label}.toml")
    with open(recipe, "w") as f:
        f.write(text)
    out = os.path.join(folder, label)
    t0 = time.time()
    proc = subprocess.run([lab, "fit", recipe, "-o", out, "--no-plots", "--no-progress"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seconds = time.time() - t0
    report = proc.stdout
    n = len(problem["free"])
    total = int(re.search(r"after (\d+) evaluations", report).group(1))
    # The search's evaluations: the starts table's (with the noise probe
    # before it) where there is one, else all less the statistics'.
    m = re.search(r"^  1(?: \(best\))?\s+\S+\s+\S+\s+(\d+)\s", report, re.M)
    if m and "starts (the first" in report:
        evaluations = int(m.group(1)) + 3 * n
    else:
        evaluations = total - 2 * n
    values, determined = {}, {}
    with open(os.path.join(out, "parameters.csv")) as f:
        for row in csv.DictReader(f):
            values[row["name"]] = float(row["fitted"])
            determined[row["name"]] = row["determined"] == "true"
    misfit = float(re.search(r"misfit: \S+ at the start, (\S+) fitted", report).group(1))
    stop = re.search(r"stopped: ([^(\n]*)", report).group(1).split(" after ")[0].strip()
    history = []
    path = os.path.join(out, "evaluations.csv")
    if os.path.exists(path):
        with open(path) as f:
            history = [float(row["misfit"]) for row in csv.DictReader(f)]
    return {"evaluations": evaluations, "seconds": seconds, "misfit": misfit, "values": values,
            "determined": determined, "status": proc.returncode, "stop": stop,
            "history": history}


def reached(history, misfit):
    """The evaluations until the misfit first reached `misfit` (None: never)."""
    for k, m in enumerate(history):
        if m <= misfit:
            return k + 1
    return None


def errors(values, truth, keep=None):
    e = [abs(values[p] / truth[p] - 1) for p in truth if keep is None or keep.get(p, False)]
    return max(e) if e else float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--lab", required=True, help="the tervalin-lab to benchmark")
    ap.add_argument("--before", help="an older tervalin-lab, fitted beside it")
    ap.add_argument("--problems", help="n:off:noise,... (default: the suite)")
    ap.add_argument("--work", help="folder for the problems (default: a temporary one)")
    args = ap.parse_args()
    suite = SUITE
    if args.problems:
        suite = [tuple(float(x) if i else int(x) for i, x in enumerate(p.split(":")))
                 for p in args.problems.split(",")]
    work = args.work or tempfile.mkdtemp(prefix="tervalin-fit-scipy-")
    print(f"work folder: {work}")
    rows = []
    for k, (n, off, noise) in enumerate(suite):
        folder = os.path.join(work, f"p{k + 1}-{n}-{off}-{noise}")
        problem = fp.make_problem(args.lab, folder, n, off, noise, seed=100 + k)
        name = f"{n} free, {int(off * 100)} % off, noise {noise * 100:g} %"
        result = {"scipy": run_scipy(args.lab, problem, os.path.join(folder, "scipy"))}
        result["lab"] = run_lab(args.lab, problem, folder, "lab")
        if args.before:
            result["before"] = run_lab(args.before, problem, folder, "before")
        truth = problem["truth"]
        determined = result["lab"]["determined"]
        target = result["scipy"]["misfit"]
        for solver, r in result.items():
            at = reached(r["history"], target) if solver != "scipy" else r["evaluations"]
            rows.append((name, solver, r["evaluations"], "-" if at is None else str(at),
                         r["seconds"], r["misfit"], errors(r["values"], truth, determined),
                         errors(r["values"], truth), r.get("stop", "")))
            print("  %-34s %-7s %5d evaluations (SciPy's misfit after %s) %7.1f s misfit %.3e  "
                  "error %.2e (determined) %.2e (all) %s" % rows[-1], flush=True)
    print("\n| problem | solver | evaluations | to SciPy's misfit | wall s | misfit | "
          "largest error, determined | largest error, all | end |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    for r in rows:
        print("| %s | %s | %d | %s | %.1f | %.3g | %.2g | %.2g | %s |" % r)


if __name__ == "__main__":
    main()
