"""Evaluation-heavy work spread over a Dask cluster, or over local processes.

Every function here takes ``client``, a ``distributed.Client``: with one,
the simulations go to the cluster's workers; without one they run on this
machine's cores in processes of their own. Either way the numbers are the
same, bit for bit: a simulation is a pure function of the recipe and the
parameter values.

What is sent to a worker is small and plain: the recipe's text and path,
the parameter values set on it, the library's path and the trial values
(``Recipe.__reduce__``). The worker reads the recipe again, loads the model
library once and keeps it, with the fit problem's batch processes, for the
tasks that follow (``_evaluator``, an ``Evaluator`` program per recipe); no
handle or open file crosses. The
recipe's measured files and the library must be readable at the same paths
on every worker's machine (a shared file system, or the same checkout).
A task whose worker is lost is run again by the scheduler on another one,
so nothing is lost; results are gathered by task, so nothing is counted
twice. docs/distributed.md says how to start a cluster on N machines.
"""
import os
import struct
import subprocess
import tempfile
import threading
from concurrent.futures import ProcessPoolExecutor

import numpy as np

from . import _lab
from . import lab as _labmod

# Per process: the evaluators of the recipes this process has evaluated,
# kept so that the library is loaded and the batch processes started once.
_evaluators = {}
_evaluators_lock = threading.Lock()


def local_cluster(n_workers=None, **kw):
    """A LocalCluster of ``n_workers`` worker processes (default: every
    core), one thread each, every one of its servers on 127.0.0.1 only.

    (Dask's LocalCluster with host="127.0.0.1" alone still opens its HTTP
    servers, the dashboards, on every interface, even with
    dashboard_address=None; here they listen on the loopback address too.)
    Use as ``with local_cluster(4) as cluster, Client(cluster) as client:``.
    """
    from distributed import LocalCluster

    options = dict(n_workers=n_workers or os.cpu_count() or 1, threads_per_worker=1,
                   processes=True, host="127.0.0.1", dashboard_address="127.0.0.1:0",
                   worker_dashboard_address="127.0.0.1:0")
    options.update(kw)
    return LocalCluster(**options)


def _payload(rec, library):
    rec = _labmod.recipe(rec)
    return (rec.text, rec.file, rec.overrides, _labmod.find_library(library, rec))


class Evaluator:
    """The fit problem of one recipe, evaluated in a program of its own,
    tervalin-lab-evaluator (beside the laboratory), which runs each curve's
    test in a batch process as the fit command does; its batch processes
    are forked from that small program, never from this process (see
    python/src/evaluator_main.cpp). ``threads`` batch processes at once.

    ``problem``: the free parameters and the measured curves (as the fit
    reads them); ``evaluate(points)``: (misfit (k), residuals (k, m),
    failures per point per curve); ``curves(values)``: per curve (x, y,
    failure). Safe to call from several threads: requests are taken in
    turn."""

    def __init__(self, payload, threads):
        text, file, overrides, library = payload
        rec = _labmod.Recipe(text, file, overrides)
        self.problem = _lab.fit_problem(_labmod._library(library), rec._recipe)
        self.threads = threads
        self._lock = threading.Lock()
        program = os.path.join(_lab.BIN_DIR, "tervalin-lab-evaluator")
        work = tempfile.mkdtemp(prefix="tervalin-evaluations-")
        self._proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      cwd=work)
        msg = [_text(library), _text(text), _text(rec.file), _u64(threads), _text(work),
               _u64(len(overrides))]
        for key, value in overrides:
            msg += [_text(key), struct.pack("=d", value)]
        self._send(b"".join(msg))
        if self._u64() != 0:
            message = self._text()
            self.close()
            if message.startswith("RecipeError\n"):
                raise _labmod.RecipeError(message.split("\n", 1)[1])
            raise RuntimeError(message)
        self.residual_count = self._u64()

    def _send(self, data):
        self._proc.stdin.write(data)
        self._proc.stdin.flush()

    def _read(self, n):
        data = self._proc.stdout.read(n)
        if len(data) != n:
            raise RuntimeError("tervalin-lab-evaluator ended (exit status "
                               f"{self._proc.poll()})")
        return data

    def _u64(self):
        return struct.unpack("=Q", self._read(8))[0]

    def _doubles(self, n):
        return np.frombuffer(self._read(8 * n), dtype=np.float64).copy()

    def _text(self):
        return self._read(self._u64()).decode("utf-8", "replace")

    def evaluate(self, points):
        points = np.ascontiguousarray(np.atleast_2d(points), dtype=np.float64)
        k, n = points.shape
        if n != len(self.problem["parameters"]):
            raise ValueError(f"points of {n} values; the [fit] table frees "
                             f"{len(self.problem['parameters'])} parameters")
        nc = len(self.problem["curves"])
        with self._lock:
            self._send(b"e" + _u64(k) + _u64(n) + points.tobytes())
            misfit = self._doubles(k)
            residuals = self._doubles(k * self.residual_count).reshape(k, self.residual_count)
            failures = [[self._text() for _ in range(nc)] for _ in range(k)]
        return misfit, residuals, failures

    def curves(self, values):
        values = np.ascontiguousarray(values, dtype=np.float64)
        out = []
        with self._lock:
            self._send(b"c" + _u64(len(values)) + values.tobytes())
            for _ in self.problem["curves"]:
                x = self._doubles(self._u64())
                y = self._doubles(self._u64())
                out.append((x, y, self._text()))
        return out

    def close(self):
        """Ends the program (it ends by itself when this process does)."""
        if self._proc.poll() is None:
            self._proc.stdin.close()
            self._proc.wait()


def _u64(v):
    return struct.pack("=Q", v)


def _text(s):
    b = s.encode("utf-8")
    return _u64(len(b)) + b


def _evaluator(payload, threads=1):
    key = (payload, threads)
    with _evaluators_lock:
        ev = _evaluators.get(key)
        if ev is None:
            ev = _evaluators[key] = Evaluator(payload, threads)
        return ev


def evaluator(source, library=None, threads=None):
    """The evaluator of a recipe's [fit] problem in this process: its
    ``problem`` (free parameters, measured curves), ``evaluate(points)``
    and ``curves(values)``, on ``threads`` batch processes at once."""
    return _evaluator(_payload(source, library), threads or os.cpu_count() or 1)


def _evaluate_task(payload, point):
    misfit, residuals, failures = _evaluator(payload).evaluate(np.asarray(point)[None, :])
    return float(misfit[0]), residuals[0], failures[0]


def _curves_task(payload, point):
    return _evaluator(payload).curves(point)


def _map(client, fn, args, progress=None):
    """fn(*a) for each a of args on the cluster, the results in order.

    Each task goes to the worker with the fewest tasks in flight, at most
    two per worker thread, the next sent as one completes, so that no
    worker idles while others queue. (Left to itself, the scheduler placed
    these tasks, whose length it cannot know beforehand, in runs on a few
    workers: 8 workers gave under 2 times one.) The placement is a wish,
    not a restriction (allow_other_workers): when a worker is lost, the
    scheduler runs its tasks again on the others.
    """
    from distributed import as_completed

    args = list(args)
    out = [None] * len(args)
    index, placed, load = {}, {}, {}
    pending = as_completed(with_results=True)
    sent = 0

    threads = {}

    def refresh():
        # The scheduler's own list (the client's cached one may predate
        # workers that joined since, or keep one that is gone).
        threads.clear()
        threads.update(client.nthreads())
        for w in threads:
            load.setdefault(w, 0)
        for w in list(load):
            if w not in threads:
                del load[w]

    def send():
        nonlocal sent
        w = min(load, key=lambda k: (load[k] / max(1, threads[k]), k))
        f = client.submit(fn, *args[sent], pure=False, workers=[w], allow_other_workers=True)
        index[f.key], placed[f.key] = sent, w
        load[w] += 1
        pending.add(f)
        sent += 1

    def fill():
        refresh()
        while sent < len(args) and load and sum(load.values()) < 2 * sum(threads.values()):
            send()
        if sent < len(args) and not pending.count():
            raise RuntimeError("the cluster has no workers")

    fill()
    done = 0
    for fut, res in pending:
        out[index.pop(fut.key)] = res
        w = placed.pop(fut.key)
        if w in load:
            load[w] -= 1
        done += 1
        if progress:
            progress(done, len(args))
        fill()
    return out


def evaluate(source, points, client=None, library=None, threads=None, progress=None):
    """The fit's objective at each point (rows of ``points``, the free
    parameters in the order of the [fit] table, in their own units).

    Returns a dict of ``misfit`` (k), ``residuals`` (k, m: the fit's
    weighted residuals, curve by curve, point by point) and ``failures``
    (per point, per curve: why the curve failed, or ""). With ``client``
    each point is a task on the cluster; without, the points share
    ``threads`` local batch processes (default: every core).
    """
    payload = _payload(source, library)
    points = np.atleast_2d(np.asarray(points, dtype=float))
    if client is None:
        misfit, residuals, failures = _evaluator(payload, threads or os.cpu_count() or 1).evaluate(
            points)
        return {"misfit": misfit, "residuals": residuals, "failures": failures}
    got = _map(client, _evaluate_task, [(payload, p) for p in points], progress)
    return {"misfit": np.array([g[0] for g in got]),
            "residuals": np.array([g[1] for g in got]),
            "failures": [g[2] for g in got]}


def curves(source, points, client=None, library=None, threads=None):
    """The simulated curves of the [fit] table at each point: per point a
    list, per curve (x, y, failure)."""
    payload = _payload(source, library)
    points = np.atleast_2d(np.asarray(points, dtype=float))
    if client is None:
        ev = _evaluator(payload, threads or os.cpu_count() or 1)
        return [ev.curves(p) for p in points]
    return _map(client, _curves_task, [(payload, p) for p in points])


def _run_task(rec, output_dir, library, plots, tests, accuracy_check):
    return _labmod.run(rec, output_dir, library=library, plots=plots, tests=tests,
                       accuracy_check=accuracy_check)


def study(recipes, output_dirs, client=None, library=None, plots=True, tests=None,
          processes=None, accuracy_check=True):
    """A parameter study: run each recipe (a path, text, dict or Recipe) into
    its output folder, as ``tervalin.lab.run``; returns the RunResults in the
    order of the recipes. With ``client`` each run is a task on the cluster
    (its files are written on the worker's machine; the tables come back);
    without, the runs share ``processes`` local processes (default: every
    core). ``accuracy_check=False`` leaves out each run's accuracy check, as
    ``tervalin.lab.run`` does with it."""
    recs = [_labmod.recipe(r) for r in recipes]
    dirs = [os.path.abspath(os.fspath(d)) for d in output_dirs]
    if len(dirs) != len(recs):
        raise ValueError("one output folder per recipe")
    args = [(r, d, library, plots, tests, accuracy_check) for r, d in zip(recs, dirs)]
    if client is not None:
        return _map(client, _run_task, args)
    import multiprocessing

    # Fresh interpreters (spawn), not forks of this one: it may run threads.
    ctx = multiprocessing.get_context("spawn")
    n = min(len(args), processes or os.cpu_count() or 1)
    if n <= 1:
        return [_run_task(*a) for a in args]
    with ProcessPoolExecutor(max_workers=n, mp_context=ctx) as pool:
        return list(pool.map(_run_task, *zip(*args)))


def _fit_task(rec, output_dir, library, threads):
    return _labmod.fit(rec, output_dir, library=library, plots=False, threads=threads)


def fit_starts(source, output_dir=None, client=None, library=None, threads=1, processes=None):
    """The starts of the [fit] table's search, each polished on its own and
    spread over the cluster's workers (or local processes).

    The starts are the fit command's: the parameters' own start, then a
    Latin hypercube within the bounds from [fit.budget] seed. Each is a fit
    of its own (``tervalin.lab.fit`` of the recipe with that one start and
    max_evaluations / starts evaluations, ``threads`` threads) into
    <output_dir>/start-<k>; unlike the command, whose starts run one after
    the other and pass on what they leave of the budget, the starts here
    run at once, each with an equal share. Returns (best, table): the
    FitResult of the start that ended with the least misfit, and a
    DataFrame of where each start began and ended.
    """
    import pandas as pd

    rec = _labmod.recipe(source)
    if rec.facts["fit"] is None:
        _lab.fit_problem(_labmod._library(_labmod.find_library(library, rec)), rec._recipe)
    lib = _labmod._library(_labmod.find_library(library, rec))
    params = rec.facts["fit"]["parameters"]
    budget = rec.facts["fit"]["budget"]
    n, k = len(params), budget["starts"]
    first = [p["start"] for p in params]
    spread = _lab.latin_hypercube(k - 1, n, budget["seed"]) if k > 1 else []
    starts = [first] + (_lab.scaled_to_values(lib, rec._recipe, spread) if spread else [])
    share = max(1, budget["max_evaluations"] // k)
    out = _labmod._output(rec, output_dir, "fit-starts")
    recs = [rec.with_fit_start(s, share) for s in starts]
    dirs = [os.path.join(out, f"start-{i + 1}") for i in range(k)]
    args = [(r, d, library, threads) for r, d in zip(recs, dirs)]
    if client is not None:
        results = _map(client, _fit_task, args)
    else:
        import multiprocessing

        ctx = multiprocessing.get_context("spawn")
        with ProcessPoolExecutor(max_workers=min(k, processes or os.cpu_count() or 1),
                                 mp_context=ctx) as pool:
            results = list(pool.map(_fit_task, *zip(*args)))
    rows = []
    for i, (s, res) in enumerate(zip(starts, results)):
        row = {"start": i + 1, "misfit": float(res.curves["misfit_fitted"].sum()),
               "folder": dirs[i]}
        row.update({f"{p['name']} start": v for p, v in zip(params, s)})
        row.update({f"{p['name']} fitted": res.values[p["name"]] for p in params})
        rows.append(row)
    table = pd.DataFrame(rows)
    best = results[int(table["misfit"].idxmin())]
    return best, table


class DaskPool:
    """A pool for emcee (``EnsembleSampler(..., pool=DaskPool(client))``):
    ``map`` sends each call to the cluster and returns the results in
    order."""

    def __init__(self, client):
        self.client = client

    def map(self, fn, iterable):
        return _map(self.client, fn, [(a,) for a in iterable])
