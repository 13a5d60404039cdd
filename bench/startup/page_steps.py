"""The page's side of the start-up, step by step, from the page's own clocks.

Starts the program several times (fresh data folders, driven by
WebKitWebDriver on an Xvfb of its own) and reads, once the main view is up,
the page's navigation, resource and paint timings. Each step is given in
milliseconds from the page's time origin (when the web view began to load
the page), and the program's own time before it (process start to the time
origin; under WebDriver this also holds the automation session's set-up).
Prints the median and range of each step.

Usage: page_steps.py [--runs N] [--binary build/src/quenvart]
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from quenvart_e2e import QuenvartApp  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")

# Milliseconds from the page's time origin to each step.
TIMINGS = """
// A page given with the load itself has no navigation entry: the legacy
// timings then, from their navigation start.
let nav = performance.getEntriesByType('navigation')[0];
if (!nav) {
  const t = performance.timing, at = (v) => (v ? v - t.navigationStart : undefined);
  nav = {responseEnd: at(t.responseEnd), domInteractive: at(t.domInteractive),
         domContentLoadedEventEnd: at(t.domContentLoadedEventEnd), loadEventEnd: at(t.loadEventEnd)};
}
const out = {origin: performance.timeOrigin};
out['the page (/) received'] = nav.responseEnd;
for (const r of performance.getEntriesByType('resource')) {
  const kind = /\\.js$/.test(r.name) ? 'script chunk' : /\\.css$/.test(r.name) ? 'style sheet' : /\\.woff2?$/.test(r.name) ? 'font' : null;
  if (!kind) continue;
  const key = kind + ' received (first)';
  if (kind !== 'font') out[kind + ' ' + r.name.split('/').pop() + ' received'] = r.responseEnd;
  else if (!(key in out) || r.responseEnd < out[key]) out[key] = r.responseEnd;
}
out['document parsed (DOM interactive)'] = nav.domInteractive;
out['DOMContentLoaded end'] = nav.domContentLoadedEventEnd;
for (const p of performance.getEntriesByType('paint')) out[p.name] = p.startTime;
out['load event end'] = nav.loadEventEnd;
return out;
"""

def process_start_epoch_ms(pid):
    with open("/proc/%d/stat" % pid) as f:
        start_ticks = int(f.read().rsplit(")", 1)[1].split()[19])
    with open("/proc/uptime") as f:
        uptime = float(f.read().split()[0])
    boot = time.time() - uptime
    return (boot + start_ticks / TICK) * 1000.0


def program_pid(app):
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % p) as f:
                text = f.read()
        except OSError:
            continue
        if text[text.index("(") + 1:text.rindex(")")] == "quenvart" and \
                int(text.rsplit(")", 1)[1].split()[1]) == app._wd_proc.pid:
            return int(p)
    raise RuntimeError("no program under the driver")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--binary")
    a = parser.parse_args()
    steps, order = {}, []

    def add(name, value):
        if value is None:
            return
        if name not in steps:
            steps[name] = []
            order.append(name)
        steps[name].append(value)

    for _ in range(a.runs):
        app = QuenvartApp(binary=a.binary, timeout=600)
        try:
            app.start()
            pid = program_pid(app)
            got = app.driver.execute_script(TIMINGS)
            add("program start to the page's time origin", got.pop("origin") - process_start_epoch_ms(pid))
            for name, value in got.items():
                add(name, value)
        finally:
            app.cleanup()

    med = statistics.median
    print("median of %d starts, ms from the page's time origin (min - max)" % a.runs)
    for name in order:
        v = steps[name]
        print("  %-58s %8.1f  (%.1f - %.1f)" % (name, med(v), min(v), max(v)))


if __name__ == "__main__":
    main()
