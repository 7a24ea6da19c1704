"""The portfolio report: one HTML page of a result table, with nothing to fetch.

Charts are drawn by matplotlib as SVG and set inline; the page's styles and
its one small script (sorting and filtering the table) are inline too, so the
file opens offline and makes no request of any kind.
"""

import datetime
import hashlib
import html
import io
import os
import re

import numpy as np

from . import _core, _report_page

# The table of the page: this many highest ratios, and every error row.
TABLE_ROWS = 1000
HIGHEST = 20            # the highest ratios charted and listed
HEAT_MAPS = 5           # buildings drawn storey by storey
EXAMPLES = 5            # examples shown for each diagnostic code
BANDS = 30              # buildings drawn with their realisations' band

# The tables' columns as the library states them, for the batch and the package alike.
RESULT_COLUMNS = tuple(_core.result_columns)
RANK_COLUMNS = tuple(c for c in _core.storey_result_columns if c.startswith("rank"))
RATIO_COLUMNS = tuple(c for c in _core.storey_result_columns if c.startswith("ratio"))
COMPONENTS = len(RANK_COLUMNS)
RANKS = 5               # the structural component's ranks; the others use 1 to 3

# Collapse is told by a hatch as well as a colour, so that it shows in greyscale.
PLAIN = "#6a9fd4"
COLLAPSED = "#7a1f1f"
HATCH = "///"
RESULT_KEYS = ("file", _core.building_key)  # data files' key, tables' key


def _esc(value):
    return html.escape(str(value), quote=True)


class _Input:
    """One input as the footer names it: name, size, digest."""

    def __init__(self, role, name, size, digest):
        self.role, self.name, self.size, self.digest = role, name, size, digest


def _file_input(role, path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    size = os.path.getsize(path)
    return _Input(role, os.fspath(path), f"{size:,} bytes", "sha256 " + digest.hexdigest())


def _frame_input(role, frame):
    import pandas as pd

    # Over pandas' own hash of each row, which is quick where writing the frame out is not.
    digest = hashlib.sha256(repr(list(frame.columns)).encode())
    digest.update(pd.util.hash_pandas_object(frame, index=True).to_numpy().tobytes())
    return _Input(role, "a DataFrame", f"{len(frame):,} rows × {len(frame.columns)} columns",
                  "sha256 of its rows' pandas hashes " + digest.hexdigest())


def _read_csv(path, **options):
    """pandas.read_csv, its faults naming the file."""
    import pandas as pd

    try:
        return pd.read_csv(path, **options)
    except (pd.errors.EmptyDataError, pd.errors.ParserError) as e:
        raise ValueError(f"{os.fsdecode(path)}: {e}") from None


def _is_path(value):
    return isinstance(value, (str, bytes, os.PathLike))


def _keyed(frame, keys):
    """The frame with its key as the first column, named as found, and the key's name."""
    for key in keys:
        if key in frame.columns:
            return frame, key
    name = frame.index.name if frame.index.name is not None else keys[-1]
    return frame.reset_index(names=name) if hasattr(frame, "reset_index") else frame, name


def _texts(series):
    """A column of text, empty where absent (NA, None, NaN)."""
    return series.astype(object).where(series.notna(), "").astype(str)


def _storey_tuple(value):
    if isinstance(value, str):
        if not value:
            return ()
        return tuple(int(v) for v in value.split())
    if value is None or (isinstance(value, float) and value != value):
        return ()
    try:
        return tuple(int(v) for v in value)
    except TypeError:
        return ()


def _joined(value, separator):
    if isinstance(value, str):
        return value
    if value is None or (isinstance(value, float) and value != value):
        return ""
    try:
        return separator.join(str(v[0] if isinstance(v, tuple) else v) for v in value)
    except TypeError:
        return ""


def _require(frame, columns, source, what):
    absent = [c for c in columns if c not in frame.columns]
    if absent:
        name = os.fsdecode(source) if _is_path(source) else what
        raise ValueError(f"{name} lacks the column{'s' if len(absent) > 1 else ''} "
                         + ", ".join(absent))


class _Table:
    """The result table made uniform: text keys, float64 ratios, tuples of collapsed storeys."""

    def __init__(self, result):
        if _is_path(result):
            self.path = os.fsdecode(result)
            self.input = _file_input("result table", result)
            frame = _read_csv(result, dtype=str, keep_default_na=False, na_filter=False)
            self.key = frame.columns[0]
        else:
            self.path = None
            self.input = _frame_input("result table", result)
            frame, self.key = _keyed(result, RESULT_KEYS)
        _require(frame, ("status", "ratio"), result, "the result table")
        self.keys = _texts(frame[self.key]).to_numpy()
        self.status = _texts(frame["status"]).to_numpy()
        ratio = frame["ratio"]
        if ratio.dtype == object:
            text = ratio.astype(str).to_numpy()
            self.ratio_text = text
            self.ratio = np.where(text == "", "nan", text).astype(np.float64)
        else:
            self.ratio_text = None
            self.ratio = ratio.to_numpy(dtype=np.float64, na_value=np.nan)
        self.ratio32 = self.ratio.astype(np.float32)

        def column(name, convert):
            out = np.empty(len(frame), dtype=object)
            if name not in frame.columns:
                out.fill(convert(""))
                return out
            values = frame[name].to_numpy()
            if self.path is not None and convert is not _storey_tuple:
                return values  # text as the CSV holds it
            # One by one, so that numpy takes no tuple for a row of the array.
            for i, v in enumerate(values):
                out[i] = convert(v)
            return out

        self.result = column("result", lambda v: _joined(v, ""))
        self.collapsed = column("collapsed_storeys", _storey_tuple)
        self.code = column("code", lambda v: _joined(v, ""))
        self.statements = column("statements", lambda v: _joined(v, " "))
        self.message = column("message", lambda v: _joined(v, ""))
        self.hints = column("hints", lambda v: _joined(v, "; "))
        self.ok = self.status == "ok"
        self.error = ~self.ok
        self.has_collapse = self.ok & np.array([len(c) > 0 for c in self.collapsed], dtype=bool)
        self.finite = self.ok & np.isfinite(self.ratio)

    def __len__(self):
        return len(self.keys)

    def ratio_str(self, i):
        if self.ratio_text is not None:
            return self.ratio_text[i]
        value = self.ratio32[i]
        if value != value and not self.ok[i]:
            return ""
        return str(value)

    def highest(self, count):
        """Rows of assessed buildings with the highest ratios, highest first."""
        rows = np.flatnonzero(self.finite)
        order = np.argsort(-self.ratio[rows], kind="stable")
        return rows[order[:count]]


class _Storeys:
    """The storeys table: storeys per building, and each building's ranks and repair ratios."""

    def __init__(self, per_storey):
        import pandas as pd

        ranks, ratios = list(RANK_COLUMNS), list(RATIO_COLUMNS)
        if _is_path(per_storey):
            self.input = _file_input("storeys table", per_storey)
            header = _read_csv(per_storey, nrows=0).columns
            key = header[0] if len(header) else "file"
            wanted = [key, "storey"] + ranks + ratios
            frame = _read_csv(per_storey, usecols=[c for c in wanted if c in header],
                              dtype={key: str, **{c: np.float32 for c in wanted[1:]}},
                              keep_default_na=False,
                              na_values={c: ["", "NA", "nan"] for c in wanted[1:]})
        else:
            self.input = _frame_input("storeys table", per_storey)
            frame, key = _keyed(per_storey, RESULT_KEYS)
        _require(frame, ["storey"] + ranks + ratios, per_storey, "the storeys table")
        # A CSV's keys are text as read; a frame's may be anything.
        self.keys = (frame[key] if _is_path(per_storey) else _texts(frame[key])).to_numpy()
        codes, self.buildings = pd.factorize(self.keys)
        self.count = np.bincount(codes, minlength=len(self.buildings))
        self.codes = codes
        self.storey = frame["storey"].to_numpy(dtype=np.float64, na_value=np.nan)
        self.frame = frame
        self.ranks, self.ratios = ranks, ratios

    def storeys_of(self, keys):
        """Each key's number of storeys, 0 where the table has none."""
        import pandas as pd

        at = pd.Index(self.buildings).get_indexer(keys)
        return np.where(at >= 0, self.count[np.maximum(at, 0)], 0)

    def building(self, key):
        """(storeys, ranks[N, 9] with NaN for no rank, ratios[N, 9]) of one building, or None."""
        where = np.flatnonzero(self.keys == key)
        if len(where) == 0:
            return None
        rows = self.frame.iloc[where]
        order = np.argsort(self.storey[where], kind="stable")
        rank = rows[self.ranks].to_numpy(dtype=np.float64, na_value=np.nan)[order]
        rank[rank == 0] = np.nan
        ratio = rows[self.ratios].to_numpy(dtype=np.float64, na_value=np.nan)[order]
        return self.storey[where][order], rank, ratio


class _Realisations:
    """The realisations' statistics per building, with the band's quantiles found by name."""

    def __init__(self, realisations):
        if _is_path(realisations):
            self.input = _file_input("realisation statistics", realisations)
            header = _read_csv(realisations, nrows=0).columns
            key = header[0] if len(header) else "building"
            missing = ["", "NA", "NaN", "nan", "-nan"]
            frame = _read_csv(realisations, dtype={key: str}, keep_default_na=False,
                              na_values={c: missing for c in header[1:]})
        else:
            self.input = _frame_input("realisation statistics", realisations)
            frame, key = _keyed(realisations, RESULT_KEYS)
        _require(frame, ("realisations", "failed", "mean", "collapse_fraction"), realisations,
                 "the realisation statistics")
        self.key = key
        self.keys = _texts(frame[key]).to_numpy()
        self.frame = frame
        quantiles = sorted((float(c[1:]), c) for c in frame.columns
                           if re.fullmatch(r"q[0-9.]+", c) and _is_number(c[1:]))
        self.low = quantiles[0][1] if quantiles else None
        self.high = quantiles[-1][1] if len(quantiles) > 1 else None
        self.median = next((c for q, c in quantiles if q == 0.5), None)

    def column(self, name):
        return self.frame[name].to_numpy(dtype=np.float64, na_value=np.nan)


def _is_number(text):
    try:
        float(text)
        return True
    except ValueError:
        return False


# Charts ---------------------------------------------------------------------

class _Charts:
    """Draws figures with matplotlib into inline SVG, each with its title and text alternative."""

    def __init__(self):
        import matplotlib
        from matplotlib.figure import Figure

        self._matplotlib = matplotlib
        self._figure = Figure
        self.count = 0

    def new(self, width=6.4, height=3.2, left=0.75, top=0.15, **subplots):
        """A figure and its axes, with margins in inches: a layout engine would draw it twice."""
        figure = self._figure(figsize=(width, height))
        axes = figure.subplots(**subplots)
        figure.subplots_adjust(left=left / width, right=1 - 0.2 / width, bottom=0.55 / height,
                               top=1 - top / height)
        return figure, axes

    def svg(self, figure, name, title, text):
        """The figure as an inline SVG element labelled by its title and described by `text`."""
        self.count += 1
        buffer = io.StringIO()
        settings = {"svg.fonttype": "none", "svg.hashsalt": f"{name}-{self.count}",
                    "svg.image_inline": True}
        with self._matplotlib.rc_context(settings):
            figure.savefig(buffer, format="svg", metadata={"Date": None, "Creator": None})
        svg = buffer.getvalue()
        svg = svg[svg.index("<svg"):]
        # Nothing named by address: no metadata, no namespaces an HTML page does not need.
        svg = re.sub(r"<metadata>.*?</metadata>\s*", "", svg, count=1, flags=re.S)
        svg = re.sub(r"<defs>\s*<style[^>]*>.*?</style>\s*</defs>\s*", "", svg, count=1, flags=re.S)
        svg = re.sub(r'\s+xmlns(:xlink)?="[^"]*"', "", svg)
        svg = svg.replace("xlink:href=", "href=")
        # Groups are named alike in every figure and referenced by none; the ids
        # that are referenced (clips, hatches, markers) are salted by figure.
        svg = re.sub(r'<g id="[^"]*"', "<g", svg)
        ident = f"chart-{name}"
        opening = svg.index(">") + 1
        svg = (svg[:opening - 1]
               + f' role="img" aria-labelledby="{ident}-title" aria-describedby="{ident}-desc">'
               + f'<title id="{ident}-title">{_esc(title)}</title>'
               + f'<desc id="{ident}-desc">{_esc(text)}</desc>' + svg[opening:])
        return (f'<figure class="chart" id="{ident}">{svg}'
                f'<figcaption><strong>{_esc(title)}</strong> {_esc(text)}</figcaption></figure>\n')


def _label(key, width=28):
    """A key short enough to label a bar: its end, where paths differ."""
    text = str(key)
    return text if len(text) <= width else "…" + text[-(width - 1):]


def _label_room(labels, points):
    """Inches to the left of the axes for these labels at this size, in a plain sans-serif."""
    return 0.25 + max((len(t) for t in labels), default=1) * points * 0.62 / 72


def _fmt(value, digits=4):
    if value != value:
        return "NaN"
    if np.isinf(value):
        return "∞" if value > 0 else "−∞"
    return f"{value:.{digits}f}"


def _legend_patches(matplotlib):
    patches = matplotlib.patches
    return [patches.Patch(facecolor=PLAIN, edgecolor="black", label="no collapse"),
            patches.Patch(facecolor=COLLAPSED, edgecolor="white", hatch=HATCH, label="a collapse")]


def _histogram(charts, table):
    rows = np.flatnonzero(table.finite)
    values = table.ratio[rows]
    top = float(values.max()) if len(values) else 1.0
    edges = np.linspace(0.0, max(top, 1e-6) * 1.0000001 if top > 0 else 1.0, 41)
    low = float(min(values.min(), 0.0))
    edges[0] = low
    collapsed = table.has_collapse[rows]
    plain, _ = np.histogram(values[~collapsed], bins=edges)
    hit, _ = np.histogram(values[collapsed], bins=edges)
    figure, ax = charts.new()
    widths = np.diff(edges)
    ax.bar(edges[:-1], plain, width=widths, align="edge", color=PLAIN, edgecolor="black",
           linewidth=0.3)
    ax.bar(edges[:-1], hit, width=widths, bottom=plain, align="edge", color=COLLAPSED,
           edgecolor="white", hatch=HATCH, linewidth=0.3)
    ax.set_xlabel("damage ratio")
    ax.set_ylabel("buildings")
    ax.legend(handles=_legend_patches(charts._matplotlib), loc="upper right")
    full = int(np.argmax(plain + hit))
    text = (f"A histogram of the {len(values):,} finite ratios of the assessed buildings in "
            f"{len(edges) - 1} bins from {_fmt(edges[0])} to {_fmt(edges[-1])}: "
            f"{int(plain.sum()):,} buildings without a collapse (plain bars) and "
            f"{int(hit.sum()):,} with one (hatched bars, stacked on top). The fullest bin, "
            f"{_fmt(edges[full])} to {_fmt(edges[full + 1])}, holds {int(plain[full] + hit[full]):,}.")
    return charts.svg(figure, "histogram", "Distribution of the damage ratios", text)


def _by_storeys(charts, table, storeys):
    rows = np.flatnonzero(table.finite)
    counts = storeys.storeys_of(table.keys[rows])
    rows, counts = rows[counts > 0], counts[counts > 0]
    if len(rows) == 0:
        return ""
    values = table.ratio[rows]
    levels = np.unique(counts)
    groups = [values[counts == n] for n in levels]
    figure, ax = charts.new()
    ax.boxplot(groups, positions=levels, whis=(5, 95), showfliers=False, widths=0.6,
               patch_artist=True, boxprops={"facecolor": PLAIN},
               medianprops={"color": "black", "linewidth": 1.5})
    step = max(len(levels) // 15, 1)
    ax.set_xticks(levels[::step], [str(n) for n in levels[::step]])
    ax.set_xlim(levels[0] - 1, levels[-1] + 1)
    ax.set_xlabel("number of storeys")
    ax.set_ylabel("damage ratio")
    medians = np.array([np.median(g) for g in groups])
    best = int(np.argmax(medians))
    text = (f"Box plots of the ratio for each number of storeys, from {levels[0]} to {levels[-1]} "
            f"({len(rows):,} buildings): boxes span the quartiles, the line is the median, the "
            f"whiskers reach the 5th and 95th percentiles. The highest median, "
            f"{_fmt(medians[best])}, is at {levels[best]} storeys "
            f"({len(groups[best]):,} buildings).")
    return charts.svg(figure, "storeys", "Damage ratio against the number of storeys", text)


def _collapses(charts, table):
    storeys = [s for c in table.collapsed[table.has_collapse] for s in c]
    if not storeys:
        return ""
    counts = np.bincount(storeys)
    levels = np.flatnonzero(counts)
    figure, ax = charts.new()
    ax.bar(levels, counts[levels], width=0.8, color=COLLAPSED, edgecolor="white", hatch=HATCH)
    ax.set_xlabel("storey")
    ax.set_ylabel("buildings collapsing there")
    most = int(levels[np.argmax(counts[levels])])
    text = (f"Hatched bars: for each storey, how many buildings collapse at it. "
            f"{int(table.has_collapse.sum()):,} buildings collapse at one storey or more, at "
            f"storeys {levels[0]} to {levels[-1]}; storey {most} most often "
            f"({int(counts[most]):,} buildings).")
    return charts.svg(figure, "collapses", "Collapses by storey", text)


def _highest_chart(charts, table, rows):
    labels = [_label(k) for k in table.keys[rows]]
    figure, ax = charts.new(height=1.1 + 0.22 * len(rows), left=_label_room(labels, 7), top=0.4)
    y = np.arange(len(rows))[::-1]
    collapsed = table.has_collapse[rows]
    values = table.ratio[rows]
    ax.barh(y[~collapsed], values[~collapsed], color=PLAIN, edgecolor="black", linewidth=0.3)
    ax.barh(y[collapsed], values[collapsed], color=COLLAPSED, edgecolor="white", hatch=HATCH)
    ax.set_yticks(y, labels, fontsize=7)
    ax.set_xlabel("damage ratio")
    # Above the bars, which reach every corner.
    ax.legend(handles=_legend_patches(charts._matplotlib), loc="lower left",
              bbox_to_anchor=(0, 1), ncols=2, frameon=False)
    text = (f"Horizontal bars of the {len(rows)} highest ratios, highest at the top: "
            f"{table.keys[rows[0]]} at {_fmt(values[0])} down to {table.keys[rows[-1]]} at "
            f"{_fmt(values[-1])}; {int(collapsed.sum())} of them (hatched) have a collapse.")
    return charts.svg(figure, "highest", f"The {len(rows)} highest damage ratios", text)


def _heat_map(charts, table, row, building, index):
    storey, rank, ratio = building
    key = table.keys[row]
    collapsed = set(table.collapsed[row])
    matplotlib = charts._matplotlib
    n = len(storey)
    height = 1.4 + 0.22 * max(n, 4)
    figure, axes = charts.new(width=7.2, height=height, left=0.55, top=0.35, ncols=2)
    figure.subplots_adjust(bottom=0.75 / height, wspace=0.45)
    x = np.arange(0.5, COMPONENTS + 1)
    y = np.arange(0.5, n + 1)
    ranks = matplotlib.colors.ListedColormap(
        matplotlib.colormaps["YlOrRd"](np.linspace(1.0, 0.15, RANKS)))
    shown = axes[0].pcolormesh(x, y, np.ma.masked_invalid(rank), cmap=ranks, vmin=0.5,
                               vmax=RANKS + 0.5, edgecolors="white", linewidth=0.3)
    figure.colorbar(shown, ax=axes[0], ticks=range(1, RANKS + 1), label="rank (1 most severe)")
    # In steps, so that the colour bar is drawn as shapes, not as an embedded image.
    shown = axes[1].pcolormesh(x, y, ratio, cmap=matplotlib.colormaps["viridis"].resampled(10),
                               vmin=0,
                               vmax=max(0.5, float(np.nanmax(ratio, initial=0))),
                               edgecolors="white", linewidth=0.3)
    figure.colorbar(shown, ax=axes[1], label="repair ratio")
    for ax, name in zip(axes, ("ranks", "repair ratios")):
        for at, s in enumerate(storey):
            if int(s) in collapsed:
                ax.add_patch(matplotlib.patches.Rectangle(
                    (0.5, at + 0.5), COMPONENTS, 1, fill=False, hatch="xx", edgecolor="black",
                    linewidth=1.5))
        ax.set_xticks(range(1, COMPONENTS + 1))
        step = max(n // 15, 1)
        ax.set_yticks(np.arange(1, n + 1)[::step], [str(int(s)) for s in storey[::step]])
        ax.set_xlabel("component")
        ax.set_ylabel("storey")
        ax.set_title(name, fontsize=9)
        ax.set_facecolor("#f4f4f4")
    severe = np.argwhere(rank == 1)
    text = (f"Two storey-by-component heat maps of building {key} ({n} storeys, ratio "
            f"{_fmt(table.ratio[row])}): on the left each component's rank (1, the most severe, "
            f"darkest; grey where no rank holds), on the right its repair ratio. "
            + (f"Collapsed storeys, cross-hatched: {' '.join(str(s) for s in sorted(collapsed))}. "
               if collapsed else "No storey collapses. ")
            + f"{len(severe)} storey-components are in rank 1.")
    return charts.svg(figure, f"storeys-{index}", f"Building {key}, storey by storey", text)


def _bands(charts, stats):
    centre = stats.median or "mean"
    values = stats.column(centre)
    rows = np.flatnonzero(np.isfinite(values))
    rows = rows[np.argsort(-values[rows], kind="stable")[:BANDS]]
    if len(rows) == 0:
        return ""
    labels = [_label(k) for k in stats.keys[rows]]
    figure, ax = charts.new(height=1.1 + 0.2 * len(rows), left=_label_room(labels, 7), top=0.4)
    y = np.arange(len(rows))[::-1]
    if stats.low and stats.high:
        ax.hlines(y, stats.column(stats.low)[rows], stats.column(stats.high)[rows], color=PLAIN,
                  linewidth=4, label=f"{stats.low} to {stats.high}")
    ax.plot(values[rows], y, "o", color="black", markersize=4, label=centre)
    ax.set_yticks(y, labels, fontsize=7)
    ax.set_xlabel("damage ratio")
    ax.legend(loc="lower left", bbox_to_anchor=(0, 1), ncols=2, frameon=False)
    band = (f", a bar from {stats.low} to {stats.high}" if stats.low and stats.high else "")
    text = (f"For the {len(rows)} buildings with the highest {centre} of their realisations, "
            f"a dot at the {centre}{band}; highest at the top: {stats.keys[rows[0]]} at "
            f"{_fmt(values[rows[0]])}.")
    return charts.svg(figure, "bands", "Realisations of the highest-ratio buildings", text)


def _collapse_fraction(charts, stats):
    values = stats.column("collapse_fraction")
    values = values[np.isfinite(values)]
    if len(values) == 0:
        return ""
    counts, edges = np.histogram(values, bins=20, range=(0.0, 1.0))
    figure, ax = charts.new()
    ax.bar(edges[:-1], counts, width=np.diff(edges), align="edge", color=COLLAPSED,
           edgecolor="white", hatch=HATCH)
    ax.set_xlabel("share of realisations with a collapse")
    ax.set_ylabel("buildings")
    text = (f"A histogram in 20 bins of the collapse fraction of {len(values):,} buildings: "
            f"{int((values == 0).sum()):,} never collapse, {int((values > 0.5).sum()):,} collapse "
            f"in more than half their realisations; the mean fraction is {_fmt(values.mean())}.")
    return charts.svg(figure, "collapse-fraction", "Distribution of the collapse fraction", text)


def _classes_chart(charts, names, groups, centre):
    labels = [_label(c) for c in names]
    figure, ax = charts.new(height=1.0 + 0.3 * len(names), left=_label_room(labels, 8))
    at = np.arange(len(names), 0, -1)  # the first class at the top, as the table lists them
    ax.boxplot(groups, positions=at, vert=False, whis=(5, 95), showfliers=False,
               patch_artist=True, boxprops={"facecolor": PLAIN},
               medianprops={"color": "black", "linewidth": 1.5})
    ax.set_yticks(at, labels, fontsize=8)
    ax.set_xlabel(f"{centre} of a building's realisations")
    text = (f"Box plots by class of the buildings' {centre}: boxes span the quartiles, the line "
            f"is the median, the whiskers the 5th and 95th percentiles; "
            + "; ".join(f"{c}: {len(g):,} buildings, median {_fmt(np.median(g))}"
                        for c, g in zip(names, groups) if len(g)) + ".")
    return charts.svg(figure, "classes", "Realisations by class", text)


# The page -------------------------------------------------------------------

def _figure_dd(name, value, shown=None):
    return (f'<div><dt>{_esc(name[0])}</dt><dd data-figure="{name[1]}" data-value="{value!r}">'
            f'{_esc(shown if shown is not None else value)}</dd></div>')


def _summary(table):
    ok = int(table.ok.sum())
    parts = ['<section id="summary"><h2>Summary</h2><dl class="figures">',
             _figure_dd(("Buildings", "buildings"), len(table), f"{len(table):,}"),
             _figure_dd(("Assessed", "assessed"), ok, f"{ok:,}"),
             _figure_dd(("With diagnostics", "diagnostics"), int(table.error.sum()),
                        f"{int(table.error.sum()):,}"),
             _figure_dd(("With a collapse", "collapsed"), int(table.has_collapse.sum()),
                        f"{int(table.has_collapse.sum()):,}")]
    values = table.ratio[table.finite]
    if len(values):
        for label, name, value in (("Ratio mean", "mean", values.mean()),
                                   ("Ratio median", "median", np.median(values)),
                                   ("Ratio 95th percentile", "p95", np.percentile(values, 95)),
                                   ("Ratio maximum", "max", values.max())):
            parts.append(_figure_dd((label, name), float(value), _fmt(float(value))))
    parts.append("</dl>")
    unfinished = ok - len(values)
    if unfinished:
        parts.append(f'<p>{unfinished:,} assessed ratios are not finite (NaN or infinite) and are '
                     f'left out of the ratio figures and charts.</p>')
    codes, counts = np.unique(table.code[table.error], return_counts=True)
    if len(codes):
        order = np.lexsort((codes, -counts))
        parts.append('<table class="codes"><caption>Diagnostics by code</caption>'
                     '<thead><tr><th scope="col">code<th scope="col">buildings</thead><tbody>')
        for k in order:
            parts.append(f'<tr><td>{_esc(codes[k] or "(none)")}<td data-code="{_esc(codes[k])}" '
                         f'data-value="{int(counts[k])}">{int(counts[k]):,}')
        parts.append("</tbody></table>")
    parts.append("</section>")
    return "".join(parts), codes, counts


def _diagnostics(table, codes, counts):
    if not len(codes):
        return ""
    parts = ['<section id="diagnostics"><h2>Diagnostics by code</h2>']
    for k in np.lexsort((codes, -counts)):
        rows = np.flatnonzero(table.error & (table.code == codes[k]))[:EXAMPLES]
        parts.append(f'<h3>{_esc(codes[k] or "(no code)")}: {int(counts[k]):,} '
                     f'building{"s" if counts[k] != 1 else ""}</h3><ul class="examples">')
        for r in rows:
            parts.append(f"<li><code>{_esc(table.keys[r])}</code>: {_esc(table.message[r])}</li>")
        parts.append("</ul>")
    parts.append("</section>")
    return "".join(parts)


def _highest_table(table, rows):
    parts = ['<table class="highest"><caption>The highest ratios</caption><thead><tr>'
             f'<th scope="col">{_esc(table.key)}<th scope="col">ratio<th scope="col">result'
             '<th scope="col">collapsed storeys</thead><tbody>']
    for r in rows:
        parts.append(f"<tr><td>{_esc(table.keys[r])}<td>{_esc(table.ratio_str(r))}"
                     f"<td>{_esc(table.result[r])}<td>{' '.join(map(str, table.collapsed[r]))}")
    parts.append("</tbody></table>")
    return "".join(parts)


def _rows_table(table):
    rows = np.concatenate([table.highest(TABLE_ROWS), np.flatnonzero(table.error)])
    cells = {"status": lambda r: table.status[r], "result": lambda r: _esc(table.result[r]),
             "ratio": lambda r: _esc(table.ratio_str(r)),
             "collapsed_storeys": lambda r: " ".join(map(str, table.collapsed[r])),
             "code": lambda r: _esc(table.code[r]),
             "statements": lambda r: _esc(table.statements[r]),
             "message": lambda r: _esc(table.message[r]), "hints": lambda r: _esc(table.hints[r])}
    shown = [c for c in RESULT_COLUMNS if c in cells]
    columns = [(table.key, "text")] + [(c, "num" if c == "ratio" else "text") for c in shown]
    cells = [cells[c] for c in shown]
    where = (f'The full table: <code>{_esc(table.path)}</code>.' if table.path
             else "The full table is the DataFrame the report was made from.")
    parts = ['<section id="rows"><h2>Highest ratios and every error</h2>',
             f'<p>The {min(TABLE_ROWS, int(table.finite.sum())):,} highest ratios and the '
             f'{int(table.error.sum()):,} error rows. {where} Choose a column heading to sort '
             'by it (again to reverse); type to filter.</p>',
             '<p><label>Filter <input type="search" id="filter" autocomplete="off"></label> '
             f'<output id="shown" aria-live="polite">{len(rows):,} rows</output></p>',
             '<div class="scroll"><table id="table"><thead><tr>']
    for name, kind in columns:
        parts.append(f'<th scope="col" data-type="{kind}"><button type="button">{_esc(name)}'
                     '</button>')
    parts.append("</thead><tbody>")
    for r in rows:
        parts.append(f"<tr><td>{_esc(table.keys[r])}<td>" + "<td>".join(c(r) for c in cells))
    parts.append("</tbody></table></div></section>")
    return "".join(parts)


def _realisations_section(charts, stats):
    frame = stats.frame
    count = len(stats.keys)
    total = int(np.nansum(stats.column("realisations")))
    failed = int(np.nansum(stats.column("failed")))
    parts = ['<section id="realisations"><h2>Realisations</h2><dl class="figures">',
             _figure_dd(("Buildings", "r-buildings"), count, f"{count:,}"),
             _figure_dd(("Realisations", "r-realisations"), total, f"{total:,}"),
             _figure_dd(("Failed", "r-failed"), failed, f"{failed:,}"), "</dl>",
             _bands(charts, stats), _collapse_fraction(charts, stats)]
    if "class" in frame.columns:
        import pandas as pd

        centre = stats.median or "mean"
        data = pd.DataFrame({"class": _texts(frame["class"]).to_numpy(),
                             "realisations": stats.column("realisations"),
                             "failed": stats.column("failed"), "mean": stats.column("mean"),
                             "centre": stats.column(centre),
                             "collapse_fraction": stats.column("collapse_fraction")})
        data["assessed"] = data["realisations"] - data["failed"]
        data["collapses"] = data["collapse_fraction"] * data["assessed"]
        names, groups = [], []
        parts.append('<table class="classes"><caption>By class</caption><thead><tr>'
                     '<th scope="col">class<th scope="col">buildings<th scope="col">realisations'
                     '<th scope="col">failed<th scope="col">mean of the means'
                     '<th scope="col">collapse fraction</thead><tbody>')
        for name, group in data.groupby("class", sort=True):
            assessed = group["assessed"].sum()
            fraction = group["collapses"].sum() / assessed if assessed else float("nan")
            parts.append(f"<tr><td>{_esc(name)}<td>{len(group):,}"
                         f"<td>{int(group['realisations'].sum()):,}"
                         f"<td>{int(group['failed'].sum()):,}<td>{_fmt(group['mean'].mean())}"
                         f"<td>{_fmt(fraction)}")
            centres = group["centre"].to_numpy()
            names.append(name)
            groups.append(centres[np.isfinite(centres)])
        parts.append("</tbody></table><p>The class's collapse fraction weights each building's by "
                     "its assessed realisations.</p>")
        if any(len(g) for g in groups):
            parts.append(_classes_chart(charts, names, groups, centre))
    parts.append("</section>")
    return "".join(parts)


def _footer(inputs, made):
    from . import __version__

    parts = [f'<footer><p>Made by dmgratio {_esc(__version__)} on {_esc(made)}.</p>'
             '<table class="inputs"><caption>Inputs</caption><thead><tr><th scope="col">input'
             '<th scope="col">name<th scope="col">size<th scope="col">digest</thead><tbody>']
    for i in inputs:
        parts.append(f"<tr><td>{_esc(i.role)}<td><code>{_esc(i.name)}</code><td>{_esc(i.size)}"
                     f"<td><code>{_esc(i.digest)}</code>")
    parts.append("</tbody></table></footer>")
    return "".join(parts)


def _made():
    """The date made, or that of SOURCE_DATE_EPOCH, so that a report can be made again alike."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    moment = (datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc) if epoch
              else datetime.datetime.now(datetime.timezone.utc))
    return moment.strftime("%Y-%m-%d %H:%M UTC")


def build(result, per_storey=None, realisations=None):
    """The report's HTML text."""
    table = _Table(result)
    storeys = _Storeys(per_storey) if per_storey is not None else None
    stats = _Realisations(realisations) if realisations is not None else None
    charts = _Charts()
    summary, codes, counts = _summary(table)
    body = [summary]
    if table.finite.any():
        body.append('<section id="distribution"><h2>Distribution of the ratios</h2>')
        body.append(_histogram(charts, table))
        if storeys is not None:
            body.append(_by_storeys(charts, table, storeys))
        body.append("</section>")
    collapses = _collapses(charts, table)
    if collapses:
        body.append(f'<section id="collapses"><h2>Collapses by storey</h2>{collapses}</section>')
    highest = table.highest(HIGHEST)
    if len(highest):
        body.append(f'<section id="highest"><h2>The {len(highest)} highest ratios</h2>'
                    f'{_highest_chart(charts, table, highest)}{_highest_table(table, highest)}'
                    '</section>')
    body.append(_diagnostics(table, codes, counts))
    if storeys is not None:
        maps = []
        for row in table.highest(len(table)):
            building = storeys.building(table.keys[row])
            if building is not None:
                maps.append(_heat_map(charts, table, row, building, len(maps) + 1))
            if len(maps) == HEAT_MAPS:
                break
        if maps:
            body.append('<section id="storey-maps"><h2>The highest-ratio buildings, storey by '
                        'storey</h2>' + "".join(maps) + "</section>")
    if stats is not None:
        body.append(_realisations_section(charts, stats))
    body.append(_rows_table(table))
    inputs = [table.input] + [x.input for x in (storeys, stats) if x is not None]
    title = "dmgratio portfolio report" + (f": {os.path.basename(table.path)}" if table.path else "")
    return (_report_page.HEAD.format(title=_esc(title), style=_report_page.STYLE)
            + f"<header><h1>{_esc(title)}</h1></header><main>" + "".join(body) + "</main>"
            + _footer(inputs, _made()) + f"<script>{_report_page.SCRIPT}</script></body></html>\n")


def report(result, per_storey=None, realisations=None, path=None):
    """Writes the portfolio report, one self-contained HTML page, and returns its path.

    ``result``: the result table, a DataFrame from ``assess_many`` or the path of
    the batch's CSV table. ``per_storey``: the storeys table likewise (adds the
    ratio against the number of storeys and heat maps of the highest-ratio
    buildings). ``realisations``: the realisations' statistics per building
    (adds their bands, the collapse fraction, and a table by class when the
    statistics have a ``class`` column). With ``path`` None, returns the HTML
    text instead of writing it. Needs matplotlib.
    """
    text = build(result, per_storey, realisations)
    if path is None:
        return text
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path
