// The portfolio report in a real browser: Debian's chromium, headless, driven
// through the DevTools protocol.
//
//   node browser_test.js REPORT.html TABLE.csv [--screenshot FILE.png]
//
// Checks that the page logs no error and asks for nothing but its own file,
// that its summary figures are those computed here from TABLE.csv, that every
// chart has its title and text alternative, and that the table sorts. Prints
// one line per check and "browser: N passed, N failed"; exits 1 on a failure.
"use strict";

const { spawn } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const CDP = require("chrome-remote-interface");

const [reportPath, tablePath] = process.argv.slice(2, 4);
const shotAt = process.argv.indexOf("--screenshot");
const shotPath = shotAt > 0 ? process.argv[shotAt + 1] : null;
if (!reportPath || !tablePath) {
  console.error("usage: node browser_test.js REPORT.html TABLE.csv [--screenshot FILE.png]");
  process.exit(2);
}

// CSV as the batch writes it: fields quoted when they hold a comma, a quote or a line end.
function parseCsv(text) {
  const rows = [];
  let row = [], field = "", quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { field += '"'; i++; }
      else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ",") { row.push(field); field = ""; }
    else if (c === "\n" || c === "\r") {
      if (c === "\r" && text[i + 1] === "\n") i++;
      row.push(field); rows.push(row); row = []; field = "";
    } else field += c;
  }
  if (field !== "" || row.length) { row.push(field); rows.push(row); }
  return rows;
}

// The summary as the page should state it, computed from the table alone.
function expectedFigures(rows) {
  const head = rows[0], at = (name) => head.indexOf(name);
  const body = rows.slice(1);
  const ok = body.filter((r) => r[at("status")] === "ok");
  const ratios = ok.map((r) => Number(r[at("ratio")].replace(/^-?nan$/, "NaN")))
    .filter(Number.isFinite).sort((a, b) => a - b);
  const quantile = (q) => {
    const x = (ratios.length - 1) * q, low = Math.floor(x), high = Math.ceil(x);
    return ratios[low] + (ratios[high] - ratios[low]) * (x - low);
  };
  const codes = {};
  body.filter((r) => r[at("status")] !== "ok").forEach((r) => {
    codes[r[at("code")]] = (codes[r[at("code")]] || 0) + 1;
  });
  return {
    figures: {
      buildings: body.length,
      assessed: ok.length,
      diagnostics: body.length - ok.length,
      collapsed: ok.filter((r) => r[at("collapsed_storeys")].trim() !== "").length,
      mean: ratios.reduce((s, v) => s + v, 0) / ratios.length,
      median: quantile(0.5),
      p95: quantile(0.95),
      max: ratios[ratios.length - 1],
    },
    codes,
    key: head[0],
  };
}

function close(a, b) {
  return a === b || Math.abs(a - b) <= 1e-12 * Math.max(Math.abs(a), Math.abs(b));
}

async function startBrowser(profile) {
  const browser = spawn("chromium", [
    "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
    "--no-default-browser-check", "--disable-extensions", "--hide-scrollbars",
    "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
    `--user-data-dir=${profile}`, "--window-size=1280,1800", "about:blank",
  ], { stdio: ["ignore", "ignore", "pipe"] });
  const port = await new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error("chromium gave no DevTools port")), 90000);
    browser.stderr.on("data", (chunk) => {
      text += chunk;
      const found = /DevTools listening on ws:\/\/[^:]+:(\d+)\//.exec(text);
      if (found) { clearTimeout(timer); resolve(Number(found[1])); }
    });
    browser.on("exit", (code) => reject(new Error(`chromium ended (${code}): ${text}`)));
  });
  return { browser, port };
}

// The browser's first page may be listed a little after its port opens.
async function connect(port) {
  for (let attempt = 0; ; attempt++) {
    try {
      const page = (await CDP.List({ port })).find((t) => t.type === "page");
      if (page) return await CDP({ port, target: page, local: true });
    } catch (e) {
      if (attempt >= 100) throw e;
    }
    if (attempt >= 100) throw new Error("chromium lists no page to drive");
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

async function main() {
  const expected = expectedFigures(parseCsv(fs.readFileSync(tablePath, "utf8")));
  const url = "file://" + path.resolve(reportPath);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "dmgratio-chromium-"));
  const { browser, port } = await startBrowser(profile);
  let client;
  const results = [];
  const check = (name, ok, detail) => {
    results.push(ok);
    console.log(`${ok ? "ok" : "FAILED"}: ${name}${ok || detail === undefined ? "" : ": " + detail}`);
  };
  try {
    client = await connect(port);
    const { Network, Page, Runtime, Log } = client;
    const requests = [], errors = [];
    Network.requestWillBeSent((e) => requests.push(e.request.url));
    Runtime.consoleAPICalled((e) => {
      if (e.type === "error" || e.type === "assert") errors.push(JSON.stringify(e.args));
    });
    Runtime.exceptionThrown((e) => errors.push(e.exceptionDetails.text));
    Log.entryAdded((e) => { if (e.entry.level === "error") errors.push(e.entry.text); });
    await Promise.all([Network.enable(), Page.enable(), Runtime.enable(), Log.enable()]);
    await client.Emulation.setDeviceMetricsOverride(
      { width: 1280, height: 1800, deviceScaleFactor: 1, mobile: false });
    const loaded = Page.loadEventFired();
    await Page.navigate({ url });
    await loaded;
    const page = async (expression) => {
      const { result, exceptionDetails } = await Runtime.evaluate(
        { expression, returnByValue: true, awaitPromise: true });
      if (exceptionDetails) throw new Error(exceptionDetails.exception.description);
      return result.value;
    };

    const figures = await page(`Object.fromEntries(Array.from(
      document.querySelectorAll("#summary [data-figure]"),
      (e) => [e.dataset.figure, Number(e.dataset.value)]))`);
    const wrong = Object.entries(expected.figures)
      .filter(([name, value]) => !close(figures[name], value))
      .map(([name, value]) => `${name} ${figures[name]} against ${value}`);
    check("the summary figures are the table's", wrong.length === 0, wrong.join("; "));
    const codes = await page(`Object.fromEntries(Array.from(
      document.querySelectorAll("#summary [data-code]"),
      (e) => [e.dataset.code, Number(e.dataset.value)]))`);
    check("the diagnostics by code are the table's",
      JSON.stringify(codes, Object.keys(codes).sort()) ===
      JSON.stringify(expected.codes, Object.keys(expected.codes).sort()),
      JSON.stringify(codes) + " against " + JSON.stringify(expected.codes));

    const charts = await page(`Array.from(document.querySelectorAll("figure.chart"), (f) => {
      const svg = f.querySelector("svg");
      const text = (id) => { const e = id && document.getElementById(id); return e ? e.textContent : ""; };
      const box = svg ? svg.getBoundingClientRect() : { width: 0, height: 0 };
      return { id: f.id, role: svg && svg.getAttribute("role"),
               title: svg ? text(svg.getAttribute("aria-labelledby")) : "",
               desc: svg ? text(svg.getAttribute("aria-describedby")) : "",
               caption: (f.querySelector("figcaption") || {}).textContent || "",
               drawn: box.width > 100 && box.height > 100 };
    })`);
    const names = ["chart-histogram", "chart-storeys", "chart-collapses", "chart-highest",
      "chart-storeys-1", "chart-bands", "chart-collapse-fraction", "chart-classes"];
    const absent = names.filter((n) => !charts.some((c) => c.id === n));
    check("every chart is there", absent.length === 0 && charts.length >= names.length,
      "missing " + absent.join(", "));
    const bare = charts.filter((c) => c.role !== "img" || c.title.length < 5 ||
      c.desc.length < 40 || !c.caption.includes(c.title) || !c.drawn).map((c) => c.id);
    check("every chart is drawn with a title and a text alternative", bare.length === 0,
      bare.join(", "));

    const ratioAt = await page(`Array.from(document.querySelectorAll("#table th"))
      .findIndex((h) => h.textContent === "ratio")`);
    const table = `Array.from(document.querySelectorAll("#table tbody tr"),
      (r) => [r.cells[0].textContent, r.cells[${ratioAt}].textContent, r.hidden])`;
    const click = (name) => page(`Array.from(document.querySelectorAll("#table th button"))
      .find((b) => b.textContent === ${JSON.stringify(name)}).click()`);
    await click(expected.key);
    const byKey = await page(table);
    const keys = byKey.map((r) => r[0]);
    check(`sorting by ${expected.key} orders the keys`,
      keys.every((k, i) => i === 0 || keys[i - 1] <= k));
    await click("ratio");
    const byRatio = await page(table);
    const ratios = byRatio.map((r) => r[1] === "" ? NaN : Number(r[1]));
    const assessed = ratios.filter(Number.isFinite);
    check(`then sorting by ratio puts the highest ratio first`,
      ratios[0] === expected.figures.max &&
      assessed.every((v, i) => i === 0 || assessed[i - 1] >= v) &&
      ratios.slice(assessed.length).every(Number.isNaN),
      `first ${ratios[0]}, highest ${expected.figures.max}`);
    const sought = byRatio[byRatio.length - 1][0];
    await page(`(() => { const f = document.getElementById("filter");
      f.value = ${JSON.stringify(sought)}; f.dispatchEvent(new Event("input")); })()`);
    const filtered = (await page(table)).filter((r) => !r[2]).map((r) => r[0]);
    check("filtering by text shows the rows holding it",
      filtered.length >= 1 && filtered.includes(sought) &&
      filtered.length < byRatio.length, `${filtered.length} rows shown`);
    await page(`(() => { const f = document.getElementById("filter");
      f.value = ""; f.dispatchEvent(new Event("input")); })()`);

    if (shotPath) {
      await page("window.scrollTo(0, 0)");
      const { data } = await Page.captureScreenshot(
        { format: "png", clip: { x: 0, y: 0, width: 1280, height: 1800, scale: 1 } });
      fs.writeFileSync(shotPath, Buffer.from(data, "base64"));
    }
    const others = requests.filter((u) => u !== url);
    check("nothing is requested but the page's own file",
      requests.includes(url) && others.length === 0, others.slice(0, 5).join(" "));
    check("no error is logged", errors.length === 0, errors.slice(0, 5).join(" | "));
  } finally {
    if (client) await client.close();
    browser.kill();
    await new Promise((resolve) => browser.exitCode !== null ? resolve() : browser.on("exit", resolve));
    fs.rmSync(profile, { recursive: true, force: true });
  }
  const failed = results.filter((ok) => !ok).length;
  console.log(`browser: ${results.length - failed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(e.stack || String(e));
  console.log("browser: 0 passed, 1 failed");
  process.exit(1);
});
