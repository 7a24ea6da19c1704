"""The portfolio report: its figures, which sections it holds, and that it stands alone."""

import os
import re
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import dmgratio

# Six data files as dmgratio-batch writes them: four assessed (one of them NaN,
# two with a collapse) and two errors.
TABLE_CSV = '''\
file,status,result,ratio,collapsed_storeys,code,statements,message,hints
a.dat,ok,0.2500000,0.25,,,,,
b.dat,ok,0.5000000,0.5,2 3,,,,
c.dat,error,,,,EOF,29,"end of file, record 3",
d.dat,ok,0.1250000,0.125,1,,,,a hint; another
e.dat,error,,,,IO,23,"cannot open ""e.dat""",
f.dat,ok,NaN,nan,,,,,
'''
FIGURES = {"buildings": 6, "assessed": 4, "diagnostics": 2, "collapsed": 2,
           "mean": (0.25 + 0.5 + 0.125) / 3, "median": 0.25,
           "p95": 0.25 + 0.9 * 0.25, "max": 0.5}
NA = pd.NA


def old_frame():
    """The table as assess_many returned it before 2.0: key column, empty texts."""
    return pd.DataFrame({
        "building": ["a.dat", "b.dat", "c.dat", "d.dat", "e.dat", "f.dat"],
        "status": ["ok", "ok", "error", "ok", "error", "ok"],
        "ratio": np.array([0.25, 0.5, np.nan, 0.125, np.nan, np.nan], dtype=np.float32),
        "result": ["0.2500000", "0.5000000", "", "0.1250000", "", "NaN"],
        "collapsed_storeys": [(), (2, 3), (), (1,), (), ()],
        "code": ["", "", "EOF", "", "IO", ""],
        "statements": [(), (), (29,), (), (23,), ()],
        "message": ["", "", "end of file, record 3", "", 'cannot open "e.dat"', ""],
        "hints": [(), (), (), ("a hint", "another"), (), ()]})


def new_frame():
    """The table as it is now: indexed by building, NA where absent."""
    frame = old_frame().set_index("building")
    ok = frame["status"] == "ok"
    for column in ("code", "message", "statements"):
        frame[column] = frame[column].where(~ok, NA)
    frame["result"] = frame["result"].where(ok, NA)
    return frame


def figures(page):
    return {name: float(value) for name, value in
            re.findall(r'data-figure="([a-z0-9-]+)" data-value="([^"]+)"', page)}


def sections(page):
    return set(re.findall(r'<section id="([a-z-]+)"', page)) | \
        set(re.findall(r'<figure class="chart" id="(chart-[a-z-]+?)(?:-[0-9]+)?"', page))


def storeys_frame(keys, storeys=3):
    rows = [(key, s) for key in keys for s in range(1, storeys + 1)]
    frame = pd.DataFrame(rows, columns=["building", "storey"])
    for k in range(1, 10):
        frame[f"rank{k}"] = pd.array([1 + (s + k) % 3 for _, s in rows], dtype="Int8")
    for k in range(1, 10):
        frame[f"ratio{k}"] = np.float32(0.05 * k)
    return frame


def stats_frame(keys, classes=None):
    n = len(keys)
    frame = pd.DataFrame({"building": keys, "realisations": 100, "failed": 1, "nan": 0,
                          "mean": np.linspace(0.1, 0.4, n), "std": 0.05,
                          "min": 0.0, "max": 0.9, "q0.05": np.linspace(0.02, 0.2, n),
                          "q0.5": np.linspace(0.1, 0.4, n), "q0.95": np.linspace(0.3, 0.8, n),
                          "collapse_fraction": np.linspace(0, 0.6, n)})
    if classes:
        frame["class"] = [classes[k % len(classes)] for k in range(n)]
    return frame


@pytest.fixture
def table_csv(tmp_path):
    path = tmp_path / "table.csv"
    path.write_text(TABLE_CSV)
    return path


@pytest.mark.parametrize("form", ["csv", "old frame", "new frame"])
def test_summary_figures_are_the_tables_whatever_its_form(table_csv, form):
    result = {"csv": table_csv, "old frame": old_frame(), "new frame": new_frame()}[form]
    page = dmgratio.report(result)
    got = figures(page)
    assert {k: got[k] for k in FIGURES} == pytest.approx(FIGURES, rel=1e-12)
    # Diagnostics by code, and the assessed NaN told apart from the figures.
    assert re.findall(r'data-code="([A-Z]+)" data-value="([0-9]+)"', page) == [("EOF", "1"),
                                                                                ("IO", "1")]
    assert "1 assessed ratios are not finite" in page
    assert "end of file, record 3" in page and "cannot open &quot;e.dat&quot;" in page


SECTIONS = [
    # what is given, the sections and charts it must hold, and those it must not
    ("table", {"summary", "distribution", "chart-histogram", "collapses", "chart-collapses",
               "highest", "chart-highest", "diagnostics", "rows"},
     {"chart-storeys", "storey-maps", "realisations"}),
    ("errors only", {"summary", "diagnostics", "rows"},
     {"distribution", "collapses", "highest", "chart-histogram"}),
    ("no collapse", {"distribution", "highest"}, {"collapses", "chart-collapses"}),
    ("storeys", {"chart-storeys", "storey-maps", "chart-storeys"}, {"realisations"}),
    ("realisations", {"realisations", "chart-bands", "chart-collapse-fraction"},
     {"chart-classes", "storey-maps"}),
    ("classes", {"realisations", "chart-classes"}, set()),
]


@pytest.mark.parametrize("given, present, absent", SECTIONS, ids=[s[0] for s in SECTIONS])
def test_each_section_only_when_the_tables_hold_its_data(given, present, absent):
    table, storeys, stats = old_frame(), None, None
    if given == "errors only":
        table = table[table["status"] == "error"]
    elif given == "no collapse":
        table = table.assign(collapsed_storeys=[()] * len(table))
    elif given == "storeys":
        storeys = storeys_frame(["a.dat", "b.dat", "d.dat"])
    elif given == "realisations":
        stats = stats_frame(["a.dat", "b.dat", "d.dat"])
    elif given == "classes":
        stats = stats_frame(["a.dat", "b.dat", "d.dat"], classes=["RC", "steel"])
    found = sections(dmgratio.report(table, per_storey=storeys, realisations=stats))
    assert present <= found
    assert not absent & found


def storey_charts(page):
    return re.findall(r'<section id="storey-maps">.*?</section>', page, re.S) + \
        re.findall(r'<figure class="chart" id="chart-storeys">.*?</figure>', page, re.S)


def test_the_storeys_table_draws_alike_as_csv_or_frame(tmp_path):
    # Ranks as the package gives them (NA where none holds, indexed or not) and
    # as the batch writes them (0 where none holds).
    frame = storeys_frame(["a.dat", "b.dat", "d.dat"])
    frame.loc[frame["storey"] == 2, "rank4"] = NA
    csv = frame.assign(rank4=frame["rank4"].fillna(0)).rename(columns={"building": "file"})
    csv.to_csv(tmp_path / "storeys.csv", index=False)
    table = old_frame()
    pages = [dmgratio.report(table, per_storey=s)
             for s in (frame, frame.set_index("building"), tmp_path / "storeys.csv")]
    charts = [storey_charts(page) for page in pages]
    assert len(charts[0]) == 2 and "grey where no rank holds" in charts[0][0]
    assert charts[1] == charts[0] and charts[2] == charts[0]


@pytest.mark.parametrize("quantiles, band", [
    (("q0.05", "q0.5", "q0.95"), "a dot at the q0.5, a bar from q0.05 to q0.95"),
    (("q0.1", "q0.5", "q0.9", "q0.25"), "a dot at the q0.5, a bar from q0.1 to q0.9"),
    (("q0.5",), "a dot at the q0.5;"),
    ((), "a dot at the mean;"),
])
def test_the_realisations_band_is_drawn_from_the_quantiles_given(quantiles, band):
    stats = stats_frame(["a.dat", "b.dat", "d.dat"])
    stats = stats.drop(columns=[c for c in ("q0.05", "q0.5", "q0.95") if c not in quantiles])
    for q in quantiles:
        stats[q] = stats.get(q, stats["mean"])
    page = dmgratio.report(old_frame(), realisations=stats)
    assert band in re.search(r'<desc id="chart-bands-desc">([^<]+)</desc>', page).group(1)


def test_the_statistics_of_assess_realisations_with_classes_joined():
    rng = np.random.default_rng(3)
    buildings, realisations, n = 12, 20, 3
    storeys = pd.DataFrame({"building": np.repeat(np.arange(buildings), n),
                            "storey": np.tile(np.arange(1, n + 1), buildings),
                            "height": 300.0, "area": 100.0})
    demands = pd.DataFrame(
        [(b, r, s, rng.uniform(0, 8), rng.uniform(200, 2000))
         for b in range(buildings) for r in range(realisations) for s in range(1, n + 1)],
        columns=["building", "realisation", "storey", "displacement", "acceleration"])
    demands.loc[5, "displacement"] = np.nan  # one realisation fails
    weights = pd.DataFrame(rng.dirichlet(np.ones(9), buildings),
                           columns=[f"w{k}" for k in range(1, 10)],
                           index=pd.Index(range(buildings), name="building"))
    stats = dmgratio.assess_realisations(demands, storeys, weights, storey_collapse=True)
    stats["class"] = np.where(stats.index % 2, "frame", "wall")
    page = dmgratio.report(new_frame(), realisations=stats)
    got = figures(page)
    assert (got["r-buildings"], got["r-realisations"], got["r-failed"]) == (
        buildings, buildings * realisations, 1)
    assert {"chart-bands", "chart-collapse-fraction", "chart-classes"} <= sections(page)
    assert re.search(r"<tr><td>frame<td>6<td>120<td>0<td>", page)
    assert re.search(r"<tr><td>wall<td>6<td>120<td>1<td>", page)


def test_the_page_stands_alone_and_every_chart_has_a_title_and_text(table_csv):
    storeys = storeys_frame(["a.dat", "b.dat", "d.dat"], storeys=4)
    page = dmgratio.report(table_csv, per_storey=storeys,
                           realisations=stats_frame(["a.dat", "b.dat"], classes=["RC"]))
    # Nothing that a browser would fetch: no address, no linked file, no font.
    assert not re.search(r"https?:|\bsrc=|<link|@import|@font-face", page)
    assert set(re.findall(r'href="(.)', page)) <= {"#"}
    assert set(re.findall(r"url\((.)", page)) <= {"#"}
    ids = re.findall(r'\bid="([^"]+)"', page)
    assert len(ids) == len(set(ids)), "an id used twice"
    charts = re.findall(r'<figure class="chart" id="([^"]+)">(.*?)</figure>', page, re.S)
    assert [name for name, _ in charts] == [
        "chart-histogram", "chart-storeys", "chart-collapses", "chart-highest", "chart-storeys-1",
        "chart-storeys-2", "chart-storeys-3", "chart-bands", "chart-collapse-fraction",
        "chart-classes"]
    for name, chart in charts:
        assert re.match(rf'<svg [^>]*role="img" aria-labelledby="{name}-title" '
                        rf'aria-describedby="{name}-desc">', chart), name
        title = re.search(rf'<title id="{name}-title">([^<]+)</title>', chart)
        text = re.search(rf'<desc id="{name}-desc">([^<]+)</desc>', chart)
        assert title and text and len(text.group(1)) > 40, name
    footer = page[page.index("<footer>"):]
    assert dmgratio.__version__ in footer and str(table_csv) in footer
    assert f"{len(TABLE_CSV):,} bytes" in footer
    import hashlib
    assert hashlib.sha256(TABLE_CSV.encode()).hexdigest() in footer


def test_the_table_holds_the_highest_ratios_and_every_error():
    rng = np.random.default_rng(5)
    count = 1100
    ratios = rng.random(count).astype(np.float32)
    table = pd.DataFrame({"building": [f"b{k}" for k in range(count + 3)],
                          "status": ["ok"] * count + ["error"] * 3,
                          "ratio": np.r_[ratios, [np.nan] * 3].astype(np.float32),
                          "collapsed_storeys": [()] * (count + 3),
                          "code": [""] * count + ["EOF", "IO", "EOF"],
                          "message": [""] * count + ["m1", "m2", "m3"]})
    page = dmgratio.report(table)
    body = page[page.index('<table id="table">'):]
    body = body[body.index("<tbody>"):body.index("</tbody>")]
    rows = [row.split("<td>")[1:] for row in body.split("<tr>")[1:]]
    assert len(rows) == 1000 + 3
    heads = re.findall(r"<button type=\"button\">([a-z_]+)</button>", page)
    assert heads == ["building", *dmgratio.RESULT_COLUMNS]
    ratio = heads.index("ratio")
    shown = np.array([r[ratio] for r in rows[:1000]]).astype(np.float32)
    assert (np.diff(shown) <= 0).all() and shown[0] == ratios.max()
    assert shown[-1] == np.sort(ratios)[-1000]
    assert [r[0] for r in rows[1000:]] == ["b1100", "b1101", "b1102"]


def test_a_portfolio_of_ten_to_the_five_buildings_fits_in_five_megabytes():
    rng = np.random.default_rng(11)
    count, storeys = 100_000, 5
    error = rng.random(count) < 0.02
    collapsed = np.empty(count, dtype=object)
    for k, c in enumerate(rng.random(count) < 0.05):
        collapsed[k] = (int(rng.integers(1, storeys + 1)),) if c else ()
    table = pd.DataFrame({
        "status": np.where(error, "error", "ok"),
        "ratio": np.where(error, np.nan, rng.beta(2, 8, count)).astype(np.float32),
        "collapsed_storeys": collapsed,
        "code": np.where(error, "MISSING", ""),
        "message": np.where(error, "storey 1 has no height", "")},
        index=pd.Index(np.arange(count), name="building"))
    per_storey = storeys_frame(np.arange(count)[~error], storeys=storeys)
    page = dmgratio.report(table, per_storey=per_storey)
    assert len(page.encode()) <= 5 * 2**20


@pytest.fixture
def run(tmp_path):
    env = {**os.environ, "SOURCE_DATE_EPOCH": "1800000000"}

    def run(*args):
        return subprocess.run([sys.executable, "-m", "dmgratio", *args], cwd=tmp_path, env=env,
                              capture_output=True, timeout=120)
    return run


def test_the_command_writes_what_the_function_makes(tmp_path, table_csv, run, monkeypatch):
    storeys_frame(["a.dat", "b.dat", "d.dat"]).to_csv(tmp_path / "storeys.csv", index=False)
    stats_frame(["a.dat", "b.dat"]).to_csv(tmp_path / "stats.csv", index=False)
    done = run("report", "table.csv", "--storeys", "storeys.csv", "--realisations", "stats.csv",
               "--out", "report.html")
    assert (done.returncode, done.stdout, done.stderr) == (0, b"", b"")
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1800000000")
    assert (tmp_path / "report.html").read_bytes() == dmgratio.report(
        "table.csv", per_storey="storeys.csv", realisations="stats.csv").encode()
    assert "on 2027-01-15 08:00 UTC" in (tmp_path / "report.html").read_text()


FAULTS = [
    (["report", "none.csv", "--out", "r.html"], 1,
     b"python3 -m dmgratio report: [Errno 2] No such file or directory: 'none.csv'\n"),
    (["report", "bad.csv", "--out", "r.html"], 1,
     b"python3 -m dmgratio report: bad.csv lacks the column ratio\n"),
    (["report", "empty.csv", "--out", "r.html"], 1,
     b"python3 -m dmgratio report: empty.csv: No columns to parse from file\n"),
    (["report", "table.csv", "--storeys", "table.csv", "--out", "r.html"], 1,
     b"python3 -m dmgratio report: table.csv lacks the columns storey, rank1, rank2, rank3, "
     b"rank4, rank5, rank6, rank7, rank8, rank9, ratio1, ratio2, ratio3, ratio4, ratio5, ratio6, "
     b"ratio7, ratio8, ratio9\n"),
]


@pytest.mark.parametrize("args, status, stderr", FAULTS, ids=["absent", "columns", "empty",
                                                               "storeys"])
def test_the_command_names_a_faulty_input_and_writes_nothing(tmp_path, table_csv, run, args,
                                                             status, stderr):
    (tmp_path / "bad.csv").write_text("file,status\na.dat,ok\n")
    (tmp_path / "empty.csv").write_text("")
    done = run(*args)
    assert (done.returncode, done.stdout, done.stderr) == (status, b"", stderr)
    assert not (tmp_path / "r.html").exists()


def test_the_command_wants_its_output_named(run):
    done = run("report", "table.csv")
    assert done.returncode == 2 and b"--out" in done.stderr
