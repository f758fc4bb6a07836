#!/usr/bin/env python3
"""Writes the seed corpora of the two fuzz targets into fuzz/corpus/.

The USER_MOD seeds are host sessions of the example recipe
examples/soft-clay.toml: its parameter set, task 1 at its K0 state, then
steps of task 3 and task 2 along a strain path for each of its tests
(isotropic, oedometer, triaxial compression and extension, drained and
undrained, cyclic simple shear), with variants for OCR, POP, a negative
StepSize, the stops, the other task codes and non-finite inputs. The catalogue seeds ask every export for the
model, every index and its fall-backs. The input layouts are described at the
top of fuzz_user_mod.cpp and fuzz_catalogue.cpp.

Run it again after changing a layout: python3 fuzz/make_corpus.py
"""
import math
import pathlib
import struct
import tomllib

HERE = pathlib.Path(__file__).resolve().parent
RECIPE = HERE.parent / "examples" / "soft-clay.toml"

NAMES = ("kappa nu lambda M_c M_e N_c n_y r_y n_p m_p mu psi_r a_r b_r alpha_0 "
         "h_l phi_1 e_0 OCR POP StepSize").split()
PARAM = {name: i for i, name in enumerate(NAMES)}

with RECIPE.open("rb") as f:
    RECIPE_DATA = tomllib.load(f)
SOFT_CLAY = [float(RECIPE_DATA["parameters"][name]) for name in NAMES]
# Host sign (tension positive): the vertical stress and K0 times it laterally.
_sv, _k0 = float(RECIPE_DATA["initial"]["sigma_v"]), float(RECIPE_DATA["initial"]["K0"])
K0_STRESS = [-_k0 * _sv, -_sv, -_k0 * _sv, 0.0, 0.0, 0.0]
# The base values of fuzz_user_mod.cpp must be these: kBaseProps, kBaseSig0.

TASK_SELECTOR = {1: 0, 2: 1, 3: 4, 4: 5, 5: 6, 6: 7}

# The task-2 call of a random host session whose one sub-step took 33.8 s
# (tests/robustness/slow_search_reproducer.h): undrained, host sign.
SLOW_PROPS = [0.04697716175874546, 0.2523497229645667, 0.24360827003056973, 1.5620800945259927,
              0.9308743615678665, 0.6964883704394551, 2.8101832019741684, 3.808297375456588,
              2.698435978342161, 1.5583730991161089, 24.595710196267397, 0.878479301012564,
              1.4576553069680807, 1.7866666960316178, 0.0, 0.03467026203369655, 0.0,
              1.8136060146642554, 2.030745148351314, 0.0, 0.0]
SLOW_SIG0 = [-172.68045629646488, -403.76241672151036, -177.67997346465464, -4.792496911712424,
             -3.0173236279614626, -5.586987460046623]
SLOW_STATE = [1.0003333333491657, 0.9993333333016684, 1.0003333333491657, 0.0, 0.0, 0.0,
              -0.0010000000474974513, 14193.89349032709, 1.8117096570165858, 14198.624788381923,
              14184.430894217425, 14198.624788381923, 0.0, 0.0, 0.0, 1.0173176533703956, 123.0]
SLOW_DSTRAIN = (0.0005653084071648155, -0.000711885968820652, 7.793507148370548e-05,
                0.0007222655597547765, -0.0018302755916526042, -0.0004801161122340031)
SLOW_PW0 = -566.9488766173907


def real(value):
    """A tagged real holding exactly `value` (tag 1: the payload)."""
    return struct.pack("<Bd", 1, value)


def header(props, sig0, state=None, *, undrained=False, iMod=None, nStateVars=None,
           pos=None, pw0=0.0):
    selector = 0
    if iMod is not None:
        selector |= 0x0F
    if nStateVars is not None:
        selector |= 0x30
    if undrained:
        selector |= 0x40
    if pos is not None:
        selector |= 0x80
    out = struct.pack("<B", selector)
    out += struct.pack("<iiiii", iMod or 0, nStateVars or 0, 0, *(pos or (0, 0)))
    out += b"".join(real(v) for v in props)
    out += b"".join(real(v) for v in sig0)
    out += real(pw0)
    out += b"".join(real(v) for v in (state or [0.0] * 17))
    return out


def call(task, dstrain=(0.0,) * 6, *, flags=0, raw_task=None, overrides=()):
    """One call record; overrides are (flag, index, value) in flag order."""
    if raw_task is not None:
        out = struct.pack("<Bi", 0xFF, raw_task)
    else:
        out = struct.pack("<Bi", TASK_SELECTOR[task], 0)
    for flag, _, _ in overrides:
        flags |= flag
    out += struct.pack("<B", flags)
    out += b"".join(real(v) for v in dstrain)
    for flag in (0x02, 0x04, 0x08, 0x20):
        for f, index, value in overrides:
            if f == flag:
                out += struct.pack("<B", index) + real(value)
    return out


def steps(dstrain, n):
    """n host steps: the stiffness at the start of the step, then the step."""
    return b"".join(call(3) + call(2, dstrain) for _ in range(n))


def props(**changes):
    p = list(SOFT_CLAY)
    for name, value in changes.items():
        p[PARAM[name]] = value
    return p


# Strain increments of one step, host sign, for each kind of test.
OEDO = (0.0, -1e-3, 0.0, 0.0, 0.0, 0.0)
OEDO_UNLOAD = (0.0, 5e-4, 0.0, 0.0, 0.0, 0.0)
ISO = (-3e-4, -3e-4, -3e-4, 0.0, 0.0, 0.0)
TRIAX_C_UNDRAINED = (5e-4, -1e-3, 5e-4, 0.0, 0.0, 0.0)  # no volume change
TRIAX_E_UNDRAINED = (-5e-4, 1e-3, -5e-4, 0.0, 0.0, 0.0)
TRIAX_C_DRAINED = (2e-4, -1e-3, 2e-4, 0.0, 0.0, 0.0)
SHEAR = (0.0, 0.0, 0.0, -2e-3, 0.0, 0.0)


def recipe_session(test, init):
    """A host session along the strain path of one test of the recipe."""
    kind = test["kind"]
    undrained = test.get("drainage") == "undrained"
    k0 = header(SOFT_CLAY, K0_STRESS, undrained=undrained)
    if kind == "isotropic":
        start = header(SOFT_CLAY, [-_sv] * 3 + [0.0] * 3)
        return start + init + steps(ISO, 6) + steps(tuple(-v / 2 for v in ISO), 4)
    if kind == "oedometer":
        return k0 + init + steps(OEDO, 6) + steps(OEDO_UNLOAD, 4) + steps(OEDO, 4)
    if kind == "triaxial":
        if test.get("direction") == "extension":
            path = TRIAX_E_UNDRAINED if undrained else tuple(-v for v in TRIAX_C_DRAINED)
        else:
            path = TRIAX_C_UNDRAINED if undrained else TRIAX_C_DRAINED
        return k0 + init + steps(path, 10)
    if "simple_shear" in kind:
        cycle = steps(SHEAR, 3) + steps(tuple(-v for v in SHEAR), 6) + steps(SHEAR, 3)
        return k0 + init + (cycle * 2 if kind.startswith("cyclic") else steps(SHEAR, 8))
    return k0 + init + steps(OEDO, 4)


def user_mod_seeds():
    oedo, oedo_unload, shear, triax_c = OEDO, OEDO_UNLOAD, SHEAR, TRIAX_C_UNDRAINED
    k0 = header(SOFT_CLAY, K0_STRESS)
    init = call(1) + call(4) + call(5)
    for test in RECIPE_DATA.get("test", []):
        yield "recipe_" + test["name"].replace("-", "_"), recipe_session(test, init)
    yield "overconsolidated_ocr2", header(props(OCR=2.0), K0_STRESS) + init + steps(oedo, 8)
    yield "preoverburden_pop20", header(props(POP=20.0), K0_STRESS) + init + steps(triax_c, 8)
    yield "negative_stepsize", header(props(StepSize=-1.0), K0_STRESS) + init + steps(oedo, 5)
    yield "default_alpha0_near_surface", header(props(alpha_0=0.0, M_e=1.2), K0_STRESS) + init + steps(oedo, 4)
    yield "rejected_steps", k0 + init + call(3) + call(2, oedo, flags=0x01) + call(2, shear, flags=0x81)
    yield "other_report_point", header(SOFT_CLAY, K0_STRESS, pos=(3, 7)) + init + steps(oedo, 2)
    yield "already_initialised_then_again", k0 + init + call(1) + steps(oedo, 2) + call(1)
    yield "task_codes_outside_range", k0 + call(1) + call(0, raw_task=0) + call(0, raw_task=7) + call(0, raw_task=-1) + steps(oedo, 1)
    yield "state_vars_count_40", header(SOFT_CLAY, K0_STRESS, nStateVars=40) + init + steps(oedo, 2)
    yield "state_vars_count_negative", header(SOFT_CLAY, K0_STRESS, nStateVars=-5) + init + steps(oedo, 2)
    # Bad input the library must survive.
    nan, inf = math.nan, math.inf
    yield "nan_stress", k0 + init + call(3) + call(2, oedo, overrides=[(0x08, 1, nan)])
    yield "tensile_stress", header(SOFT_CLAY, [50.0, 80.0, 50.0, 0.0, 0.0, 0.0]) + init + steps(oedo, 2)
    yield "zero_pm", k0 + init + call(3) + call(2, oedo, overrides=[(0x02, 7, 0.0)])
    yield "negative_pm", k0 + init + call(3) + call(2, oedo, overrides=[(0x02, 7, -50.0)])
    yield "never_initialised", k0 + steps(oedo, 2)
    yield "lambda_equals_kappa_in_task2", k0 + init + call(3) + call(2, oedo, overrides=[(0x04, 2, 0.02)])
    yield "stepsize_zero", header(props(StepSize=0.0), K0_STRESS) + init + steps(oedo, 2)
    yield "stepsize_nan", header(props(StepSize=nan), K0_STRESS) + init + steps(oedo, 2)
    yield "huge_strain", k0 + init + call(3) + call(2, (1e300, -1e300, 0.0, 1e300, 0.0, 0.0))
    yield "infinite_strain_negative_stepsize", header(props(StepSize=-1.0), K0_STRESS) + init + call(3) + call(2, (0.0, -inf, 0.0, 0.0, 0.0, 0.0))
    yield "nan_dmat", k0 + init + call(3) + call(2, oedo, overrides=[(0x20, 7, nan)])
    # Inputs that were slow: the sub-step of a random host session that took
    # 33.8 s (its image-point search settled a long stretch trial by trial),
    # a state never initialised with a tiny a_r and StepSize 0, and a huge
    # M_c.
    yield "slow_search_reproducer", header(SLOW_PROPS, SLOW_SIG0, SLOW_STATE, undrained=True, pw0=SLOW_PW0) + call(3) + call(2, SLOW_DSTRAIN)
    yield "never_initialised_tiny_a_r", header(props(a_r=8.7e-165, StepSize=0.0), K0_STRESS) + steps(oedo, 2)
    yield "huge_M_c", header(props(M_c=1.2e209), K0_STRESS) + init + steps(oedo, 4)
    # Each stop, in a forked child.
    yield "stop_invalid_model", header(SOFT_CLAY, K0_STRESS, iMod=2) + call(3)
    yield "stop_pop_and_ocr", header(props(OCR=2.0, POP=10.0), K0_STRESS) + call(1)
    yield "stop_pop_negative", header(props(POP=-10.0), K0_STRESS) + call(1)
    yield "stop_ocr_negative", header(props(OCR=-1.0), K0_STRESS) + call(1)
    yield "stop_lambda_equals_kappa", header(props(**{"lambda": 0.02}), K0_STRESS) + call(1)
    yield "stop_pm_zero_stress", header(SOFT_CLAY, [0.0] * 6) + call(1)
    yield "stop_pm_nc_equals_alpha0", header(props(N_c=0.2), K0_STRESS) + call(1)


def catalogue_seeds():
    def rec(export, model, index, length, raw=0x38):
        return struct.pack("<Biiq", (export % 7) | raw if export < 7 else export, model, index, length)

    # Selector bits 0x08, 0x10, 0x20 take the raw model, index and length.
    everything = b""
    for export in range(7):
        for index in range(0, 23):
            everything += rec(export, 1, index, 20 if export == 1 else 0)
    yield "every_index", everything
    yield "wrong_models", b"".join(rec(e, m, 1, 20) for e in range(7) for m in (0, 2, 3, -1, 2**31 - 1, -2**31))
    yield "wrong_indices", b"".join(rec(e, 1, i, 20) for e in (3, 4, 6) for i in (0, -1, 22, 18, 2**31 - 1, -2**31))
    yield "model_name_lengths", b"".join(rec(1, m, 0, n) for m in (1, 3) for n in (0, -1, -2**63, 1, 2, 8, 9, 10, 11, 20, 255, 256, 1000))


def dictionary_entries():
    """Reals every path must survive, as 8-byte payloads, and the marker."""
    values = {
        "zero": 0.0, "minus_zero": -0.0, "one": 1.0, "minus_one": -1.0, "marker": 123.0,
        "nan": math.nan, "inf": math.inf, "minus_inf": -math.inf, "huge": 1e300,
        "minus_huge": -1e300, "max": 1.7976931348623157e308, "denormal": 5e-324,
        "two_pow_31": 2.0**31, "kappa": 0.02, "lambda": 0.2, "thousandth_f": 0.0010000000474974513,
        "minus_thousandth_f": -0.0010000000474974513, "k0_vertical": -100.0,
    }
    for name, v in values.items():
        yield name, struct.pack("<d", v)
    # Tag bytes in front of a payload: raw value, NaN, infinity, power of ten.
    for tag in (1, 4, 5, 6):
        yield f"tag_{tag}", struct.pack("<B", tag)


def write_dictionary(target, entries):
    lines = [f"# {target}: values for the mutator; written by make_corpus.py"]
    for name, data in entries:
        lines.append(f'{name}="' + "".join(f"\\x{b:02x}" for b in data) + '"')
    (HERE / f"{target}.dict").write_text("\n".join(lines) + "\n")


def catalogue_dictionary():
    for v in (0, 1, 2, 17, 18, 21, 22, -1, 2**31 - 1, -2**31):
        yield f"i32_{v}".replace("-", "m"), struct.pack("<i", v)
    for v in (0, -1, 1, 8, 9, 255, 256, -2**63):
        yield f"i64_{v}".replace("-", "m"), struct.pack("<q", v)


def write(target, seeds):
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.iterdir():
        old.unlink()
    for name, data in seeds:
        (folder / name).write_bytes(data)
    print(f"{target}: {len(list(folder.iterdir()))} seeds in {folder}")


if __name__ == "__main__":
    write("fuzz_user_mod", user_mod_seeds())
    write("fuzz_catalogue", catalogue_seeds())
    write_dictionary("fuzz_user_mod", dictionary_entries())
    write_dictionary("fuzz_catalogue", catalogue_dictionary())
