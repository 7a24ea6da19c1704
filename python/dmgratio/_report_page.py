"""The report page's frame: its head, its styles and its one script, all inline."""

HEAD = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}</title>
<style>{style}</style>
</head><body>
"""

# System fonts only: the page names no font it would have to fetch.
STYLE = """
body{font-family:system-ui,sans-serif;margin:0 auto;max-width:72rem;padding:0 1rem;color:#1a1a1a;
background:#fff;line-height:1.4}
h1{font-size:1.5rem;margin:1rem 0 .5rem}h2{font-size:1.2rem;margin:1.5rem 0 .5rem;
border-bottom:1px solid #ccc}h3{font-size:1rem;margin:1rem 0 .25rem}
.figures{display:flex;flex-wrap:wrap;gap:.5rem 1.5rem;margin:0}
.figures div{border:1px solid #ccc;border-radius:4px;padding:.3rem .7rem}
.figures dt{font-size:.8rem;color:#444}.figures dd{margin:0;font-size:1.3rem;
font-variant-numeric:tabular-nums}
figure.chart{margin:1rem 0}figure.chart svg{max-width:100%;height:auto}
figure.chart svg *{stroke-linejoin:round;stroke-linecap:butt}
figcaption{font-size:.85rem;color:#333;max-width:48rem}
table{border-collapse:collapse;font-size:.85rem;margin:.5rem 0}
caption{text-align:left;font-weight:bold;padding:.2rem 0}
th,td{border:1px solid #ddd;padding:.15rem .4rem;text-align:left;vertical-align:top}
td{font-variant-numeric:tabular-nums}
.scroll{max-height:40rem;overflow:auto;border:1px solid #ccc}
#table thead th{position:sticky;top:0;background:#eee}
#table th button{font:inherit;font-weight:bold;background:none;border:0;padding:0;cursor:pointer}
#table th[aria-sort=ascending] button::after{content:" \\25B2"}
#table th[aria-sort=descending] button::after{content:" \\25BC"}
footer{margin:2rem 0 1rem;font-size:.8rem;color:#333;border-top:1px solid #ccc}
code{font-size:.85em;word-break:break-all}
"""

# Sorting by a column's heading (numbers from the highest, text from A; again to
# reverse; empty and NaN cells always last) and filtering by text.
SCRIPT = """
(function () {
  var table = document.getElementById("table");
  if (!table) return;
  var body = table.tBodies[0], heads = table.tHead.rows[0].cells;
  var rows = Array.prototype.slice.call(body.rows);
  var texts = rows.map(function (r) { return r.textContent.toLowerCase(); });
  function key(row, column, numeric) {
    var text = row.cells[column].textContent;
    if (!numeric) return text;
    var value = parseFloat(text);
    return text.trim() === "" || isNaN(value) ? null : value;
  }
  function sort(column) {
    var head = heads[column], numeric = head.dataset.type === "num";
    var current = head.getAttribute("aria-sort");
    var down = current ? current === "ascending" : numeric;
    var keyed = rows.map(function (r, i) { return [key(r, column, numeric), i, r]; });
    keyed.sort(function (a, b) {
      if (a[0] === null || b[0] === null) return (a[0] === null) - (b[0] === null) || a[1] - b[1];
      var order = numeric ? a[0] - b[0] : (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0);
      return (down ? -order : order) || a[1] - b[1];
    });
    rows = keyed.map(function (k) { return k[2]; });
    texts = rows.map(function (r) { return r.textContent.toLowerCase(); });
    var fragment = document.createDocumentFragment();
    rows.forEach(function (r) { fragment.appendChild(r); });
    body.appendChild(fragment);
    for (var k = 0; k < heads.length; k++) heads[k].removeAttribute("aria-sort");
    head.setAttribute("aria-sort", down ? "descending" : "ascending");
  }
  Array.prototype.forEach.call(heads, function (head, column) {
    head.querySelector("button").addEventListener("click", function () { sort(column); });
  });
  var filter = document.getElementById("filter"), shown = document.getElementById("shown");
  filter.addEventListener("input", function () {
    var text = filter.value.toLowerCase(), count = 0;
    rows.forEach(function (r, i) {
      var hit = texts[i].indexOf(text) >= 0;
      r.hidden = !hit;
      count += hit;
    });
    shown.textContent = count.toLocaleString("en") + " of " + rows.length.toLocaleString("en") +
      " rows";
  });
})();
"""
