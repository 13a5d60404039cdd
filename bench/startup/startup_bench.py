"""Start-up benchmark of the real window.

For each run: a fresh data folder, the program started (through WebKitWebDriver
in --automation mode, which only lets us read the page), then
  * time to first render = the page's first contentful paint (wall clock, from
    the paint timing of the page) minus the program's process start time (from
    /proc/<pid>/stat), and
  * idle memory = the resident set (RSS, and PSS which counts shared pages
    once) of the program plus every process it started (the WebKit web and
    network processes), read after the page has been idle for a while.
Prints the median and the range over the runs.
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from quenvart_e2e import QuenvartApp  # noqa: E402

CLK_TCK = os.sysconf("SC_CLK_TCK")


def boot_time():
    with open("/proc/stat") as f:
        for line in f:
            if line.startswith("btime "):
                return int(line.split()[1])
    raise RuntimeError("no btime")


def children(pid):
    out = []
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                out.append(int(p))
        except OSError:
            pass
    return out


def tree(pid):
    result, todo = [], [pid]
    while todo:
        p = todo.pop()
        result.append(p)
        todo.extend(children(p))
    return result


def start_time_epoch(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return boot_time() + int(fields[19]) / CLK_TCK  # field 22 of the full line


def memory_kib(pid):
    rss = pss = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def find_program(app):
    for p in children(app._wd_proc.pid):
        with open("/proc/%d/cmdline" % p, "rb") as f:
            if os.path.basename(f.read().split(b"\0")[0]) == b"quenvart":
                return p
    raise RuntimeError("the program is not a child of WebKitWebDriver")


def one_run(binary, idle):
    with QuenvartApp(binary=binary) as app:
        pid = find_program(app)
        started = start_time_epoch(pid)
        app.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const check = () => performance.getEntriesByName('first-contentful-paint').length ? done() : setTimeout(check, 20);
            check();""")
        origin, fcp = app.driver.execute_script(
            "return [performance.timeOrigin, "
            "performance.timeOrigin + performance.getEntriesByName('first-contentful-paint')[0].startTime];")
        time.sleep(idle)
        procs = tree(pid)
        rss = pss = 0
        names = []
        for p in procs:
            r, s = memory_kib(p)
            rss += r
            pss += s
            with open("/proc/%d/comm" % p) as f:
                names.append(f.read().strip())
        return fcp / 1000.0 - started, origin / 1000.0 - started, rss, pss, names


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(os.path.dirname(__file__), "..", "..", "build", "src", "quenvart"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--idle", type=float, default=5.0, help="seconds of idle before memory is read")
    args = ap.parse_args()
    times, navs, rsss, psss = [], [], [], []
    for i in range(args.runs):
        t, nav, rss, pss, names = one_run(os.path.abspath(args.binary), args.idle)
        times.append(t * 1000)
        navs.append(nav * 1000)
        rsss.append(rss / 1024)
        psss.append(pss / 1024)
        print("run %d: page load starts %.0f ms and first render %.0f ms after process start; "
              "idle memory RSS %.1f MiB, PSS %.1f MiB (%s)"
              % (i + 1, nav * 1000, t * 1000, rss / 1024, pss / 1024, ", ".join(names)))
    print("startup: time to first render median %.0f ms (min %.0f, max %.0f) over %d runs; page load starts at %.0f ms"
          % (statistics.median(times), min(times), max(times), args.runs, statistics.median(navs)))
    print("startup: idle resident memory median RSS %.1f MiB, PSS %.1f MiB (program + web processes)"
          % (statistics.median(rsss), statistics.median(psss)))


if __name__ == "__main__":
    main()
