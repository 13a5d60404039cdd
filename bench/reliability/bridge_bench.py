"""Hostile messages through the real window's command bridge.

1. Malformed messages, posted from the page to the shell's "ipc" handler in
   batches (all of a batch in flight at once): random bytes, truncated and
   mangled calls, wrong shapes, numbers too large for a double, deep nesting,
   lone surrogates, unknown and overlong command names, and the program's
   commands with arguments of every wrong type. Counted: replies that are an
   envelope ({"ok":true,"value":...} or {"ok":false,"error":"..."}), replies
   that are not (undefined among them), calls left unanswered (60 s), and
   crashes (the program gone after a batch).
2. Large messages: a greeting with 200,000 and with 1,000,000 extra keys,
   answered while a greeting is called every 10 ms beside it (the time of the
   large call, and the slowest of the small ones meanwhile); and a message
   beyond the size limit.

Commands that reach the network, start browsers or open dialogs are left out
of the random calls. Run:
    /usr/bin/python3 bench/reliability/bridge_bench.py --binary build/src/quenvart [--messages 100000]
"""

import argparse
import json
import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from quenvart_e2e import QuenvartApp  # noqa: E402

# Commands whose random calls stay on this machine and start nothing.
SAFE_COMMANDS = [
    "greet", "get_available_commands", "cancel_scrapper_execution", "close_scrapper_session",
    "get_browser_session_info", "get_chromedriver_status", "get_chromedriver_service_url",
    "stop_chromedriver_service", "stop_chromedriver", "create_workspace", "get_all_workspaces",
    "get_workspace", "update_workspace", "delete_workspace", "create_project", "get_all_projects",
    "get_project", "update_project", "delete_project", "get_projects_by_workspace", "get_standalone_projects",
    "move_project", "get_project_with_details", "save_project_canvas", "get_project_run_history",
    "create_run_record", "update_run_record", "create_test_run_records", "store_run_scraped_data",
    "get_run_scraped_data", "export_project", "import_project",
    "plugin:event|listen", "plugin:event|unlisten", "plugin:fs|read_file", "plugin:fs|write_file",
    "plugin:opener|open_url", "plugin:window|set_title", "plugin:shell|execute",
]
ARG_KEYS = ["name", "id", "sessionId", "projectId", "runId", "workspaceId", "request", "deleteProjects",
            "blocks", "connections", "data", "status", "duration", "recordsExtracted", "errorMessage",
            "outputFiles", "metadata", "event", "handler", "eventId", "path", "url", "options"]

SCRIPT_BATCH = """
const texts = args[0];
const post = (t) => window.webkit.messageHandlers.ipc.postMessage(t);
const envelope = (v) => {
  if (typeof v !== 'string') return false;
  let o; try { o = JSON.parse(v); } catch (e) { return false; }
  if (!o || typeof o !== 'object' || Array.isArray(o) || typeof o.ok !== 'boolean') return false;
  return o.ok ? ('value' in o) : (typeof o.error === 'string');
};
const counts = {envelope: 0, ok: 0, nonEnvelope: 0, unanswered: 0, threw: 0, samples: []};
await Promise.all(texts.map((t) => Promise.race([
    post(t).then((v) => ({v}), (e) => ({threw: String(e)})),
    new Promise((r) => setTimeout(() => r({timeout: true}), 60000))]).then((r) => {
  if (r.timeout) { counts.unanswered++; return; }
  if ('threw' in r) { counts.threw++; if (counts.samples.length < 5) counts.samples.push(['threw', t.slice(0, 80), r.threw]); return; }
  if (envelope(r.v)) { counts.envelope++; if (JSON.parse(r.v).ok) counts.ok++; return; }
  counts.nonEnvelope++;
  if (counts.samples.length < 5) counts.samples.push(['reply', t.slice(0, 80), String(r.v).slice(0, 80)]);
})));
return counts;
"""

SCRIPT_LARGE = """
const [keys, tooLarge] = args;
const post = (t) => window.webkit.messageHandlers.ipc.postMessage(t);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let text;
if (tooLarge) {
  text = '{"cmd":"greet","args":{"name":"' + 'x'.repeat(tooLarge) + '"}}';
} else {
  const parts = ['{"cmd":"greet","args":{"name":"big"'];
  for (let i = 0; i < keys; i++) parts.push(',"k' + i + '":' + i);
  parts.push('}}');
  text = parts.join('');
}
const small = JSON.stringify({cmd: 'greet', args: {name: 'small'}});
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
await sleep(50);
const t0 = performance.now();
const pending = post(text);
// The page's own copy of the text for the message, before the call returns:
// no script of the page (the small calls among them) runs meanwhile.
const pageCopy = performance.now() - t0;
const reply = await pending;
const took = performance.now() - t0;
done = true;
await pinger;
const o = JSON.parse(reply);
latencies.sort((a, b) => a - b);
return {bytes: text.length, ms: took, pageCopyMs: pageCopy, ok: o.ok, error: o.error || null, pings: latencies.length,
        maxPingMs: latencies[latencies.length - 1], medianPingMs: latencies[latencies.length >> 1]};
"""


def random_value(rng, depth=0):
    kind = rng.randrange(12 if depth < 3 else 8)
    if kind == 0:
        return None
    if kind == 1:
        return rng.choice([True, False])
    if kind == 2:
        return rng.choice([0, -1, 1, 2**31, 2**53 + 1, 2**63, -2**63 - 1, 2**64, 10**30])
    if kind == 3:
        return rng.choice([0.5, -0.0, 1e308, 5e-324, float(rng.random())])
    if kind == 4:
        return "".join(chr(rng.randrange(1, 0x2FFF)) for _ in range(rng.randrange(0, 40)))
    if kind == 5:
        return rng.choice(["", "x" * rng.randrange(1, 5000), "'; DROP TABLE projects; --", "../../etc/passwd",
                           "\ud800", "\udfff\ud800", "\u0000", "true", "123", "null"])
    if kind == 6:
        return rng.choice(["draft", "running", "bg-[#4589ff]", "00000000-0000-0000-0000-000000000000"])
    if kind == 7:
        return rng.choice([[], {}, [None], {"": None}])
    if kind in (8, 9):
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(0, 6))]
    return {rng.choice(ARG_KEYS + ["commands", "project_id", "name", "color", "__proto__", ""]):
            random_value(rng, depth + 1) for _ in range(rng.randrange(0, 6))}


def valid_call(rng):
    cmd = rng.choice(SAFE_COMMANDS)
    args = {rng.choice(ARG_KEYS): random_value(rng) for _ in range(rng.randrange(0, 5))}
    return json.dumps({"cmd": cmd, "args": args})


def mangle(rng, text):
    chars = list(text)
    for _ in range(rng.randrange(1, 6)):
        if not chars:
            break
        i = rng.randrange(len(chars))
        op = rng.randrange(4)
        if op == 0:
            del chars[i]
        elif op == 1:
            chars.insert(i, rng.choice('{}[]",:\\01eE-+.tfn \u00e9\ud800'))
        elif op == 2:
            chars[i] = chr(rng.randrange(0, 0x110000) if rng.random() < 0.2 else rng.randrange(32, 127))
        else:
            chars[i:i] = chars[i:i + rng.randrange(1, 10)]
    return "".join(c for c in chars if not (0xD800 <= ord(c) <= 0xDFFF) or rng.random() < 0.5)


def malformed(rng):
    kind = rng.randrange(14)
    if kind == 0:
        return "".join(chr(rng.randrange(0, 256)) for _ in range(rng.randrange(0, 200)))
    if kind == 1:
        t = valid_call(rng)
        return t[:rng.randrange(0, len(t))]
    if kind == 2:
        return mangle(rng, valid_call(rng))
    if kind == 3:
        return json.dumps(random_value(rng))
    if kind == 4:
        num = rng.choice(["1e309", "-1e999", "1E400", "1" + "0" * 400, "-" + "9" * 500, "1e-99999",
                          "123456789012345678901234567890", "0.1e310"])
        where = rng.randrange(4)
        if where == 0:
            return num
        if where == 1:
            return '{"cmd":"greet","args":{"name":%s}}' % num
        if where == 2:
            return '{"cmd":%s}' % num
        return '{"cmd":"get_project","args":{"id":"x","extra":[%s]}}' % num
    if kind == 5:
        n = rng.choice([100, 128, 129, 200, 1000, 5000])
        return '{"cmd":"greet","args":{"name":"x","deep":' + "[" * n + "]" * n + "}}"
    if kind == 6:
        n = rng.choice([129, 1000, 5000])
        return '{"cmd":"greet","args":{"name":"x","deep":' + '{"a":' * n + "1" + "}" * n + "}}"
    if kind == 7:
        return '{"cmd":"greet","args":{"name":"\ud800\udc00\ud800"}}'
    if kind == 8:
        return json.dumps({"cmd": "x" * rng.choice([1, 34, 35, 1000, 10000]), "args": {}})
    if kind == 9:
        return json.dumps({"cmd": rng.choice(SAFE_COMMANDS), "args": random_value(rng)})
    if kind == 10:
        return json.dumps({"cmd": "execute_scrapper_commands",
                           "args": {"request": rng.choice([None, 5, "x", [], {"commands": "nope"},
                                                           {"commands": [1]}, {"commands": [{"command_name": 5}]}])}})
    if kind == 11:
        return '{"cmd":"greet","args":{"name":"a","name":"b","name":' + rng.choice(['"c"', "1", "[]"]) + "}}"
    if kind == 12:
        return rng.choice(["", " ", "null", "undefined", "NaN", "Infinity", "{}", "[]", '{"cmd":null}',
                           '{"cmd":"greet","args":{"name":"x"}} {}', "\ufeff{}", '{"cmd":"greet"'])
    return valid_call(rng)


def program_alive(app):
    try:
        return "alive" in app.invoke("greet", {"name": "alive"})
    except Exception:
        return False


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=None)
    parser.add_argument("--messages", type=int, default=100000)
    parser.add_argument("--batch", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=18)
    parser.add_argument("--skip-large", action="store_true")
    opts = parser.parse_args()

    # Nothing may leave the machine: the driver list endpoint points at a
    # closed loopback port.
    os.environ["QUENVART_CFT_BASE_URL"] = "http://127.0.0.1:9"
    rng = random.Random(opts.seed)
    app = QuenvartApp(binary=opts.binary, timeout=600).start()
    totals = {"envelope": 0, "ok": 0, "nonEnvelope": 0, "unanswered": 0, "threw": 0}
    crashes = 0
    samples = []
    try:
        sent = 0
        started = time.time()
        while sent < opts.messages:
            n = min(opts.batch, opts.messages - sent)
            texts = [malformed(rng) for _ in range(n)]
            try:
                counts = app.run_async(SCRIPT_BATCH, texts)
            except Exception as e:  # the page or the program went away
                counts = {"unanswered": n}
                samples.append(["batch", str(e)[:200]])
            for k in totals:
                totals[k] += counts.get(k, 0)
            samples.extend(counts.get("samples", []))
            sent += n
            if not program_alive(app):
                crashes += 1
                app.cleanup()
                app = QuenvartApp(binary=opts.binary, timeout=600).start()
            if sent % (opts.batch * 10) == 0 or sent == opts.messages:
                print("%7d sent: %d envelopes (%d ok), %d non-envelope, %d unanswered, %d threw, %d crashes (%.0f s)"
                      % (sent, totals["envelope"], totals["ok"], totals["nonEnvelope"], totals["unanswered"],
                         totals["threw"], crashes, time.time() - started), flush=True)
        print("\nmalformed messages: %d in batches of %d; crashes %d; unanswered %d; non-envelope replies %d; "
              "rejected promises %d" % (opts.messages, opts.batch, crashes, totals["unanswered"],
                                        totals["nonEnvelope"], totals["threw"]))
        for s in samples[:10]:
            print("  sample:", s)

        if not opts.skip_large:
            print()
            for keys in (200000, 1000000):
                r = app.run_async(SCRIPT_LARGE, keys, 0)
                print("greeting with %d keys (%.1f MB): answered in %.0f ms (ok=%s; the page's own copy of it "
                      "%.0f ms); %d small calls meanwhile, slowest %.0f ms, median %.0f ms"
                      % (keys, r["bytes"] / 1e6, r["ms"], r["ok"], r["pageCopyMs"], r["pings"], r["maxPingMs"],
                         r["medianPingMs"]), flush=True)
            r = app.run_async(SCRIPT_LARGE, 0, 70 * 1024 * 1024)
            print("message of %.0f MB: answered in %.0f ms with %s" % (r["bytes"] / 1048576, r["ms"],
                                                                        json.dumps(r["error"])), flush=True)
            print("program alive at the end:", program_alive(app))
    finally:
        app.cleanup()


if __name__ == "__main__":
    main()
