#include "api/health_page.hpp"

namespace zarnovel::api {

// Everything from the server is put on the page as text (textContent), never as markup.
const std::string_view kHealthPage = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Release health</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
body{font:14px/1.4 system-ui,sans-serif;margin:1.5em;color:#222;background:#fafafa}
h1{font-size:1.4em}h2{font-size:1.1em;margin-top:1.6em}
table{border-collapse:collapse;background:#fff}td,th{border:1px solid #ddd;padding:.3em .6em;text-align:right;vertical-align:top}
th{background:#f0f0f0}td.l,th.l{text-align:left}.bad{color:#b00020}.ok{color:#1b5e20}
.ticket{background:#fff;border:1px solid #ddd;padding:.6em 1em;margin:.6em 0}
pre{white-space:pre-wrap;max-height:16em;overflow:auto;background:#f6f6f6;padding:.5em}
#status{color:#666}svg{background:#fff;border:1px solid #ddd}
</style></head><body>
<h1>Release health</h1>
<form id="login"><label>Operator token <input id="token" type="password" autocomplete="off"></label>
<button>Open</button></form>
<p id="status">Enter the operator token.</p>
<div id="main" hidden>
<h2>Versions</h2>
<table id="versions"><thead><tr><th class="l">Version</th><th>Installations</th><th>Installs</th>
<th>Starts</th><th>First scene</th><th>Crash-free</th><th>Blacklists</th><th>Fallbacks</th>
<th class="l">Refusals by reason</th><th class="l">Platforms</th><th class="l">Shell builds</th></tr></thead><tbody></tbody></table>
<h2>Last 48 hours</h2><svg id="chart" width="760" height="220" role="img" aria-label="adoption and failures per hour"></svg>
<p>Solid lines: starts that reached the first scene, per newest version; dashed: failures.</p>
<h2>Support tickets</h2><div id="tickets"></div>
</div>
<script>
"use strict";
let token = sessionStorage.getItem("zvToken") || "";
// A link may carry the token after "#token=": the part after "#" never reaches a server or its logs.
if (location.hash.startsWith("#token=")) {
  token = decodeURIComponent(location.hash.slice(7)); sessionStorage.setItem("zvToken", token);
  history.replaceState(null, "", location.pathname);
}
const $ = (id) => document.getElementById(id);
function el(tag, text, cls) { const e = document.createElement(tag); if (text !== undefined) e.textContent = String(text); if (cls) e.className = cls; return e; }
function counts(m) { const k = Object.keys(m || {}); return k.length ? k.map((x) => (x || "?") + " " + m[x]).join(", ") : "none"; }
async function call(path, body) {
  const opts = {headers: {"Authorization": "Bearer " + token}, cache: "no-store"};
  if (body !== undefined) { opts.method = "POST"; opts.headers["Content-Type"] = "application/json"; opts.body = JSON.stringify(body); }
  const r = await fetch(path, opts);
  if (r.status === 401) throw new Error("the operator token was refused");
  if (!r.ok) throw new Error("the server answered " + r.status);
  return r.json();
}
function versions(list) {
  const body = $("versions").tBodies[0]; body.replaceChildren();
  for (const v of list) {
    const tr = document.createElement("tr"); tr.dataset.version = v.version;
    const rate = v.crashFreeRate === null ? "-" : (v.crashFreeRate * 100).toFixed(1) + "%";
    const cells = [[v.version || "(none)", "l"], [v.installations], [v.installs], [v.starts], [v.successes],
      [rate, v.crashFreeRate !== null && v.crashFreeRate < 0.99 ? "bad" : "ok"], [v.blacklists], [v.fallbacks],
      [counts(v.refusals), "l refusals"], [counts(v.platforms), "l"], [counts(v.shellBuilds), "l"]];
    for (const [t, c] of cells) tr.append(el("td", t, c));
    body.append(tr);
  }
}
function chart(points, list, now) {
  const svg = $("chart"); svg.replaceChildren();
  const ns = "http://www.w3.org/2000/svg", W = 760, H = 220, pad = 30;
  const newest = list.slice(0, 3).map((v) => v.version), colours = ["#1565c0", "#2e7d32", "#6a1b9a"];
  const start = now - now % 3600 - 47 * 3600;
  let top = 1; for (const p of points) top = Math.max(top, p.successes, p.failures);
  const x = (h) => pad + (W - 2 * pad) * (h - start) / (47 * 3600), y = (n) => H - pad - (H - 2 * pad) * n / top;
  newest.forEach((ver, i) => {
    for (const [key, dash] of [["successes", ""], ["failures", "4 3"]]) {
      const pts = points.filter((p) => p.version === ver && p.hour >= start).map((p) => x(p.hour) + "," + y(p[key]));
      if (!pts.length) continue;
      const line = document.createElementNS(ns, "polyline");
      line.setAttribute("points", pts.join(" ")); line.setAttribute("fill", "none");
      line.setAttribute("stroke", colours[i]); line.setAttribute("stroke-width", "2");
      if (dash) line.setAttribute("stroke-dasharray", dash);
      svg.append(line);
    }
    const label = document.createElementNS(ns, "text");
    label.setAttribute("x", pad + i * 200); label.setAttribute("y", 16); label.setAttribute("fill", colours[i]);
    label.textContent = ver || "(none)"; svg.append(label);
  });
  const axis = document.createElementNS(ns, "text");
  axis.setAttribute("x", pad); axis.setAttribute("y", H - 8); axis.textContent = "max " + top + " per hour";
  svg.append(axis);
}
function tickets(list) {
  const box = $("tickets");
  // While the operator types a challenge or reads a code, the list stays as it is.
  if ([...box.querySelectorAll("input.challenge")].some((i) => i.value || i === document.activeElement)) return;
  box.replaceChildren();
  if (!list.length) box.append(el("p", "No tickets."));
  for (const t of list) {
    const d = el("div", undefined, "ticket"); d.dataset.ticket = t.number;
    d.append(el("h3", t.number + " · " + t.konu + " · " + (t.paket || "no package") + " · " + new Date(t.received * 1000).toISOString()));
    d.append(el("p", "install " + t.install + ", " + t.platform + ", apk " + t.apk + ", shell build " + t.shellBuild));
    d.append(el("p", t.aciklama || "(no description)"));
    const tani = t.tani && typeof t.tani === "object" ? t.tani : {};
    const text = Object.keys(tani).map((k) => k + ": " + (typeof tani[k] === "string" ? tani[k] : JSON.stringify(tani[k]))).join("\n");
    d.append(el("pre", text || "(no diagnostics)", "tani"));
    const input = el("input"); input.placeholder = "challenge on the device"; input.dataset.id = String(t.id); input.className = "challenge";
    const button = el("button", "Issue answer code"); const out = el("strong", "", "code");
    button.onclick = async () => {
      try { const r = await call("/saglik/yanit-kodu", {kayit: t.id, challenge: input.value.trim()}); out.textContent = " " + r.kod; }
      catch (e) { out.textContent = " " + e.message; }
    };
    d.append(input, button, out); box.append(d);
  }
}
async function refresh() {
  if (!token) return;
  try {
    const data = await call("/saglik/veri");
    $("main").hidden = false; $("login").hidden = true;
    versions(data.versions); chart(data.chart, data.versions, data.now); tickets(data.tickets);
    $("status").textContent = "Updated " + new Date().toLocaleTimeString();
  } catch (e) { $("status").textContent = e.message; }
}
$("login").onsubmit = (e) => { e.preventDefault(); token = $("token").value; sessionStorage.setItem("zvToken", token); refresh(); };
refresh(); setInterval(refresh, 1000);
</script></body></html>
)html";

}  // namespace zarnovel::api
