"""Evaluations per second of the fitting example on a local Dask cluster of
1, 2, 4 and 8 worker processes (one thread each), in one run.

Each evaluation is one task: the four curves of the fitting example at a
trial point, simulated one after the other by the worker's batch process.
Before timing, every worker evaluates once (it loads the library and starts
its batch process then). The trial points are a fixed random cloud about
the example's values (numpy's default_rng(11), 2 % spread, about the width
of a posterior): farther out some points cost 30 times the others (the step
solver cuts its steps there), and a few such tasks would set the wall time
of a small run whatever the number of workers.

    /usr/bin/python3 bench/python/scaling.py [EVALUATIONS]
"""
import os
import pathlib
import sys
import time

import numpy as np
from distributed import Client

import tervalin.distributed as dist

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "fit-soft-clay.toml"


def main():
    m = int(sys.argv[1]) if len(sys.argv) > 1 else 160
    rng = np.random.default_rng(11)
    pts = np.array([1.2, 0.02, 0.2, 0.2]) * (1 + 0.02 * rng.standard_normal((m, 4)))
    rates = {}
    for n in (1, 2, 4, 8):
        with dist.local_cluster(n) as cluster, Client(cluster) as client:
            dist.evaluate(EXAMPLE, pts[:n], client=client)  # every worker once
            t0 = time.perf_counter()
            dist.evaluate(EXAMPLE, pts, client=client)
            rates[n] = m / (time.perf_counter() - t0)
        print(f"{n} workers: {rates[n]:.1f} evaluations/s, {rates[n] / rates[1]:.2f} x one "
              f"worker ({rates[n] / rates[1] / n:.2f} of {n} x)", flush=True)
    print(f"({m} evaluations per cluster; {os.cpu_count()} cores on this machine)")


if __name__ == "__main__":
    main()
