"""Fixtures of the Python tests: the repository's paths, a cheap synthetic
calibration problem made at known values, and a Dask cluster of worker
processes on the loopback address."""
import os
import pathlib
import subprocess

import numpy as np
import pytest

import tervalin
import tervalin.distributed

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
LAB = pathlib.Path(tervalin._lab.BIN_DIR) / "tervalin-lab"

# The synthetic clay: the fitting example's parameters; an oedometer test
# loaded to 400 kPa and unloaded to 50 kPa is the whole programme, so an
# evaluation costs two short runs.
TRUTH = {"lambda": 0.2, "kappa": 0.02}
# The noise, as a fraction of each curve's measured range. 5 %: the
# simulated curves carry numerical noise of their own (the step solver's
# tolerance, the sub-stepping) that moves this problem's misfit by a few
# 1e-6 between neighbouring parameter values, which at 1 % noise is about
# one standard deviation of the likelihood; at 5 % it is 25 times smaller.
NOISE = 0.05
PARAMETERS = """
kappa = 0.02
nu = 0.2
lambda = 0.2
M_c = 1.2
M_e = 0.9
N_c = 1.0
n_y = 2
r_y = 2
n_p = 2
m_p = 1.5
mu = 10
psi_r = 0.5
a_r = 1
b_r = 1
alpha_0 = 0.2
h_l = 0.01
e_0 = 1.2
StepSize = 4
"""
PROGRAMME = f"""
title = "Synthetic oedometer"
[parameters]
{PARAMETERS}
[initial]
sigma_v = 100
K0 = 0.6
[[test]]
name = "oedometer"
kind = "oedometer"
sigma_v = [400, 50]
steps = 12
"""
FIT = """
[fit.parameters]
lambda = { lower = 0.05, upper = 0.5, start = 0.26, log_scale = true }
kappa = { lower = 0.005, upper = 0.08, start = 0.026, log_scale = true }

[fit.curves.loading]
test = "oedometer"
stage = 1
file = "loading.csv"
x = "sigma_yy"
y = "e"
x_column = "sigma_v"

[fit.curves.unloading]
test = "oedometer"
stage = 2
file = "unloading.csv"
x = "sigma_yy"
y = "e"
x_column = "sigma_v"

[fit.budget]
max_evaluations = 200
starts = 1
threads = 4
"""


def make_synthetic(folder, seed=1):
    """Writes the measured curves (made by the laboratory at TRUTH, with
    Gaussian noise of NOISE times each curve's range) and the recipe that
    fits them; returns the recipe's path."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    res = tervalin.lab.run(PROGRAMME, folder / "truth", plots=False)
    t = res.tables["oedometer"]
    rng = np.random.default_rng(seed)
    for name, stage in (("loading", 1), ("unloading", 2)):
        rows = t[t["stage"] == stage]
        # The row before the stage is where it starts from.
        rows = t.loc[rows.index.min() - 1: rows.index.max()]
        e = rows["e"].to_numpy()
        e = e + NOISE * (e.max() - e.min()) * rng.standard_normal(len(e))
        with open(folder / f"{name}.csv", "w") as f:
            f.write("sigma_v,e\n")
            for s, v in zip(rows["sigma_yy"], e):
                f.write(f"{s!r},{v!r}\n")
    path = folder / "synthetic.toml"
    path.write_text(PROGRAMME + FIT)
    return path


@pytest.fixture(scope="session")
def synthetic(tmp_path_factory):
    return make_synthetic(tmp_path_factory.mktemp("synthetic"))


@pytest.fixture(scope="session")
def cluster():
    """Three worker processes, one thread each, every server on 127.0.0.1
    only; stopped at the end of the session."""
    from distributed import Client

    with tervalin.distributed.local_cluster(3) as c:
        with Client(c) as client:
            yield client


def lab_command(*args, cwd=None):
    """Runs tervalin-lab; returns (exit code, stdout, stderr)."""
    p = subprocess.run([str(LAB), *map(str, args)], capture_output=True, text=True, cwd=cwd,
                       timeout=600)
    return p.returncode, p.stdout, p.stderr
