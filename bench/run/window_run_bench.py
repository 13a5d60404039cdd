"""The same 50-step flow (bench/engine's: one navigate, then seven rounds of
type, select, click, two conditions, scroll and wait) run in headless Chromium
two ways in one program, alternating:
  * window: the Run button pressed in the page, timed in the page from the
    press until the run's outcome is on the status line, and until the
    results view opens less its fixed one-second pause (by then the run
    record is written and the browser session closed);
  * direct: execute_scrapper_commands called from the page with the commands
    the window sent (read from the command preview), timed from the call to
    the reply.
Both include opening the run's browser session. Prints each run's figures and
the front end's share of the window's run time, (window - direct) / window,
as medians, split into the front end's own steps (before the engine is called
and after it answers) and the engine's own run taking longer beside the
window (the engine's own time from the results view and from the direct
reply). Beside the wall times, the CPU time that each side cost the
window's own parts: the page (the web process: script, layout, paint) and the
program's main thread (handing events and replies to the page); on a loaded
machine these say where the window's extra time goes better than the wall
times, which the scheduler blurs.

Usage: window_run_bench.py [--runs N] [--binary build/src/quenvart]
"""

import argparse
import json
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from run_fixtures import Site, Standin, block, link, make_project, ready_app, reload_main_view  # noqa: E402

with open(os.path.join(os.path.dirname(__file__), "..", "engine", "page.html")) as f:
    PAGE = f.read()

RESULTS_PAUSE_MS = 1000
TICK_MS = 1000.0 / os.sysconf("SC_CLK_TCK")


def _stat(path):
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return None
    return text[text.index("(") + 1:text.rindex(")")], text.rsplit(")", 1)[1].split()


def _children(pid, name):
    out = []
    for p in os.listdir("/proc"):
        if p.isdigit():
            s = _stat("/proc/%s/stat" % p)
            if s and s[0] == name and int(s[1][1]) == pid:
                out.append(int(p))
    return out


def _cpu_ms(path):
    s = _stat(path)
    return (int(s[1][11]) + int(s[1][12])) * TICK_MS if s else 0.0


class WindowCpu:
    """CPU milliseconds used so far by the page's web processes and by the
    program's main thread."""

    def __init__(self, app):
        programs = _children(app._wd_proc.pid, "quenvart")
        assert len(programs) == 1, programs
        self.program = programs[0]

    def read(self):
        page = sum(_cpu_ms("/proc/%d/stat" % p) for p in _children(self.program, "WebKitWebProces"))
        return {"page": page, "main": _cpu_ms("/proc/%d/task/%d/stat" % (self.program, self.program))}


def fifty_steps(url):
    blocks, links = [block("navigate-1", "Navigate", {"url": url})], []
    colors = ["red", "green", "blue"]
    n = 2
    for i in range(7):
        for kind, title, config in [
            ("type-text", "Type Text", {"selector": "#name", "text": "hello %d" % i}),
            ("select-option", "Select Option", {"selector": "#color", "optionValue": colors[i % 3]}),
            ("click", "Click", {"selector": "#go"}),
            ("element-exists", "Element Exists", {"selector": "#out"}),
            ("text-contains", "Text Contains", {"selector": "#out", "text": "hello %d" % i}),
            ("scroll", "Scroll", {"direction": "down", "amount": 100}),
            ("wait-for-element", "Wait for Element", {"selector": "#out"}),
        ]:
            blocks.append(block("%s-%d" % (kind, n), title, config, 40 + 200 * (n % 8), 40 + 140 * (n // 8)))
            links.append(link(blocks[-2]["block_id"], blocks[-1]["block_id"]))
            n += 1
    assert len(blocks) == 50
    return blocks, links


# Presses Run and waits for the outcome line and for the results view.
WINDOW_RUN = """
const find = (f) => new Promise((resolve) => {
  const hit = f();
  if (hit) return resolve(hit);
  const o = new MutationObserver(() => { const h = f(); if (h) { o.disconnect(); resolve(h); } });
  o.observe(document.body, {subtree: true, childList: true, characterData: true});
});
const run = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Run');
const t0 = performance.now();
run.click();
// The engine is called right after this line appears.
await find(() => {
  const e = document.querySelector('[data-testid=run-status-line]');
  return e && e.textContent === 'Executing commands...' ? e : null;
});
const tExec = performance.now();
const line = await find(() => {
  const e = document.querySelector('[data-testid=run-status-line]');
  return e && /^(✅|❌)/.test(e.textContent) ? e : null;
});
const t1 = performance.now();
await find(() => document.querySelector('[data-testid=run-results]'));
const t2 = performance.now();
const text = line.textContent;
// The engine's own time for the run, as the results view shows it ("Duration" with two decimals).
const fields = [...document.querySelectorAll('[data-testid=run-results-fields] > div')].map((f) => [f.firstElementChild.textContent, f.lastElementChild.textContent]);
const duration = (fields.find(([label]) => label === 'Duration') || [null, ''])[1];
const close = [...document.querySelectorAll('[data-testid=run-results] button')].find((b) => b.textContent.trim() === 'Close');
close.click();
await find(() => !document.querySelector('[data-testid=run-results]'));
return {before: tExec - t0, outcome: t1 - t0, results: t2 - t0, text, engine: parseFloat(duration) * 1000};
"""

DIRECT_RUN = """
const t0 = performance.now();
const reply = await window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({
  cmd: 'execute_scrapper_commands',
  args: {request: {commands: args[0], session_id: args[1], browser_config: args[2]}}}));
const t1 = performance.now();
await window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({
  cmd: 'close_scrapper_session', args: {sessionId: args[1]}}));
const value = JSON.parse(reply).value;
return {ms: t1 - t0, ok: value.success, engine: value.data ? value.data.total_duration * 1000 : NaN};
"""

PREVIEW = """
const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Preview Commands');
button.click();
for (let i = 0; i < 200 && !document.querySelector('[data-testid=command-preview-json]'); i++)
  await new Promise((r) => setTimeout(r, 50));
const text = document.querySelector('[data-testid=command-preview-json]').textContent;
const close = [...document.querySelectorAll('[data-testid=command-preview] button')].find((b) => b.textContent.trim() === 'Close');
close.click();
return text;
"""


def main():
    parser = argparse.ArgumentParser()
    # Pairs of runs scatter by the machine's own speed from run to run (a run
    # on these shared machines can take 20 % longer than the one before it):
    # a median of twelve pairs is steady to a few per cent.
    parser.add_argument("--runs", type=int, default=12)
    parser.add_argument("--binary")
    a = parser.parse_args()

    site = Site({"/page.html": PAGE})
    standin = Standin()
    app = ready_app(standin, binary=a.binary, timeout=600)
    try:
        blocks, links = fifty_steps(site.url("/page.html"))
        make_project(app, "Bench", blocks, links)
        reload_main_view(app)
        # The only project is the active one; its canvas loads with the details.
        app.run_async("""
            for (let i = 0; i < 400 && document.querySelectorAll('[data-block-id]').length < 50; i++)
              await new Promise((r) => setTimeout(r, 50));""")
        commands = json.loads(app.run_async(PREVIEW))
        assert len(commands) == 50, len(commands)
        config = {"headless": True, "window_size": [1920, 1080], "timeout": 1800, "proxy": None}

        cpu = WindowCpu(app)
        direct, window, own, shares, own_shares, engine_shares = [], [], [], [], [], []
        engine_direct, engine_window = [], []
        cpu_of = {"d": [], "w": []}
        for run in range(a.runs):
            # Rotate the order, so that a trend in the machine's load hits every side.
            sides = {"d": lambda: app.run_async(DIRECT_RUN, commands, "bench-direct-%d" % run, config),
                     "w": lambda: app.run_async(WINDOW_RUN)}
            order = "dw" if run % 2 == 0 else "wd"
            got = {}
            for k in order:
                before = cpu.read()
                got[k] = sides[k]()
                after = cpu.read()
                cpu_of[k].append({part: after[part] - before[part] for part in after})
            d, w = got["d"], got["w"]
            if not d["ok"] or not w["text"].startswith("✅"):
                raise RuntimeError("a run failed: %r %r" % (d, w))
            total = w["results"] - RESULTS_PAUSE_MS
            # The front end's own steps: before the engine call, and from the
            # engine's answer to the results view (record, data, session close).
            steps = w["before"] + (total - w["outcome"])
            direct.append(d["ms"])
            window.append(total)
            own.append(steps)
            shares.append((total - d["ms"]) / total)
            own_shares.append(steps / total)
            # How much longer the engine itself took in the window's run than
            # in the direct one, as a share of the window's run time: the cost
            # of what the window did beside the engine (drawing the progress).
            engine_direct.append(d["engine"])
            engine_window.append(w["engine"])
            engine_shares.append((w["engine"] - d["engine"]) / total)
            print("run %d: direct %.0f ms (engine's own %.0f); window %.0f ms (before the engine %.0f ms, engine %.0f ms, "
                  "engine's own %.0f, after %.0f ms)"
                  % (run + 1, d["ms"], d["engine"], total, w["before"], w["outcome"] - w["before"], w["engine"],
                     total - w["outcome"]))
        med = statistics.median
        print("median: direct %.0f ms, window %.0f ms, the front end's own steps %.0f ms"
              % (med(direct), med(window), med(own)))
        print("front end's share of the window's run time (goal < 5 %%): %.1f %% from (window - direct) / window "
              "(median of the pairs, range %.1f to %.1f %%); %.1f %% from its own steps"
              % (100 * med(shares), 100 * min(shares), 100 * max(shares), 100 * med(own_shares)))
        print("of that, the engine's own run taking longer beside the window: %.1f %% (engine's own time, median: "
              "direct %.0f ms, window %.0f ms)" % (100 * med(engine_shares), med(engine_direct), med(engine_window)))
        for k, name in (("d", "direct"), ("w", "window")):
            print("CPU of the window's parts, %s: page %.0f ms, program's main thread %.0f ms (medians)"
                  % (name, med([c["page"] for c in cpu_of[k]]), med([c["main"] for c in cpu_of[k]])))
    finally:
        app.cleanup()
        standin.stop()
        site.stop()


if __name__ == "__main__":
    main()
