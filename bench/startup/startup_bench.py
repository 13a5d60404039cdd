"""Start-up benchmark: the program beside a bare WebKitGTK window, seen from outside.

Both programs run one after another on the same X screen (an Xvfb of our own
unless --display is given), each with fresh data folders, the runs
interleaved. For each start the paint probe spawns the program and grabs the
screen every few milliseconds:
  * shown   = spawn to the first frame that differs from the empty screen;
  * painted = spawn to the first frame whose window holds the page's content
              (text and icons drawn, not a blank window or a page background);
  * idle PSS = proportional set size of the whole process tree (the program
              and its WebKit processes) after --idle seconds, from
              /proc/<pid>/smaps_rollup.
Other WebKit processes on the machine share library pages with the measured
ones and so lower their PSS: each start names those it saw ("others"), and the
summary says when their number changed during the bench (then compare only
runs that saw the same others).
Rendering paths (--paths):
  * software: the path the program picks by itself where nothing renders in
              hardware; the bare window gets the same setting;
  * default:  WebKitGTK's default for both (the program told so through
              QUENVART_RENDERING=hardware).
Prints the median and range of each figure and the ratios program / bare
(ratio of the medians, and the range of the per-run ratios).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# What the bare window needs for the same rendering path as the program.
PATHS = {
    "software": {"program_env": {}, "bare_env": {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"}, "bare_args": []},
    "default": {"program_env": {"QUENVART_RENDERING": "hardware"}, "bare_env": {}, "bare_args": []},
}


def children_map():
    kids = {}
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % p) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        kids.setdefault(ppid, []).append(int(p))
    return kids


def tree(pid):
    kids = children_map()
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def other_webkit_processes(own):
    """WebKit processes outside the measured tree: [(pid, name)]."""
    out = []
    for p in os.listdir("/proc"):
        if not p.isdigit() or int(p) in own:
            continue
        name = comm(int(p))
        if name.startswith("WebKit"):
            out.append((int(p), name))
    return sorted(out)


def start_xvfb():
    r, w = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-br"],
        pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    with os.fdopen(r, "rb") as f:
        while not number.endswith(b"\n"):
            c = f.read(1)
            if not c:
                raise RuntimeError("Xvfb did not start")
            number += c
    return proc, ":" + number.decode().strip()


def one_start(probe, argv, env, idle, log, snapshot):
    """Runs one program under the probe; returns (shown ms, painted ms, PSS KiB, [(process, PSS KiB)],
    [(pid, name)] of the other WebKit processes running meanwhile)."""
    cmd = [probe, "--log", log]
    if snapshot:
        cmd += ["--save", snapshot]
    proc = subprocess.Popen(cmd + ["--"] + argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                            text=True)
    pid = shown = painted = None
    try:
        for line in proc.stdout:
            word, _, value = line.strip().partition(" ")
            if word == "pid":
                pid = int(value)
            elif word == "shown":
                shown = float(value)
            elif word == "painted":
                painted = float(value)
                break
            elif word in ("timeout", "exited"):
                raise RuntimeError("%s: %s (see %s)" % (argv[0], line.strip(), log))
        if painted is None:
            raise RuntimeError("%s: the probe ended early (see %s)" % (argv[0], log))
        time.sleep(idle)
        procs = tree(pid)
        parts = sorted((comm(p), pss_kib(p)) for p in procs)
        return shown, painted, sum(k for _, k in parts), parts, other_webkit_processes(set(procs))
    finally:
        try:
            proc.stdin.write("\n")
            proc.stdin.close()
        except OSError:
            pass
        proc.wait(timeout=30)


def spread(values):
    return "median %7.0f  (min %5.0f, max %5.0f)" % (statistics.median(values), min(values), max(values))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", required=True, help="the program (build/src/quenvart)")
    ap.add_argument("--bare", required=True, help="the bare window (build/bench/startup/bare_window)")
    ap.add_argument("--probe", required=True, help="the paint probe (build/bench/startup/paint_probe)")
    ap.add_argument("--page", default=os.path.join(HERE, "sidebar.html"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--idle", type=float, default=5.0, help="seconds after the paint before memory is read")
    ap.add_argument("--paths", default="software,default", help="rendering paths to compare, in order")
    ap.add_argument("--display", help="an X display to use instead of an Xvfb of our own")
    ap.add_argument("--snapshots", help="a folder for the painted frames (PPM), one per start")
    args = ap.parse_args()
    paths = [p for p in args.paths.split(",") if p]
    for p in paths:
        if p not in PATHS:
            ap.error("unknown rendering path %s (known: %s)" % (p, ", ".join(PATHS)))

    xvfb = None
    display = args.display
    if not display:
        xvfb, display = start_xvfb()
    work = tempfile.mkdtemp(prefix="quenvart-startup-")
    results = {(path, who): [] for path in paths for who in ("bare", "quenvart")}
    others_seen = set()
    before = other_webkit_processes(set())
    if before:
        print("other WebKit processes running (they share pages, which lowers the PSS read here): %s"
              % ", ".join("%s %d" % (n, p) for p, n in before), flush=True)
    try:
        for run in range(args.runs):
            for path in paths:
                order = ("bare", "quenvart") if run % 2 == 0 else ("quenvart", "bare")
                for who in order:
                    home = tempfile.mkdtemp(dir=work)  # fresh data folders for every start
                    env = {k: v for k, v in os.environ.items()
                           if k not in ("WEBKIT_DISABLE_DMABUF_RENDERER", "QUENVART_RENDERING")}
                    env.update({"DISPLAY": display, "HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"),
                                "XDG_CACHE_HOME": os.path.join(home, "cache"),
                                "XDG_CONFIG_HOME": os.path.join(home, "config")})
                    if who == "bare":
                        env.update(PATHS[path]["bare_env"])
                        argv = [args.bare, args.page] + PATHS[path]["bare_args"]
                    else:
                        env.update(PATHS[path]["program_env"])
                        argv = [args.binary]
                    snapshot = None
                    if args.snapshots:
                        os.makedirs(args.snapshots, exist_ok=True)
                        snapshot = os.path.join(args.snapshots, "%s-%s-%d.ppm" % (path, who, run + 1))
                    shown, painted, pss, parts, others = one_start(args.probe, argv, env, args.idle,
                                                                   os.path.join(home, "output.log"), snapshot)
                    results[(path, who)].append((shown, painted, pss / 1024.0, tuple(others)))
                    others_seen.add(tuple(others))
                    print("run %d %-8s %-8s shown %6.0f ms  painted %6.0f ms  idle PSS %6.1f MiB  (%s)%s"
                          % (run + 1, path, who, shown, painted, pss / 1024.0,
                             ", ".join("%s %.1f" % (n, k / 1024.0) for n, k in parts),
                             "  others: %d" % len(others) if others else ""), flush=True)
                    shutil.rmtree(home, ignore_errors=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if xvfb:
            xvfb.terminate()
            xvfb.wait()

    print()
    if len(others_seen) > 1:
        print("WARNING: other WebKit processes came or went during the bench (%s): the PSS figures of runs "
              "that saw different others do not compare" % ", ".join(str(len(o)) for o in sorted(others_seen, key=len)))
    elif others_seen and next(iter(others_seen)):
        print("note: %d other WebKit processes ran throughout; PSS figures are lower than on a quiet machine"
              % len(next(iter(others_seen))))
    print("%d runs per program and path; times from spawn in ms, memory in MiB" % args.runs)
    for path in paths:
        bare, prog = results[(path, "bare")], results[(path, "quenvart")]
        for name, rows in (("bare", bare), ("quenvart", prog)):
            print("%-8s %-8s shown   %s" % (path, name, spread([r[0] for r in rows])))
            print("%-8s %-8s painted %s" % (path, name, spread([r[1] for r in rows])))
            print("%-8s %-8s PSS     %s" % (path, name, spread([r[2] for r in rows])))
        for index, label, goal in ((1, "first paint", 1.05), (2, "idle PSS", 1.10)):
            ratio = statistics.median(r[index] for r in prog) / statistics.median(r[index] for r in bare)
            per_run = [p[index] / b[index] for p, b in zip(prog, bare)]
            print("%-8s ratio quenvart / bare, %-11s %.3f  (per run %.3f to %.3f; goal <= %.2f)"
                  % (path, label, ratio, min(per_run), max(per_run), goal))
        if len(others_seen) > 1:
            # Only the runs in which both programs saw the same other WebKit processes.
            same = [(p, b) for p, b in zip(prog, bare) if p[3] == b[3]]
            if same:
                ratio = statistics.median(p[2] for p, _ in same) / statistics.median(b[2] for _, b in same)
                print("%-8s ratio quenvart / bare, idle PSS    %.3f  over the %d of %d runs whose starts saw the "
                      "same other WebKit processes (quenvart %.1f, bare %.1f MiB)"
                      % (path, ratio, len(same), len(prog), statistics.median(p[2] for p, _ in same),
                         statistics.median(b[2] for _, b in same)))
            else:
                print("%-8s no run in which both starts saw the same other WebKit processes" % path)
    if len(paths) == 2:
        a, b = paths
        for who in ("bare", "quenvart"):
            for index, label in ((1, "first paint"), (2, "idle PSS")):
                ratio = (statistics.median(r[index] for r in results[(a, who)]) /
                         statistics.median(r[index] for r in results[(b, who)]))
                print("%-8s %s / %s, %-11s %.3f" % (who, a, b, label, ratio))


if __name__ == "__main__":
    sys.exit(main())
