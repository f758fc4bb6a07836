"""The posterior on synthetic curves made at known values with known noise."""
import math
import subprocess
import sys

import numpy as np
import pytest

import tervalin
import tervalin.calibrate as cal
from conftest import NOISE, TRUTH


@pytest.fixture(scope="module")
def posterior(synthetic, tmp_path_factory):
    return cal.sample(synthetic, tmp_path_factory.mktemp("posterior"), steps=200, walkers=12,
                      seed=2)


def test_credible_intervals_cover_the_truth(posterior):
    # One data set's 90 % interval misses the truth one time in ten per
    # parameter by design, so this data set is held to its 99 % interval; the
    # coverage at 90 % is measured over many data sets (docs/python.md).
    for name, truth in TRUTH.items():
        lo, hi = posterior.credible_interval(name, 0.99)
        assert lo < truth < hi, (name, lo, hi)
    lo, hi = posterior.credible_interval("noise", 0.99)
    assert lo < NOISE < hi


def test_posterior_mean_lies_within_the_fit_interval(posterior):
    s = posterior.summary.set_index("name")
    for name in TRUTH:
        assert s.loc[name, "fit_interval_lower"] < s.loc[name, "mean"] < s.loc[
            name, "fit_interval_upper"], name


def test_outputs_and_diagnostics(posterior):
    import pandas as pd

    d = posterior.diagnostics
    assert 0.1 < d["acceptance_fraction_mean"] < 0.9
    for name in ("lambda", "kappa", "noise"):
        assert d["autocorrelation_time"][name] > 0 and d["effective_sample_size"][name] > 0
    files = posterior.files
    for key in ("samples", "summary", "diagnostics", "corner", "predictive-loading.png",
                "predictive-unloading.png", "predictive-loading.csv"):
        assert key in files
    samples = pd.read_csv(files["samples"])
    assert len(samples) == 12 * (200 - 50)
    band = posterior.bands["loading"]
    assert (band["predictive_5"] <= band["model_5"]).all()
    assert (band["model_5"] <= band["median"]).all() and (band["median"] <= band["model_95"]).all()


def test_a_short_chain_is_flagged(synthetic, tmp_path):
    post = cal.sample(synthetic, tmp_path, steps=12, walkers=8, noise=NOISE, plots=False)
    assert any("too short" in w for w in post.diagnostics["warnings"])
    # The noise was given: not sampled.
    assert "noise" not in post.samples


@pytest.mark.parametrize("priors, message", [
    ({"lambda": ("log-uniform", -1, 1)}, "prior bounds"),
    ({"lambda": ("beta", 0, 1)}, "uniform, log-uniform or normal"),
    ({"nu": ("uniform", 0, 1)}, "does not free"),
])
def test_bad_priors_are_refused(synthetic, priors, message):
    with pytest.raises(ValueError, match=message):
        cal.sample(synthetic, priors=priors, steps=2, fit_result=object())


def test_model_likelihood_weights_curves_as_variances():
    """A curve of weight w has noise noise/sqrt(w): at residuals of exactly
    that size the chi-square per point is 1."""
    problem = {"parameters": [{"name": "a", "lower": 0, "upper": 1, "log_scale": False}],
               "curves": [{"points": 4, "weight": 1.0}, {"points": 9, "weight": 0.25}]}
    m = cal.Model(problem, noise=0.02)
    # r = sqrt(w/n) * e/scale with e/scale = noise/sqrt(w): r = noise/sqrt(n)
    r = np.concatenate([np.full(4, 0.02 / 2), np.full(9, 0.02 / 3)])
    ll = m.log_likelihood(np.array([0.5]), r, ["", ""])
    assert ll == pytest.approx(-0.5 * 13 - 13 * math.log(0.02))
    assert m.log_likelihood(np.array([0.5]), r, ["", "failed"]) == -math.inf


def test_command_line_entry_point(synthetic, tmp_path):
    p = subprocess.run([sys.executable, "-m", "tervalin.calibrate", str(synthetic), "-o",
                        str(tmp_path), "--steps", "10", "--walkers", "8", "--no-plots"],
                       capture_output=True, text=True, timeout=300)
    assert p.returncode == 0, p.stderr
    assert "acceptance fraction" in p.stdout and (tmp_path / "samples.csv").exists()
    bad = subprocess.run([sys.executable, "-m", "tervalin.calibrate", str(tmp_path / "none.toml")],
                         capture_output=True, text=True, timeout=60)
    assert bad.returncode == 1 and "error:" in bad.stderr
