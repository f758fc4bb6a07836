"""The Python path's cost over the command's, for the same evaluations.

The command evaluates a batch of points when it fits: its starting points
(the recipe's start and a Latin hypercube), then, at the best of them, the
2n finite-difference points of its statistics. With [fit.budget] starts = K
and max_evaluations = K the fit does exactly that and no search, so
`tervalin-lab fit` times K + 2n evaluations (its report's seconds, which
leave out the start-up). The Python path evaluates the same points
through tervalin.distributed.evaluator, in the same two batches on the
same number of threads, as the calibration's sampler does. The two are
run alternately, REPEATS times each, in one run of this script; the ratio
of the medians is printed.

    /usr/bin/python3 bench/python/overhead.py [K] [THREADS]
"""
import math
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import tervalin
import tervalin.distributed as dist

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "fit-soft-clay.toml"
REPEATS = 5
STEP = 1e-3  # the fit's finite-difference step, in scaled values


def recipe_text(k, threads):
    text = EXAMPLE.read_text().replace('"fit-soft-clay/', f'"{EXAMPLE.parent}/fit-soft-clay/')
    head, _, _ = text.partition("[fit.budget]")
    return head + (f"[fit.budget]\nmax_evaluations = {k}\nstarts = {k}\nthreads = {threads}\n")


def scaled_to_value(p, u):
    if p["log_scale"]:
        lo, hi = math.log(p["lower"]), math.log(p["upper"])
        return min(max(math.exp(lo + u * (hi - lo)), p["lower"]), p["upper"])
    return min(max(p["lower"] + u * (p["upper"] - p["lower"]), p["lower"]), p["upper"])


def value_to_scaled(p, v):
    if p["log_scale"]:
        return (math.log(v) - math.log(p["lower"])) / (math.log(p["upper"]) - math.log(p["lower"]))
    return (v - p["lower"]) / (p["upper"] - p["lower"])


def main():
    k = int(sys.argv[1]) if len(sys.argv) > 1 else 64
    threads = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    work = pathlib.Path(tempfile.mkdtemp(prefix="tervalin-overhead-"))
    path = work / "overhead.toml"
    path.write_text(recipe_text(k, threads))
    rec = tervalin.recipe(path)
    ev = dist.evaluator(rec, threads=threads)
    params = ev.problem["parameters"]
    n = len(params)
    starts = [[value_to_scaled(p, p["start"]) for p in params]]
    starts += tervalin._lab.latin_hypercube(k - 1, n, rec.facts["fit"]["budget"]["seed"])
    start_points = np.array([[scaled_to_value(p, u[j]) for j, p in enumerate(params)]
                             for u in starts])
    lab = pathlib.Path(tervalin._lab.BIN_DIR) / "tervalin-lab"
    cmd_times, py_times = [], []
    for r in range(REPEATS):
        out = work / f"command-{r}"
        p = subprocess.run([str(lab), "fit", str(path), "-o", str(out), "--no-plots",
                            "--no-progress"], capture_output=True, text=True)
        m = re.search(r"after (\d+) evaluations .*?([\d.]+) s\)", p.stdout)
        evaluations, seconds = int(m.group(1)), float(m.group(2))
        if evaluations != k + 2 * n:
            sys.exit(f"the command made {evaluations} evaluations, not {k + 2 * n}: "
                     "its fit no longer evaluates as this benchmark assumes")
        cmd_times.append(seconds)
        t0 = time.perf_counter()
        got = ev.evaluate(start_points)
        best = start_points[int(np.argmin(got[0]))]
        u = [value_to_scaled(p, best[j]) for j, p in enumerate(params)]
        fd = []
        for j in range(n):
            for s in (+STEP, -STEP):
                v = list(u)
                v[j] = min(max(u[j] + s, 0.0), 1.0)
                fd.append([scaled_to_value(p, v[i]) for i, p in enumerate(params)])
        ev.evaluate(np.array(fd))
        py_times.append(time.perf_counter() - t0)
    c, py = statistics.median(cmd_times), statistics.median(py_times)
    print(f"{k + 2 * n} evaluations of the fitting example on {threads} threads, "
          f"{REPEATS} runs each, alternating")
    print(f"  command (tervalin-lab fit, its report's seconds): median {c:.3f} s "
          f"({', '.join(f'{t:.3f}' for t in cmd_times)})")
    print(f"  Python (tervalin.distributed.evaluator):          median {py:.3f} s "
          f"({', '.join(f'{t:.3f}' for t in py_times)})")
    print(f"  Python over command: {py / c:.3f}")


if __name__ == "__main__":
    main()
