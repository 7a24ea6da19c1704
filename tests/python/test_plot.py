"""Assessment.plot() draws with matplotlib's Agg backend and writes an image."""

import matplotlib

import dmgratio
from conftest import EXAMPLES

matplotlib.use("Agg")


def test_plot_writes_an_image_with_the_collapse_marked(tmp_path):
    a = dmgratio.assess_file(EXAMPLES / "worked.dat")
    ax = a.plot(path=tmp_path / "worked.png")
    data = (tmp_path / "worked.png").read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) > 2000
    assert [t.get_text() for t in ax.texts] == ["collapse"]
    assert ax.get_title() == "damage ratio 0.2533333"
    assert ax.images[0].get_array().shape == (3, 9)
