"""The model library driven as the finite-element host drives it.

Arrays are the host's: stresses and strains in the host's sign (tension
positive), in the order xx, yy, zz, xy, yz, zx, shear strains engineering,
stresses in kPa; ``props`` the 21 parameters in the library's order (the
catalogue's, ``Library.catalogue()["param_names"]``); the state vector as
the library keeps it. Every function takes one stress point (1-D arrays)
or many (2-D arrays, one row per point; a 1-D array is used for every
point) and runs the points on ``threads`` threads with the GIL released.

As in the host, the library writes its logs to ``PlaxisUdsmOutput/`` below
the working folder, and an input error the library treats as fatal (model
number, ``lambda`` = ``kappa`` or ``POP`` with ``OCR`` at task 1, ...) ends
the whole Python process with the library's message, as it ends the host's.
``tervalin.lab.run`` and the calibration run their tests in processes of
their own and are not exposed to that. Once this process has called the
library here, its logs are open in this process: ``tervalin.lab`` then runs
each command in a fresh process of its own, so that every run's logs (and
the sub-step counts read from them) are its own.
"""
import os

import numpy as np

from . import _lab


# Set once this process has called USER_MOD itself: the library's logs are
# then open in this process, and a batch process forked from it would write
# its logs there rather than into its run's folder (tervalin.lab runs in a
# fresh process then).
called = False


def _threads(threads):
    return max(1, int(threads if threads is not None else (os.cpu_count() or 1)))


class Library:
    """The model library loaded from its file, as the host loads it.

    ``path`` defaults to the library the laboratory finds (see
    ``tervalin.find_library``).
    """

    def __init__(self, path=None):
        from .lab import find_library

        self._lib = _lab.Library(find_library(path))

    @property
    def path(self):
        return self._lib.path

    @property
    def state_count(self):
        """The number of state variables the catalogue names."""
        return self._lib.state_count

    def catalogue(self):
        """The catalogue of model 1: model count and name, parameter names and
        units (with the host's markup), state-variable names, and ``listing``,
        the text ``tervalin-lab list`` prints."""
        return self._lib.catalogue()

    def initialise(self, props, sig0, pw0=0.0, threads=None):
        """Task 1: the initial state vector of fresh stress points at the
        initial stress ``sig0``. Returns an array (N, state_count)."""
        global called
        called = True
        return self._lib.initialise(props, sig0, pw0, _threads(threads))["statev"]

    def stiffness(self, props, sig0, statev, pw0=0.0, undrained=False, threads=None):
        """Task 3: the elastic stiffness ``D`` (N, 6, 6) and the pore-fluid
        bulk modulus ``Kw`` (N) at the states."""
        global called
        called = True
        out = self._lib.stiffness(props, sig0, statev, pw0, bool(undrained), _threads(threads))
        return out["D"], out["Kw"]

    def integrate(self, props, sig0, statev, dstrain, D=None, Kw=None, pw0=0.0,
                  undrained=False, threads=None):
        """Task 2 over the strain increments ``dstrain`` from the states.

        ``D`` and ``Kw`` are the stiffness the host passes in (task 3's at the
        start of the step, as the host calls it); when not given, task 3 is
        called first. Returns a dict of ``sig`` (N, 6), ``statev`` (N, n),
        ``pw`` (N) and ``plastic`` (N, the library's plasticity flag).
        """
        threads = _threads(threads)
        if D is None or Kw is None:
            D0, K0 = self.stiffness(props, sig0, statev, pw0, undrained, threads)
            D = D0 if D is None else D
            Kw = K0 if Kw is None else Kw
        D = np.asarray(D, dtype=float)
        # The host's Dmat is column by column: D[r, c] goes to r + 6 c.
        dmat = np.ascontiguousarray(np.swapaxes(D.reshape(-1, 6, 6), 1, 2).reshape(-1, 36))
        if D.ndim == 2:
            dmat = dmat[0]
        global called
        called = True
        return self._lib.integrate(props, sig0, statev, dstrain, dmat, pw0, Kw, bool(undrained),
                                   threads)
