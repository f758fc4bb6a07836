"""Bayesian calibration: the posterior of the free parameters of a [fit]
table, drawn by emcee's ensemble sampler.

    post = tervalin.calibrate.sample("examples/fit-soft-clay.toml")
    post.summary            # mean, sd and the 5, 50 and 95 % quantiles
    post.diagnostics        # acceptance, autocorrelation time, ESS, warnings

or from the shell, ``python3 -m tervalin.calibrate RECIPE``.

The model
- Priors from the [fit] table's bounds: uniform between them, or
  log-uniform (uniform in ln(value)) for a parameter with ``log_scale``; or
  given per parameter (``priors``).
- The likelihood is Gaussian on the fit's weighted residuals
  r = sqrt(w/n) (simulated - measured) / range of each curve (docs/fit.md):
  the noise of a curve of weight w is ``noise``/sqrt(w) of its measured
  range (the weight is the curve's relative precision, as in weighted least
  squares), so each residual has the standard deviation noise/sqrt(n) and
  log L = -sum_c n_c sum_i r_i^2 / (2 noise^2) - M ln(noise) + const,
  M residuals in all. ``noise`` is given (a fraction, 0.01 for 1 % of the
  range) or sampled with the parameters (log-uniform between
  ``noise_bounds``).
- A parameter set at which a curve cannot be simulated (a library stop, a
  step that does not converge) has likelihood 0: the walker stays.
- The walkers start in a small ball about the fit's result (run here
  unless given), the noise at its maximum-likelihood value there.
"""
import argparse
import math
import os
import sys

import numpy as np
import pandas as pd

from . import distributed as _dist
from . import lab as _labmod

# The ball the walkers start in about the fit's values, for a parameter
# the fit gave no standard error: this fraction of its range (in the
# sampled coordinate).
START_SPREAD = 1e-3
# emcee's rule: an integrated autocorrelation time is trusted when the
# chain after burn-in is at least this many times as long.
CHAIN_LENGTH_IN_TAU = 50


class Prior:
    """A prior of one parameter: ``kind`` "uniform" or "log-uniform" between
    ``lower`` and ``upper``, or "normal" (``mean``, ``sd``) cut to the
    bounds."""

    def __init__(self, kind, lower, upper, mean=None, sd=None):
        if kind not in ("uniform", "log-uniform", "normal"):
            raise ValueError(f"prior kind '{kind}': uniform, log-uniform or normal")
        if not lower < upper or (kind == "log-uniform" and lower <= 0):
            raise ValueError(f"prior bounds [{lower}, {upper}] of a {kind} prior")
        self.kind, self.lower, self.upper, self.mean, self.sd = kind, lower, upper, mean, sd

    def log_density(self, v):
        """ln p(value), up to a constant; -inf outside the bounds."""
        if not self.lower <= v <= self.upper:
            return -math.inf
        if self.kind == "uniform":
            return 0.0
        if self.kind == "log-uniform":
            return -math.log(v)
        return -0.5 * ((v - self.mean) / self.sd) ** 2

    def __repr__(self):
        return f"Prior({self.kind!r}, {self.lower}, {self.upper})"


class Model:
    """The posterior's density in the sampled coordinates z: ln(value) for a
    parameter with log_scale (and for the noise), the value otherwise."""

    def __init__(self, problem, priors=None, noise=None, noise_bounds=(1e-4, 1.0)):
        self.names = [p["name"] for p in problem["parameters"]]
        self.log = np.array([p["log_scale"] for p in problem["parameters"]])
        priors = dict(priors or {})
        unknown = set(priors) - set(self.names)
        if unknown:
            raise ValueError(f"priors given for parameters the [fit] table does not free: "
                             f"{sorted(unknown)}")
        self.priors = []
        for p in problem["parameters"]:
            given = priors.get(p["name"])
            if isinstance(given, Prior):
                self.priors.append(given)
            elif given is not None:
                self.priors.append(Prior(*given))
            else:
                kind = "log-uniform" if p["log_scale"] else "uniform"
                self.priors.append(Prior(kind, p["lower"], p["upper"]))
        # Each curve's residuals carry sqrt(n_c) / noise (see the module).
        self.point_factor = np.concatenate(
            [np.full(c["points"], math.sqrt(c["points"])) for c in problem["curves"]])
        self.residual_count = len(self.point_factor)
        self.noise = noise
        self.noise_prior = None if noise is not None else Prior("log-uniform", *noise_bounds)
        self.dim = len(self.names) + (1 if noise is None else 0)

    def values(self, z):
        """Parameter values (and the noise, when sampled) of a point z."""
        z = np.asarray(z, dtype=float)
        v = z.copy()
        n = len(self.names)
        v[..., :n] = np.where(self.log, np.exp(z[..., :n]), z[..., :n])
        if self.noise is None:
            v[..., n] = np.exp(z[..., n])
        return v

    def to_z(self, values, noise=None):
        z = np.where(self.log, np.log(values), values).astype(float)
        if self.noise is None:
            z = np.append(z, math.log(noise))
        return z

    def log_prior(self, z):
        v = self.values(z)
        n = len(self.names)
        lp = 0.0
        for k, prior in enumerate(self.priors):
            lp += prior.log_density(v[k])
            # The density in z: times dv/dz = v on a log coordinate.
            if self.log[k] and np.isfinite(lp):
                lp += math.log(v[k])
        if self.noise is None:
            lp += self.noise_prior.log_density(v[n]) + math.log(v[n])
        return lp

    def noise_of(self, z):
        return self.noise if self.noise is not None else float(np.exp(z[len(self.names)]))

    def log_likelihood(self, z, residuals, failures):
        if any(failures):
            return -math.inf
        s = self.noise_of(z)
        chi2 = float(np.sum((residuals * self.point_factor) ** 2))
        return -0.5 * chi2 / s ** 2 - self.residual_count * math.log(s)

    def noise_estimate(self, residuals):
        """The maximum-likelihood noise at given residuals."""
        return math.sqrt(float(np.mean((residuals * self.point_factor) ** 2)))


class _LogProbability:
    """emcee's vectorised log-probability: the points inside the priors are
    evaluated in one batch (locally on every core, or on the cluster)."""

    def __init__(self, model, rec, client, library, threads):
        self.model, self.rec, self.client = model, rec, client
        self.library, self.threads = library, threads
        self.evaluations = 0

    def __call__(self, zs):
        zs = np.atleast_2d(zs)
        lp = np.array([self.model.log_prior(z) for z in zs])
        inside = np.flatnonzero(np.isfinite(lp))
        if len(inside):
            values = self.model.values(zs[inside])[:, :len(self.model.names)]
            got = _dist.evaluate(self.rec, values, client=self.client, library=self.library,
                                 threads=self.threads)
            self.evaluations += len(inside)
            for k, i in enumerate(inside):
                lp[i] += self.model.log_likelihood(zs[i], got["residuals"][k],
                                                   got["failures"][k])
        return lp


class Posterior:
    """The result of ``sample``: ``samples`` (DataFrame of the kept draws:
    one column per parameter, ``noise`` when sampled, ``log_prob``,
    ``walker``, ``step``), ``summary`` (per parameter mean, sd, the 5, 50
    and 95 % quantiles, the fit's value and interval), ``diagnostics``
    (dict), ``bands`` (per curve a DataFrame x, model and predictive 5 and
    95 %, median), ``files`` (what was written) and ``corner()`` (a
    matplotlib figure)."""

    def __init__(self, **kw):
        self.__dict__.update(kw)

    def credible_interval(self, name, level=0.90):
        q = (1 - level) / 2
        s = self.samples[name]
        return float(s.quantile(q)), float(s.quantile(1 - q))

    def corner(self):
        return corner_figure(self.samples[self.columns], self.columns, self.truth_marks)

    def __repr__(self):
        return f"Posterior({self.output_dir!r})\n{self.summary}"


def corner_figure(samples, names, marks=None):
    """A corner plot drawn with matplotlib: histograms on the diagonal, the
    draws of each pair below it, ``marks`` (values by name, e.g. the fit's)
    as lines."""
    import matplotlib.pyplot as plt

    d = len(names)
    fig, axes = plt.subplots(d, d, figsize=(2.4 * d, 2.4 * d), squeeze=False)
    data = np.asarray(samples)
    for i in range(d):
        for j in range(d):
            ax = axes[i, j]
            if j > i:
                ax.set_visible(False)
                continue
            if i == j:
                ax.hist(data[:, i], bins=30, histtype="step", color="k")
                lo, hi = np.quantile(data[:, i], [0.05, 0.95])
                for v in (lo, hi):
                    ax.axvline(v, color="0.5", ls="--", lw=0.8)
                ax.set_yticks([])
            else:
                ax.plot(data[:, j], data[:, i], ",", color="k", alpha=0.3)
                if marks and names[i] in marks:
                    ax.axhline(marks[names[i]], color="tab:blue", lw=0.8)
            if marks and names[j] in marks:
                ax.axvline(marks[names[j]], color="tab:blue", lw=0.8)
            if i == d - 1:
                ax.set_xlabel(names[j])
            else:
                ax.set_xticklabels([])
            if j == 0 and i > 0:
                ax.set_ylabel(names[i])
            elif j > 0:
                ax.set_yticklabels([])
    fig.suptitle("posterior (dashed: 5 and 95 %; blue: the fit)")
    fig.tight_layout()
    return fig


def _bands(problem, curve_sets, noises, rng):
    """Per curve: on the measured x, the 5, 50 and 95 % of the simulated y
    over the draws (model), and of y plus the noise (predictive)."""
    out = []
    for c, cur in enumerate(problem["curves"]):
        x = np.sort(np.asarray(cur["x"], dtype=float))
        lo_x, hi_x = max(cur["x_min"], x.min()), min(cur["x_max"], x.max())
        grid = np.linspace(lo_x, hi_x, 60)
        ys = []
        for k, curves in enumerate(curve_sets):
            cx, cy, failure = curves[c]
            if failure or len(cx) < 2:
                continue
            order = np.argsort(cx, kind="stable")
            ys.append((np.interp(grid, np.asarray(cx)[order], np.asarray(cy)[order]), noises[k]))
        if not ys:
            out.append(None)
            continue
        model = np.array([y for y, _ in ys])
        sd = np.array([s * cur["scale"] / math.sqrt(cur["weight"]) for _, s in ys])
        pred = model + rng.standard_normal(model.shape) * sd[:, None]
        q = lambda a, p: np.quantile(a, p, axis=0)
        out.append(pd.DataFrame({"x": grid, "model_5": q(model, 0.05),
                                 "median": q(model, 0.5), "model_95": q(model, 0.95),
                                 "predictive_5": q(pred, 0.05), "predictive_95": q(pred, 0.95)}))
    return out


def _band_figure(cur, band, name):
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(6, 4))
    if band is not None:
        ax.fill_between(band["x"], band["predictive_5"], band["predictive_95"], color="tab:blue",
                        alpha=0.2, label="5-95 % posterior predictive")
        ax.fill_between(band["x"], band["model_5"], band["model_95"], color="tab:blue",
                        alpha=0.5, label="5-95 % of the model curve")
        ax.plot(band["x"], band["median"], color="tab:blue", lw=1, label="median")
    ax.plot(cur["x"], cur["y"], "o", ms=3, color="k", label="measured")
    ax.set_title(name)
    ax.legend(fontsize=8)
    fig.tight_layout()
    return fig


def sample(source, output_dir=None, *, client=None, library=None, walkers=None, steps=400,
           burn=None, noise=None, noise_bounds=(1e-4, 1.0), priors=None, fit_result=None,
           seed=1, predictive_draws=60, threads=None, plots=True, progress=False):
    """Draw the posterior of the free parameters of the recipe's [fit] table.

    ``walkers`` (default: 4 per sampled dimension, at least 16) walk
    ``steps`` steps; the first ``burn`` (default: a quarter) are dropped.
    ``noise``: the noise level as a fraction of each curve's measured
    range, or None to sample it (log-uniform in ``noise_bounds``).
    ``priors``: per parameter name a ``Prior`` or a tuple (kind, lower,
    upper[, mean, sd]); the others from the bounds. ``fit_result``: a
    ``tervalin.lab.FitResult`` to start from (default: ``tervalin.lab.fit``
    of the recipe). ``client``: a Dask client, whose workers then run the
    likelihood's simulations; without one they run on local processes
    (``threads`` at once, default every core). The result is the same with
    and without a client, for a seed.

    Writes to ``output_dir`` (default: out/<recipe name>/posterior)
    samples.csv, summary.csv, diagnostics.txt, corner.png, per measured
    curve predictive-<curve>.csv and .png (posterior predictive bands, 5 to
    95 %, from ``predictive_draws`` draws). Returns a Posterior.
    """
    import emcee

    rec = _labmod.recipe(source)
    if rec.facts["fit"] is None:
        raise _labmod.RecipeError(f"{rec.file}: the recipe has no [fit] table to calibrate")
    out = _labmod._output(rec, output_dir, "posterior")
    os.makedirs(out, exist_ok=True)
    # The problem's facts (and, without a client, every evaluation) from a
    # local evaluator; with a client it only evaluates the fit's point.
    local_threads = threads if client is None else 1
    ev = _dist.evaluator(rec, library, local_threads)
    problem = ev.problem
    model = Model(problem, priors, noise, noise_bounds)
    names = model.names

    if fit_result is None:
        fit_result = _labmod.fit(rec, os.path.join(out, "fit"), library=library, plots=False,
                                 threads=threads)
    fitted = np.array([fit_result.values[n] for n in names])
    at_fit = _dist.evaluate(rec, fitted[None, :], library=library, threads=local_threads)
    s0 = noise if noise is not None else max(model.noise_estimate(at_fit["residuals"][0]),
                                             noise_bounds[0] * 1.01)
    z0 = model.to_z(fitted, s0)
    span = np.array([math.log(p.upper / p.lower) if lg else p.upper - p.lower
                     for p, lg in zip(model.priors, model.log)])
    if noise is None:
        span = np.append(span, math.log(noise_bounds[1] / noise_bounds[0]))
    # The ball: the fit's standard errors where it has them (in z: relative
    # on a log coordinate), else a small share of the range; the noise's
    # relative error is about 1/sqrt(2 M).
    ball = START_SPREAD * span
    se = fit_result.parameters.set_index("name")["standard_error"]
    for k, name in enumerate(names):
        e = float(se.get(name, float("nan")))
        if np.isfinite(e) and e > 0:
            ball[k] = e / fitted[k] if model.log[k] else e
    if noise is None:
        ball[-1] = 1.0 / math.sqrt(2 * model.residual_count)
    nw = walkers or max(16, 4 * model.dim)
    nw += nw % 2
    rng = np.random.default_rng(seed)
    start = z0 + ball * rng.standard_normal((nw, model.dim))
    for w in range(nw):
        # A start outside a prior is drawn again, nearer the fit's point.
        k = 0
        while not np.isfinite(model.log_prior(start[w])):
            k += 1
            start[w] = z0 + ball * rng.standard_normal(model.dim) / (2 ** k)

    logp = _LogProbability(model, rec, client, library, threads)
    sampler = emcee.EnsembleSampler(nw, model.dim, logp, vectorize=True)
    sampler.random_state = np.random.RandomState(seed).get_state()
    sampler.run_mcmc(start, steps, progress=progress)

    burn = steps // 4 if burn is None else burn
    chain = sampler.get_chain(discard=burn)  # (steps - burn, walkers, dim)
    lp = sampler.get_log_prob(discard=burn)
    kept = chain.shape[0]
    vals = model.values(chain.reshape(-1, model.dim))
    columns = names + (["noise"] if noise is None else [])
    samples = pd.DataFrame(vals, columns=columns)
    samples["log_prob"] = lp.reshape(-1)
    samples["walker"] = np.tile(np.arange(nw), kept)
    samples["step"] = np.repeat(np.arange(burn, steps), nw)

    tau = emcee.autocorr.integrated_time(chain, tol=0, quiet=True)
    warnings = []
    for name, t in zip(columns, tau):
        if kept < CHAIN_LENGTH_IN_TAU * t:
            warnings.append(
                f"the chain is too short to trust the autocorrelation time of {name}: "
                f"{kept} steps after burn-in, {CHAIN_LENGTH_IN_TAU} x tau = "
                f"{CHAIN_LENGTH_IN_TAU * t:.0f} needed; run more steps")
    acc = sampler.acceptance_fraction
    if acc.mean() < 0.1:
        warnings.append(f"mean acceptance fraction {acc.mean():.3f} is low (0.2 to 0.5 is usual)")
    diagnostics = {
        "walkers": nw, "steps": steps, "burn": burn, "evaluations": logp.evaluations,
        "acceptance_fraction_mean": float(acc.mean()), "acceptance_fraction_min": float(acc.min()),
        "autocorrelation_time": dict(zip(columns, map(float, tau))),
        "effective_sample_size": {c: float(kept * nw / t) for c, t in zip(columns, tau)},
        "warnings": warnings,
    }

    rows = []
    for k, name in enumerate(columns):
        s = samples[name]
        row = {"name": name, "mean": s.mean(), "sd": s.std(), "q05": s.quantile(0.05),
               "median": s.quantile(0.5), "q95": s.quantile(0.95),
               "ess": diagnostics["effective_sample_size"][name]}
        if name in fit_result.values:
            lo, hi = fit_result.interval(name)
            row.update(fitted=fit_result.values[name], fit_interval_lower=lo,
                       fit_interval_upper=hi)
        rows.append(row)
    summary = pd.DataFrame(rows)

    files = {}
    files["samples"] = os.path.join(out, "samples.csv")
    samples.to_csv(files["samples"], index=False, float_format="%.17g")
    files["summary"] = os.path.join(out, "summary.csv")
    summary.to_csv(files["summary"], index=False, float_format="%.17g")
    files["diagnostics"] = os.path.join(out, "diagnostics.txt")
    with open(files["diagnostics"], "w", encoding="utf-8") as f:
        f.write(_diagnostics_text(rec, diagnostics, summary))

    # Posterior predictive: the curves at draws spread over the kept chain.
    pick = np.linspace(0, len(samples) - 1, min(predictive_draws, len(samples))).astype(int)
    draws = vals[pick]
    curve_sets = _dist.curves(rec, draws[:, :len(names)], client=client, library=library,
                              threads=threads)
    noises = draws[:, len(names)] if noise is None else np.full(len(draws), noise)
    bands = _bands(problem, curve_sets, noises, np.random.default_rng(seed + 1))
    band_tables = {}
    for cur, band in zip(problem["curves"], bands):
        name = cur["name"]
        band_tables[name] = band
        if band is not None:
            p = os.path.join(out, f"predictive-{name}.csv")
            band.to_csv(p, index=False, float_format="%.17g")
            files[f"predictive-{name}.csv"] = p

    marks = dict(fit_result.values)
    post = Posterior(samples=samples, summary=summary, diagnostics=diagnostics, bands=band_tables,
                     files=files, output_dir=out, columns=columns, truth_marks=marks,
                     fit=fit_result, problem=problem, chain=chain)
    if plots:
        import matplotlib
        import matplotlib.pyplot as plt

        if not hasattr(sys, "ps1") and "ipykernel" not in sys.modules:
            matplotlib.use("Agg")
        fig = post.corner()
        files["corner"] = os.path.join(out, "corner.png")
        fig.savefig(files["corner"], dpi=100)
        plt.close(fig)
        for cur in problem["curves"]:
            fig = _band_figure(cur, band_tables[cur["name"]], cur["name"])
            p = os.path.join(out, f"predictive-{cur['name']}.png")
            fig.savefig(p, dpi=100)
            plt.close(fig)
            files[f"predictive-{cur['name']}.png"] = p
    return post


def _diagnostics_text(rec, d, summary):
    lines = [f"posterior of {rec.file}",
             f"{d['walkers']} walkers, {d['steps']} steps, the first {d['burn']} dropped; "
             f"{d['evaluations']} evaluations",
             f"acceptance fraction: mean {d['acceptance_fraction_mean']:.3f}, "
             f"least {d['acceptance_fraction_min']:.3f}",
             "", "parameter     mean          sd            5 %           95 %          "
             "tau      ESS"]
    for _, r in summary.iterrows():
        lines.append(f"{r['name']:<13} {r['mean']:<13.6g} {r['sd']:<13.6g} {r['q05']:<13.6g} "
                     f"{r['q95']:<13.6g} {d['autocorrelation_time'][r['name']]:<8.3g} "
                     f"{r['ess']:.0f}")
    if d["warnings"]:
        lines += ["", "warnings"] + ["  " + w for w in d["warnings"]]
    return "\n".join(lines) + "\n"


def main(argv=None):
    ap = argparse.ArgumentParser(
        prog="python3 -m tervalin.calibrate",
        description="Draw the posterior of the free parameters of a recipe's [fit] table "
                    "(emcee); writes samples, summary, diagnostics, a corner plot and "
                    "posterior predictive bands.")
    ap.add_argument("recipe", help="recipe file (TOML) with a [fit] table")
    ap.add_argument("-o", "--output", help="output folder (default: out/<recipe name>/posterior)")
    ap.add_argument("--library", help="model library to load (default: the one built beside "
                                      "the laboratory)")
    ap.add_argument("--walkers", type=int)
    ap.add_argument("--steps", type=int, default=400)
    ap.add_argument("--burn", type=int)
    ap.add_argument("--noise", type=float,
                    help="noise as a fraction of each curve's measured range (default: sampled)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--threads", type=int, help="local batch processes (default: every core)")
    ap.add_argument("--scheduler", help="address of a Dask scheduler to run the simulations on "
                                        "(tcp://HOST:8786)")
    ap.add_argument("--no-plots", action="store_true")
    a = ap.parse_args(argv)
    client = None
    if a.scheduler:
        from distributed import Client

        client = Client(a.scheduler)
    try:
        post = sample(a.recipe, a.output, client=client, library=a.library, walkers=a.walkers,
                      steps=a.steps, burn=a.burn, noise=a.noise, seed=a.seed, threads=a.threads,
                      plots=not a.no_plots, progress=sys.stdout.isatty())
    except _labmod.RecipeError as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    finally:
        if client is not None:
            client.close()
    with open(post.files["diagnostics"], encoding="utf-8") as f:
        print(f.read(), end="")
    print(f"results in {post.output_dir}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
