"""The calibration notebook runs headless and draws its figures."""
import nbformat
from nbclient import NotebookClient

from conftest import EXAMPLES

NOTEBOOK = EXAMPLES / "notebooks" / "calibrate.ipynb"


def test_the_notebook_runs_and_draws_its_figures(tmp_path, monkeypatch):
    monkeypatch.setenv("TERVALIN_NOTEBOOK_OUT", str(tmp_path))
    monkeypatch.setenv("TERVALIN_NOTEBOOK_STEPS", "20")
    nb = nbformat.read(NOTEBOOK, as_version=4)
    # Debian's Jupyter kernel runs /usr/bin/python3, the interpreter with the package.
    client = NotebookClient(nb, timeout=600, kernel_name="python3",
                            resources={"metadata": {"path": str(NOTEBOOK.parent)}})
    client.execute()  # raises CellExecutionError on a cell that fails
    images = [o for c in nb.cells if c.cell_type == "code" for o in c.get("outputs", [])
              if "image/png" in o.get("data", {})]
    assert len(images) >= 3  # the fit's figure, the corner plot, the bands
    for name in ("notebook-corner.png", "notebook-bands.png", "export/fitted.toml",
                 "export/host-parameters.txt", "posterior/samples.csv"):
        assert (tmp_path / name).stat().st_size > 0, name
