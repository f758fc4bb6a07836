"""TERVALIN from Python: the model library driven as the host drives it, and
the element-test laboratory's own pipeline (recipes, runs, figures, fits),
with Bayesian calibration and runs spread over a Dask cluster.

    import tervalin
    res = tervalin.lab.run("examples/soft-clay.toml")      # DataFrames per test
    fit = tervalin.lab.fit("examples/fit-soft-clay.toml")  # as tervalin-lab fit
    post = tervalin.calibrate.sample("examples/fit-soft-clay.toml")

Modules: tervalin.host (USER_MOD and the catalogue), tervalin.lab (recipes,
run, sweep, fit, figures), tervalin.distributed (Dask or local processes),
tervalin.calibrate (the posterior by emcee). Docs: docs/python.md.
"""
from . import _lab
from ._lab import RecipeError, BufferContractError
from . import host, lab
from .lab import Recipe, recipe, find_library


def __getattr__(name):
    # distributed and calibrate on first use: `python3 -m tervalin.calibrate`
    # then runs the module once, and import tervalin stays quick.
    if name in ("distributed", "calibrate"):
        import importlib

        return importlib.import_module("." + name, __name__)
    raise AttributeError(f"module 'tervalin' has no attribute '{name}'")

__all__ = ["host", "lab", "distributed", "calibrate", "Recipe", "recipe", "find_library",
           "RecipeError", "BufferContractError"]
