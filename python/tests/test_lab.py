"""Recipes, run and fit from Python against the command."""
import filecmp
import pydoc

import pytest

import tervalin
from conftest import EXAMPLES, lab_command

RECIPE = EXAMPLES / "fit-soft-clay.toml"


@pytest.fixture(scope="module")
def command_run(tmp_path_factory):
    out = tmp_path_factory.mktemp("command-run")
    code, _, err = lab_command("run", RECIPE, "-o", out, "--no-progress", "--no-plots")
    assert code == 0, err
    return out


def test_run_writes_what_the_command_writes(command_run, tmp_path):
    res = tervalin.lab.run(RECIPE, tmp_path, plots=False)
    assert res.exit_code == 0
    for name in ("oedometer.csv", "ciu.csv", "derived.csv", "summary.txt"):
        assert filecmp.cmp(command_run / name, tmp_path / name, shallow=False), name


def test_run_returns_the_tables_statuses_and_derived_quantities(command_run, tmp_path):
    res = tervalin.lab.run(RECIPE, tmp_path, plots=False)
    # The fitting example runs at the StepSize its curves were made with, 4,
    # where the accuracy check finds the CIU test not converged: the status
    # says so after "completed".
    assert set(res.status) == {"oedometer", "ciu"}
    assert all(s.startswith("completed") for s in res.status.values()), res.status
    assert res.failed == {"oedometer": False, "ciu": False}
    ciu = res.tables["ciu"]
    assert ciu.attrs["units"]["q"] == "kPa" and ciu.attrs["units"]["eps_yy"] == "-"
    # The frame holds the command's numbers to the last bit.
    with open(command_run / "ciu.csv") as f:
        f.readline()
        last = f.readlines()[-1].strip().split(",")
    assert [repr(v) for v in ciu.iloc[-1].tolist()][:20] == [
        repr(float(v)) for v in last][:20]
    su = res.derived.set_index("test").loc["ciu", "su_peak"]
    assert su == pytest.approx(24.0759, rel=1e-4)


def test_a_recipe_reads_the_same_from_a_file_a_string_and_a_dict(tmp_path):
    import toml

    text = RECIPE.read_text()
    from_file = tervalin.lab.run(RECIPE, tmp_path / "file", plots=False)
    from_text = tervalin.lab.run(tervalin.recipe(text, file=RECIPE), tmp_path / "text",
                                 plots=False)
    from_dict = tervalin.lab.run(tervalin.recipe(toml.loads(text), file=RECIPE),
                                 tmp_path / "dict", plots=False)
    for other in (from_text, from_dict):
        for name, table in from_file.tables.items():
            assert table.equals(other.tables[name])


@pytest.mark.parametrize("text, message", [
    ('title = "x"\n[parameters]\nkappa = "soft"\n', r"<string>:3: key 'parameters.kappa' must be a number"),
    ('title = "x"\n[parameters\n', r"<string>:2"),
    ('title = "x"\n[parameters]\nkappa = 0.02\n', r"<string>"),
])
def test_recipe_errors_carry_the_laboratory_message(text, message):
    with pytest.raises(tervalin.RecipeError, match=message):
        tervalin.recipe(text)


def test_an_unknown_parameter_or_test_is_refused_with_the_command_words():
    rec = tervalin.recipe(RECIPE)
    with pytest.raises(tervalin.RecipeError, match="kapa"):
        rec.with_parameters(kapa=0.1)
    with pytest.raises(tervalin.RecipeError, match="no test named 'cid'"):
        tervalin.lab.run(rec, plots=False, tests=["cid"])


def test_figures_are_the_laboratory_files_and_matplotlib_figures(tmp_path):
    res = tervalin.lab.run(RECIPE, tmp_path, tests=["oedometer"])
    assert res.figures["oedometer"].endswith("oedometer.png")
    fig = res.figure("oedometer")
    assert fig.axes and fig.axes[0].images


def test_fit_gives_the_command_results(tmp_path):
    code, _, err = lab_command("fit", RECIPE, "-o", tmp_path / "command", "--no-plots",
                               "--no-progress")
    assert code == 0, err
    res = tervalin.lab.fit(RECIPE, tmp_path / "python", plots=False)
    assert res.exit_code == 0
    for name in ("parameters.csv", "curves.csv", "sensitivity.csv", "correlation.csv",
                 "fitted.toml", "host-parameters.txt"):
        assert filecmp.cmp(tmp_path / "command" / name, tmp_path / "python" / name,
                           shallow=False), name
    # The curves carry 1 % noise: the fitted lambda lies within 1 % of the
    # value they were made with, inside its own interval.
    lo, hi = res.interval("lambda")
    assert lo < res.values["lambda"] < hi
    assert res.values["lambda"] == pytest.approx(0.2, rel=0.01)
    # fitted.toml is ready for run.
    assert tervalin.lab.run(res.fitted_recipe, tmp_path / "rerun", plots=False).exit_code == 0
    # Exported for any values, as the fit writes them for its own.
    exported = tervalin.lab.export(RECIPE, res.values, tmp_path / "export")
    for path in exported:
        name = path.rsplit("/", 1)[1]
        assert filecmp.cmp(path, tmp_path / "python" / name, shallow=False), name


def test_fit_settings_are_checked_before_any_run(tmp_path):
    text = RECIPE.read_text().replace("lower = 0.6, upper = 1.8", "lower = 1.9, upper = 1.8")
    with pytest.raises(tervalin.RecipeError, match=r"fit-soft-clay.toml:\d+: .*M_c"):
        tervalin.lab.fit(tervalin.recipe(text, file=RECIPE), tmp_path)


def test_help_says_what_the_command_docs_say():
    text = pydoc.render_doc(tervalin.lab.run, renderer=pydoc.plaintext)
    for words in ("--no-plots", "--step-size", "--keep-trace", "manifest.toml",
                  "never reported as completed"):
        assert words in text
    assert "fitted.toml" in pydoc.render_doc(tervalin.lab.fit, renderer=pydoc.plaintext)
