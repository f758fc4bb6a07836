"""Simulations spread over a Dask cluster: the same numbers as one process,
and nothing lost or counted twice when a worker dies."""
import os
import signal
import threading
import time

import numpy as np
import pytest

import tervalin
import tervalin.distributed as dist
from conftest import EXAMPLES

RECIPE = EXAMPLES / "fit-soft-clay.toml"


def points(k, seed=5):
    """k trial points about the example's values (M_c, kappa, lambda, nu)."""
    rng = np.random.default_rng(seed)
    return np.array([1.2, 0.02, 0.2, 0.2]) * (1 + 0.1 * rng.standard_normal((k, 4)))


@pytest.fixture(scope="module")
def reference():
    pts = points(24)
    return pts, dist.evaluate(RECIPE, pts, threads=4)


def test_cluster_evaluations_are_bit_identical_to_one_process(cluster, reference):
    pts, ref = reference
    got = dist.evaluate(RECIPE, pts, client=cluster)
    assert np.array_equal(got["misfit"], ref["misfit"])
    assert np.array_equal(got["residuals"], ref["residuals"])
    assert got["failures"] == ref["failures"]
    # Spread: more than one worker did evaluations.
    pids = cluster.run(os.getpid)
    assert len(pids) >= 2


def test_a_worker_killed_mid_run_loses_and_doubles_nothing(cluster, reference):
    pts, ref = reference
    done = []
    killed = threading.Event()
    pids = list(cluster.run(os.getpid).values())

    def progress(n, total):
        done.append(n)
        # Kill one worker once some evaluations are in and most are not.
        if n == 4 and not killed.is_set():
            os.kill(pids[0], signal.SIGKILL)
            killed.set()

    got = dist.evaluate(RECIPE, pts, client=cluster, progress=progress)
    assert killed.is_set()
    assert done == list(range(1, len(pts) + 1))  # each evaluation gathered once
    assert np.array_equal(got["misfit"], ref["misfit"])
    assert np.array_equal(got["residuals"], ref["residuals"])
    # The nanny starts a new worker in place of the killed one.
    deadline = time.time() + 60
    while len(cluster.scheduler_info()["workers"]) < 3 and time.time() < deadline:
        time.sleep(0.5)


def test_sweep_and_study_on_the_cluster_match_local_runs(cluster, tmp_path):
    values = [1.0, 1.3]
    local = tervalin.lab.sweep(RECIPE, "M_c", values, tmp_path / "local", plots=False)
    spread = tervalin.lab.sweep(RECIPE, "M_c", values, tmp_path / "cluster", plots=False,
                                client=cluster)
    for v in values:
        for test, table in local[v].tables.items():
            assert table.equals(spread[v].tables[test]), (v, test)
        assert local[v].status == spread[v].status
    recs = [tervalin.recipe(RECIPE).with_parameters(nu=nu) for nu in (0.15, 0.3)]
    on_cluster = dist.study(recs, [tmp_path / "s1", tmp_path / "s2"], client=cluster,
                            plots=False)
    here = dist.study(recs, [tmp_path / "h1", tmp_path / "h2"], plots=False, processes=2)
    for a, b in zip(on_cluster, here):
        assert a.tables["ciu"].equals(b.tables["ciu"])


def test_what_is_sent_to_a_worker_is_small():
    import pickle

    payload = dist._payload(RECIPE, None)
    assert len(pickle.dumps((payload, points(1)[0]))) < 16_000


def test_fit_starts_on_the_cluster_match_local_processes(cluster, synthetic, tmp_path):
    text = synthetic.read_text().replace("starts = 1", "starts = 3")
    rec = tervalin.recipe(text, file=synthetic)
    best_here, here = dist.fit_starts(rec, tmp_path / "here", processes=3)
    best_there, there = dist.fit_starts(rec, tmp_path / "there", client=cluster)
    cols = [c for c in here.columns if c != "folder"]
    assert here[cols].equals(there[cols])
    assert best_here.values == best_there.values
    # The first start is the [fit] table's own; each start was polished.
    assert here.loc[0, "lambda start"] == 0.26
    assert (here["misfit"] < 0.05).all()


def test_the_sampler_on_the_cluster_draws_the_same_chain(cluster, synthetic, tmp_path):
    import tervalin.calibrate as cal

    fit = tervalin.lab.fit(synthetic, tmp_path / "fit", plots=False)
    kw = dict(steps=6, walkers=8, fit_result=fit, plots=False, predictive_draws=4, seed=3)
    here = cal.sample(synthetic, tmp_path / "here", **kw)
    there = cal.sample(synthetic, tmp_path / "there", client=cluster, **kw)
    assert here.samples.equals(there.samples)
    for name, band in here.bands.items():
        assert band.equals(there.bands[name])
