"""Short runs back to back through the real window while the machine is kept
busy: each run is navigate + extract_text on a fixture page on 127.0.0.1 in
headless Chromium, called from the page (execute_scrapper_commands), then
close_scrapper_session. Beside the runs: CPU burners (one per core by
default) and, in the page, a flood of small calls; every few runs one run
sleeps past the 10 s after which WebKit lets go of the script context it
reads messages in, so that its reply comes after a quiet spell.

Counted: runs, runs that answered ok, runs that failed (the reply's message),
crashes (the program gone; it is started again and the soak goes on), and the
time of the runs (median, slowest) and of the whole soak.

Usage: soak_bench.py [--runs 300] [--burners N] [--quiet-every 25] [--binary build/src/quenvart]
"""

import argparse
import json
import multiprocessing
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from quenvart_e2e import QuenvartApp  # noqa: E402
from run_fixtures import Site  # noqa: E402

PAGE = "<!doctype html><html><body><h1 id='t'>soak</h1><p class='v'>one</p><p class='v'>two</p></body></html>"

RUN = """
const [request, session, flood] = args;
const post = (t) => window.webkit.messageHandlers.ipc.postMessage(t);
let flooding = flood > 0, floodCalls = 0, floodBad = 0;
const flooder = (async () => {
  const greet = JSON.stringify({cmd: 'greet', args: {name: 'flood'}});
  while (flooding) {
    const batch = [];
    for (let i = 0; i < flood; i++) batch.push(post(greet).then((r) => { floodCalls++; if (!JSON.parse(r).ok) floodBad++; }));
    await Promise.all(batch);
    await new Promise((r) => setTimeout(r, 20));
  }
})();
const t0 = performance.now();
let reply;
try {
  reply = JSON.parse(await post(JSON.stringify({cmd: 'execute_scrapper_commands', args: {request}})));
} catch (e) {
  reply = {ok: false, error: 'rejected: ' + String(e && e.message || e)};
}
const ms = performance.now() - t0;
flooding = false;
await flooder;
const closed = JSON.parse(await post(JSON.stringify({cmd: 'close_scrapper_session', args: {sessionId: session}})));
const v = reply.ok ? reply.value : null;
return {ms, ok: !!(v && v.success), error: reply.ok ? (v && v.success ? null : (v && v.message)) : reply.error,
        closed: closed.ok, floodCalls, floodBad};
"""


def step(name, block, path="", then=None, **params):
    nodes = [{"targetId": then, "condition": "always"}] if then else []
    params.update({"__block_id": block, "__execution_count": 1, "__execution_path": path,
                   "__flow_control": {"hasNext": bool(nodes), "nextNodes": nodes}})
    return {"command_name": name, "parameters": params}


def request(url, session, quiet):
    commands = [step("navigate", "navigate-1", then="extract-text-2", url=url),
                step("extract_text", "extract-text-2", "navigate-1 -> extract-text-2",
                     then="sleep-3" if quiet else None, selector=".v", multiple=True)]
    if quiet:
        commands.append(step("sleep", "sleep-3", "navigate-1 -> extract-text-2 -> sleep-3", duration=quiet))
    return {"commands": commands, "session_id": session, "browser_config": {"headless": True}}


def burn(stop):
    x = 0
    while not stop.is_set():
        for _ in range(100000):
            x = (x * 1103515245 + 12345) & 0xFFFFFFFF


def program_alive(app):
    try:
        return app._wd_proc.poll() is None and bool(app.driver.execute_script("return 1"))
    except Exception:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=300)
    parser.add_argument("--burners", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--flood", type=int, default=20, help="small calls in flight beside each run")
    parser.add_argument("--quiet-every", type=int, default=25, help="every n-th run sleeps 11 s after its extract")
    parser.add_argument("--binary")
    a = parser.parse_args()
    # No driver download is ever asked for here: nothing may leave the machine.
    os.environ.setdefault("QUENVART_CFT_BASE_URL", "http://127.0.0.1:9/")

    site = Site({"/page.html": PAGE})
    url = site.url("/page.html")
    stop = multiprocessing.Event()
    burners = [multiprocessing.Process(target=burn, args=(stop,), daemon=True) for _ in range(a.burners)]
    for b in burners:
        b.start()
    app = QuenvartApp(binary=a.binary, timeout=600).start()
    times, failures, crashes, flood_calls, flood_bad = [], [], 0, 0, 0
    started = time.time()
    done = 0
    try:
        for run in range(a.runs):
            done = run
            session = "soak-%d" % run
            quiet = 11 if a.quiet_every and run % a.quiet_every == a.quiet_every - 1 else 0
            try:
                got = app.run_async(RUN, request(url, session, quiet), session, a.flood)
            except Exception as e:  # the window went away under the call
                got = {"ok": False, "error": "no answer: %s" % str(e).splitlines()[0][:120]}
            if not program_alive(app):
                crashes += 1
                print("run %d: the program is gone (%s); starting it again" % (run, got.get("error")), flush=True)
                app.cleanup()
                app = QuenvartApp(binary=a.binary, timeout=600).start()
                continue
            if got.get("ok"):
                times.append(got["ms"])
            else:
                failures.append((run, got.get("error")))
            flood_calls += got.get("floodCalls", 0)
            flood_bad += got.get("floodBad", 0)
            if (run + 1) % 25 == 0:
                print("%d runs: %d ok, %d failed, %d crashes, %.0f s" % (
                    run + 1, len(times), len(failures), crashes, time.time() - started), flush=True)
        done = a.runs
    except KeyboardInterrupt:  # stopped by hand: the figures so far
        pass
    finally:
        total = time.time() - started
        stop.set()
        app.cleanup()
        site.stop()
    print(json.dumps({
        "runs": done, "ok": len(times), "failed": len(failures), "crashes": crashes,
        "burners": a.burners, "flood_calls": flood_calls, "flood_not_ok": flood_bad,
        "run_ms_median": round(statistics.median(times)) if times else None,
        "run_ms_max": round(max(times)) if times else None,
        "soak_s": round(total), "failures": failures[:10]}, indent=1))
    return 1 if crashes else 0


if __name__ == "__main__":
    sys.exit(main())
