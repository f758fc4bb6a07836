"""The model library driven as the host drives it, from NumPy arrays."""
import numpy as np
import pytest

import tervalin
from conftest import EXAMPLES, lab_command


@pytest.fixture(scope="module")
def lib():
    return tervalin.host.Library()


@pytest.fixture(scope="module")
def point(lib):
    """The fitting example's clay at its K0 state, in the host's sign."""
    rec = tervalin.recipe(EXAMPLES / "fit-soft-clay.toml")
    props = np.array(lib._lib.props_of(rec._recipe))
    sig0 = -np.array([60.0, 100.0, 60.0, 0.0, 0.0, 0.0])
    return props, sig0


def test_catalogue_is_what_the_laboratory_lists(lib, tmp_path):
    cat = lib.catalogue()
    assert cat["model_count"] == 1 and cat["model_name"] == "TERVALIN"
    assert len(cat["param_names"]) == 21 and len(cat["state_names"]) == lib.state_count
    code, out, _ = lab_command("list", cwd=tmp_path)
    assert code == 0 and out == cat["listing"]


def test_many_points_on_threads_are_the_single_point_calls(lib, point, tmp_path, monkeypatch):
    """A strain path of 40 points in one call on 6 threads gives, bit for
    bit, what 40 calls of one point give, and each array row is its point."""
    monkeypatch.chdir(tmp_path)
    props, sig0 = point
    statev = lib.initialise(props, sig0)
    rng = np.random.default_rng(3)
    dstrain = rng.normal(scale=2e-3, size=(40, 6))
    many = lib.integrate(props, sig0, statev[0], dstrain, threads=6)
    for i in range(40):
        one = lib.integrate(props, sig0, statev[0], dstrain[i], threads=1)
        for key in ("sig", "statev", "pw", "plastic"):
            assert np.array_equal(many[key][i], one[key][0], equal_nan=True), (i, key)
    # Rows are their own points' (a mix-up would repeat one).
    assert len({tuple(r) for r in many["sig"]}) == 40


def test_task_3_is_symmetric_and_drives_task_2(lib, point, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    props, sig0 = point
    statev = lib.initialise(props, sig0)
    D, Kw = lib.stiffness(props, sig0, statev)
    assert D.shape == (1, 6, 6) and np.allclose(D[0], D[0].T)
    # A tiny elastic increment: the stress follows D (host sign both sides).
    de = np.array([0, 0, 0, 1e-7, 0, 0])
    out = lib.integrate(props, sig0, statev, de, D=D, Kw=Kw)
    assert out["sig"][0][3] == pytest.approx(D[0][3, 3] * 1e-7, rel=1e-3)


@pytest.mark.parametrize("shapes, message", [
    ({"sig0": (5,)}, "sig0: expected 6 values per point"),
    ({"sig0": (3, 6), "dstrain": (4, 6)}, "different numbers of points"),
    ({"props": (20,)}, "props: expected 21 values"),
])
def test_arrays_of_the_wrong_shape_are_refused(lib, point, shapes, message):
    props, sig0 = point
    args = {"props": props, "sig0": sig0, "dstrain": np.zeros(6)}
    for k, shape in shapes.items():
        args[k] = np.zeros(shape)
    with pytest.raises(ValueError, match=message):
        lib.integrate(args["props"], args["sig0"], np.zeros(lib.state_count), args["dstrain"],
                      D=np.eye(6), Kw=0.0)
