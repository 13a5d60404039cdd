"""How long a small call waits while large messages are in flight, through
the real window's bridge. A greeting is called every 10 ms (each waits for
the one before) while, in turn:
  * nothing else (the floor);
  * one message of about 12 MB (a greeting with a long extra argument);
  * 500 messages posted at once (greetings of 20 KB each);
  * one reply of about 12 MB (a greeting whose name is 12 MB long).
For each case: the large part's own time (from the post to its last reply),
the page's time inside postMessage (its copy of the text for the message),
and the small calls' median and slowest round trip, with the slowest as a
ratio to the floor's median.

Usage: latency_bench.py [--rounds 3] [--mb 12] [--binary build/src/quenvart]
"""

import argparse
import json
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from quenvart_e2e import QuenvartApp  # noqa: E402

SCRIPT = """
const [kind, mb] = args;
const post = (t) => window.webkit.messageHandlers.ipc.postMessage(t);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const small = JSON.stringify({cmd: 'greet', args: {name: 'small'}});
let large = [];
if (kind === 'one-message') large = ['{"cmd":"greet","args":{"name":"big","pad":"' + 'x'.repeat(mb << 20) + '"}}'];
if (kind === 'many-messages') {
  const pad = 'y'.repeat(20 << 10);
  for (let i = 0; i < 500; i++) large.push(JSON.stringify({cmd: 'greet', args: {name: 'n' + i, pad}}));
}
if (kind === 'one-reply') large = [JSON.stringify({cmd: 'greet', args: {name: 'z'.repeat(mb << 20)}})];
let done = false;
const latencies = [];
const pinger = (async () => {
  while (!done) {
    const s = performance.now();
    await post(small);
    latencies.push(performance.now() - s);
    await sleep(10);
  }
})();
await sleep(200);
const t0 = performance.now();
const pending = large.map(post);
const pageCopy = performance.now() - t0;
const replies = await Promise.all(pending);
const took = performance.now() - t0;
if (!large.length) await sleep(1000);
done = true;
await pinger;
const bad = replies.filter((r) => !JSON.parse(r).ok).length;
latencies.sort((a, b) => a - b);
return {ms: took, pageCopyMs: pageCopy, bad, pings: latencies.length,
        medianPingMs: latencies[latencies.length >> 1], maxPingMs: latencies[latencies.length - 1]};
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--mb", type=int, default=12)
    parser.add_argument("--binary")
    a = parser.parse_args()
    # No driver download is ever asked for here: nothing may leave the machine.
    os.environ.setdefault("QUENVART_CFT_BASE_URL", "http://127.0.0.1:9/")
    kinds = ["floor", "one-message", "many-messages", "one-reply"]
    got = {k: [] for k in kinds}
    with QuenvartApp(binary=a.binary, timeout=600) as app:
        for _ in range(a.rounds):
            for k in kinds:
                got[k].append(app.run_async(SCRIPT, k, a.mb))
    floor = statistics.median(r["medianPingMs"] for r in got["floor"])
    out = {}
    for k in kinds:
        rs = got[k]
        out[k] = {
            "large_ms": round(statistics.median(r["ms"] for r in rs)),
            "page_copy_ms": round(statistics.median(r["pageCopyMs"] for r in rs)),
            "ping_median_ms": round(statistics.median(r["medianPingMs"] for r in rs), 1),
            "ping_max_ms": round(statistics.median(r["maxPingMs"] for r in rs)),
            "ping_max_over_floor": round(statistics.median(r["maxPingMs"] for r in rs) / floor, 1),
            "not_ok": sum(r["bad"] for r in rs)}
    print(json.dumps({"rounds": a.rounds, "mb": a.mb, "floor_ping_ms": round(floor, 1), "cases": out}, indent=1))


if __name__ == "__main__":
    main()
