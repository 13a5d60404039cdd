"""Canvas benchmark in the real window, beside React Flow.

Projects with canvases of 100, 500 and 1,000 blocks (1.5 connections a block)
and a small one (10 blocks, 14 connections) are stored through the program's
own store commands. Then, in one run of the program, for each size and in
each round, side by side in the same window:
  * select -> drawn: from the click on the project's row in the sidebar until
    every block and every connection of its canvas is in the page and a frame
    has been drawn; and from the moment the store's reply with the canvas
    rows is in the page (the starting point both sides share) to drawn;
  * the peer, React Flow 12 (bench/canvas/peer, a development-only package of
    this benchmark), in a shadow root laid over the canvas area of the same
    page while the program shows the small canvas beneath it:
    from the same reply text (the rows in the page) through its nodes and
    edges to drawn, with cards of the same size and the same curves;
  * drag step: one pointer move on a block in the middle of the area while it
    is dragged, measured as the work of that step: the move's own handling
    (with the updates it queues and a layout) plus, in the next display
    frame, what the frame does before drawing (the editor applies at most one
    position per frame) and a layout; also the interval between frames while
    a move arrives every frame. The goal is a step under 16 ms, so a drag
    keeps up with a 60 Hz screen.
Prints each round, then medians over the rounds and the ratios to the peer.
"""


import argparse
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from quenvart_e2e import QuenvartApp  # noqa: E402


def canvas_rows(project_id, blocks, connections, first_connection):
    """Block and connection rows of a grid of blocks: a chain through all of
    them in reading order, then links down the columns until the count is met."""
    kinds = ["navigate", "click", "type-text", "extract-text", "wait-for-element", "sleep", "element-exists", "scroll"]
    cols = 25 if blocks >= 100 else 5
    stamp = "2026-01-01T00:00:00.000Z"
    ids = ["%s-%d" % (kinds[i % len(kinds)], 1700000000000 + i) for i in range(blocks)]
    block_rows = []
    for i, block_id in enumerate(ids):
        kind = block_id.rsplit("-", 1)[0]
        config = {"color": "bg-[#4589ff]", "selector": "#item-%d" % i, "url": "https://example.com/%d" % i}
        block_rows.append({
            "id": "%s-%s-db" % (project_id, block_id), "project_id": project_id, "block_id": block_id,
            "block_type": "process", "title": kind.replace("-", " ").title(), "description": "Block %d" % i,
            "position_x": 40 + (i % cols) * 230, "position_y": 40 + (i // cols) * 140,
            "config": json.dumps(config, separators=(",", ":")), "created_at": stamp, "updated_at": stamp})
    links = []
    for i in range(blocks - 1):
        exit_ = "true" if ids[i].startswith("element-exists") else "right"
        links.append((ids[i], exit_, ids[i + 1], "left"))
    i = 0
    while len(links) < connections and i + cols < blocks:
        exit_ = "false" if ids[i].startswith("element-exists") else "right"
        links.append((ids[i], exit_, ids[i + cols], "left"))
        i += 1
    connection_rows = [{
        "id": "conn-%d" % (first_connection + n), "project_id": project_id, "from_block_id": a, "from_connector_id": ac,
        "to_block_id": b, "to_connector_id": bc, "created_at": stamp} for n, (a, ac, b, bc) in enumerate(links[:connections])]
    return block_rows, connection_rows


# Notes the moment the store's reply with a project's canvas rows reaches the
# page, and its text (the peer is given the same text).
HOOK_ROWS = r"""
const handler = window.webkit.messageHandlers.ipc;
const proto = Object.getPrototypeOf(handler);
if (!proto.__benchHooked) {
  const post = proto.postMessage;
  proto.postMessage = function (message) {
    const reply = post.call(this, message);
    let cmd = null;
    try { cmd = JSON.parse(message).cmd; } catch (e) {}
    if (cmd !== 'get_project_with_details') return reply;
    return reply.then((text) => { window.__benchRows = {t: performance.now(), text}; return text; });
  };
  proto.__benchHooked = true;
}
return true;
"""

# Clicks a project's row and resolves with the milliseconds until its canvas
# is complete in the page and the next frame has been drawn, from the click
# and from the rows' arrival.
SELECT_AND_DRAW = r"""
const [name, blocks, connections, needRows, done] = arguments;
const button = document.evaluate(
  "//li[.//button[@aria-label='Project actions for " + name + "']]/button[1]",
  document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
if (!button) { done({error: 'no row for ' + name}); return; }
window.__benchRows = null;
const t0 = performance.now();
button.click();
const check = () => {
  const b = document.querySelectorAll('[data-testid=canvas-block]').length;
  const c = document.querySelectorAll('[data-connection-id]').length;
  const title = document.querySelector('h1').textContent;
  if (title === name && b === blocks && c === connections && (window.__benchRows || !needRows)) {
    requestAnimationFrame(() => {
      const t = performance.now();
      done({ms: t - t0, fromRows: window.__benchRows ? t - window.__benchRows.t : null});
    });
  } else if (performance.now() - t0 > 60000) {
    done({error: 'not drawn: ' + b + ' blocks, ' + c + ' connections'});
  } else {
    requestAnimationFrame(check);
  }
};
requestAnimationFrame(check);
"""

# Lays a box with the peer over the canvas area: a shadow root of the
# program's own page (which shows no document in a frame) holding the peer's
# style sheet, so that neither page's styles reach the other. The peer's
# script is added once and defines window.peer.
PEER_HOST = r"""
const [css, js, done] = arguments;
document.getElementById('bench-peer')?.remove();
const a = document.querySelector('[data-testid=canvas-area]').getBoundingClientRect();
const host = document.createElement('div');
host.id = 'bench-peer';
host.style.cssText = 'position:fixed;border:0;margin:0;padding:0;z-index:1000;contain:strict;left:' + a.left + 'px;top:' +
  a.top + 'px;width:' + a.width + 'px;height:' + a.height + 'px';
const shadow = host.attachShadow({mode: 'open'});
const style = document.createElement('style');
style.textContent = css;
const root = document.createElement('div');
root.className = 'peer-root';
shadow.append(style, root);
document.body.appendChild(host);
if (!window.peer) {
  const script = document.createElement('script');
  script.type = 'module';
  script.textContent = js;
  document.head.appendChild(script);
}
const t0 = performance.now();
const wait = () => {
  if (window.peer) done(true);
  else if (performance.now() - t0 > 60000) done({error: 'the peer script did not start'});
  else setTimeout(wait, 20);
};
wait();
"""

# The peer from the reply text of the last select to drawn: all nodes
# measured and every edge drawn, and the next frame.
PEER_MOUNT = r"""
const [text, blocks, connections, done] = arguments;
const root = document.getElementById('bench-peer').shadowRoot;
const t0 = performance.now();
window.peer.mount(text, root.querySelector('.peer-root'));
const check = () => {
  const b = root.querySelectorAll('.react-flow__node').length;
  const hidden = root.querySelectorAll('.react-flow__node[style*="visibility: hidden"]').length;
  const c = root.querySelectorAll('.react-flow__edge-path').length;
  if (b === blocks && hidden === 0 && c === connections) {
    requestAnimationFrame(() => done({ms: performance.now() - t0}));
  } else if (performance.now() - t0 > 60000) {
    done({error: 'peer not drawn: ' + b + ' nodes (' + hidden + ' hidden), ' + c + ' edges'});
  } else {
    requestAnimationFrame(check);
  }
};
requestAnimationFrame(check);
"""

PEER_REMOVE = "window.peer?.unmount(); document.getElementById('bench-peer')?.remove(); return true;"

# Drags an element with synthetic events, one move per frame, and resolves
# with the work of each step and the frame intervals. The program's blocks
# follow pointer events; React Flow's nodes follow mouse events (d3-drag).
DRAG = r"""
const [selector, inPeer, steps, done] = arguments;
const W = window;
const card = (inPeer ? document.getElementById('bench-peer').shadowRoot : document).querySelector(selector);
if (!card) { done({error: 'no element ' + selector}); return; }
const r = card.getBoundingClientRect();
const x0 = r.left + 60, y0 = r.top + 40;
const at = (type, x, y) => {
  const init = {bubbles: true, cancelable: true, composed: true, view: W, clientX: x, clientY: y,
    button: type.endsWith('move') ? (inPeer ? 0 : -1) : 0, buttons: type.endsWith('up') ? 0 : 1};
  if (inPeer) card.dispatchEvent(new W.MouseEvent(type.replace('pointer', 'mouse'), init));
  else card.dispatchEvent(new W.PointerEvent(type, {...init, pointerId: 1, pointerType: 'mouse', isPrimary: true}));
};
const before = card.getBoundingClientRect().left;
// Both sides move the element by its transform: a step whose change shows
// up between the measured parts was drawn by work that was not measured.
const tf = () => card.style.transform;
at('pointerdown', x0, y0);
const work = [], frames = [];
let i = 0, last = null, unmeasured = 0;
const frame = async (now) => {
  if (last !== null) frames.push(now - last);
  last = now;
  if (i >= steps) {
    at('pointerup', x0 + 3 * i, y0);
    done({work, frames, unmeasured, moved: card.getBoundingClientRect().left - before});
    return;
  }
  i++;
  let start = 0, atStart = null;
  const was = tf();
  // Registered before the move, so it runs first in the next frame.
  W.requestAnimationFrame(() => { start = W.performance.now(); atStart = tf(); });
  const t = W.performance.now();
  at('pointermove', x0 + 3 * i, y0 + (i % 2));
  // The updates the move queued (a view library may render them in a
  // microtask), then a layout.
  for (let k = 0; k < 5; k++) await Promise.resolve();
  card.getBoundingClientRect();
  const handling = W.performance.now() - t;
  const inHandling = tf() !== was;
  // Registered after the move's own frame request: runs after the position
  // has been applied in the next frame; reading the box lays it out.
  W.requestAnimationFrame(() => {
    card.getBoundingClientRect();
    work.push(handling + W.performance.now() - start);
    if (!inHandling && atStart !== was) unmeasured++;
  });
  W.requestAnimationFrame(frame);
};
W.requestAnimationFrame(frame);
"""


# The same window's frame interval while a plain box moves one step per frame:
# what this machine's web view needs for any change at all.
FLOOR = r"""
const [n, done] = arguments; const el = document.createElement('div');
el.style.cssText = 'position:fixed;left:600px;top:300px;width:176px;height:80px;background:#1e1e1e;border:1px solid #3d3d3d;z-index:100';
document.body.appendChild(el); const out = []; let last = null, i = 0;
const f = (now) => { if (last !== null) out.push(now - last); last = now; el.style.left = (600 + 3 * i) + 'px';
  if (++i > n) { el.remove(); done(out); } else requestAnimationFrame(f); };
requestAnimationFrame(f);
"""

# The id of a block in the middle of the canvas area, clear of its edges.
MIDDLE_BLOCK = r"""
const cards = [...document.querySelectorAll('[data-testid=canvas-block]')];
const a = document.querySelector('[data-testid=canvas-area]').getBoundingClientRect();
const inside = cards.filter((c) => { const r = c.getBoundingClientRect();
  return r.left > a.left + 20 && r.right < a.right - 200 && r.top > a.top + 20 && r.bottom < a.bottom - 20; });
return inside.length ? inside[Math.floor(inside.length / 2)].dataset.blockId : null;
"""

PEER_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peer")


def peer_page():
    """The peer's built style sheet and script (npm install and npm run
    build in bench/canvas/peer first)."""
    assets = os.path.join(PEER_DIR, "dist", "assets")
    if not os.path.isdir(assets):
        raise SystemExit("the peer is not built: run `npm install && npm run build` in " + PEER_DIR)
    css = "".join(open(os.path.join(assets, f)).read() for f in sorted(os.listdir(assets)) if f.endswith(".css"))
    js = "".join(open(os.path.join(assets, f)).read() for f in sorted(os.listdir(assets)) if f.endswith(".js"))
    return css, js


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100.0 * (len(s) - 1))))]


def med(values):
    return statistics.median(values)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(os.path.dirname(__file__), "..", "..", "build", "src", "quenvart"))
    ap.add_argument("--sizes", default="100,500,1000", help="block counts; each canvas has 1.5 connections a block")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--steps", type=int, default=120)
    ap.add_argument("--no-peer", action="store_true", help="the program alone")
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",") if s]
    page = None if args.no_peer else peer_page()

    with QuenvartApp(binary=os.path.abspath(args.binary), timeout=120) as app:
        # Through the start-up gate: the driver from the loopback stand-in.
        app.pass_gate()
        canvases = {"Small Canvas": (10, 14)}
        for b in sizes:
            canvases["Canvas %d" % b] = (b, b * 3 // 2)
        for n, (name, (b, c)) in enumerate(canvases.items()):
            project = app.invoke("create_project", {"request": {"name": name, "color": "bg-[#4589ff]"}})
            # Connection row ids are unique across the store.
            blocks, connections = canvas_rows(project["id"], b, c, 1800000000000 + 100000 * n)
            if (len(blocks), len(connections)) != (b, c):
                raise RuntimeError("the grid holds %d blocks and %d connections, not %d and %d" % (len(blocks), len(connections), b, c))
            app.invoke("save_project_canvas", {"projectId": project["id"], "blocks": blocks, "connections": connections})
        app.reload_main_view()
        time.sleep(2)

        def run(script, *a):
            result = app.driver.execute_async_script(script, *a)
            if isinstance(result, dict) and "error" in result:
                raise RuntimeError(result["error"])
            return result

        shown = [None]

        def select(name, warm=False):
            if shown[0] == name:
                return None
            shown[0] = name
            b, c = canvases[name]
            app.driver.execute_script(HOOK_ROWS)
            # (The first select may find the project already shown.)
            result = run(SELECT_AND_DRAW, name, b, c, not warm)
            # Let the write-back 2 seconds after opening pass before the next step.
            time.sleep(3)
            return result

        # per size: lists over the rounds of each figure
        figures = {b: {k: [] for k in ("click", "rows", "peer", "work", "peer_work", "frames", "peer_frames")} for b in sizes}
        select("Canvas %d" % sizes[0], warm=True)
        for rnd in range(args.rounds):
            for b in sizes:
                name = "Canvas %d" % b
                select("Small Canvas")
                s = select(name)
                rows_text = app.driver.execute_script("return window.__benchRows.text")
                middle = app.driver.execute_script(MIDDLE_BLOCK)
                ours = run(DRAG, '[data-block-id="%s"]' % middle, False, args.steps)
                if ours["unmeasured"]:
                    print("  (%d of the program's steps were drawn outside the measured parts)" % ours["unmeasured"])
                if ours["moved"] <= 0:
                    raise RuntimeError("the block did not move")
                f = figures[b]
                f["click"].append(s["ms"])
                f["rows"].append(s["fromRows"])
                f["work"].append(med(ours["work"]))
                f["frames"].append(med(ours["frames"]))
                line = ("round %d, %d blocks / %d connections: select -> drawn %.0f ms from the click, %.0f ms from the rows; "
                        "drag step %.2f ms (mean %.2f, p95 %.2f), frames %.1f ms" % (rnd + 1, b, canvases[name][1], s["ms"], s["fromRows"],
                        med(ours["work"]), statistics.mean(ours["work"]), pct(ours["work"], 95), med(ours["frames"])))
                if page:
                    # The peer shares the document: ours shows the small
                    # canvas beneath it meanwhile.
                    select("Small Canvas")
                    run(PEER_HOST, *page)
                    p = run(PEER_MOUNT, rows_text, b, canvases[name][1])
                    time.sleep(1)
                    theirs = run(DRAG, '.react-flow__node[data-id="%s"]' % middle, True, args.steps)
                    if theirs["unmeasured"]:
                        print("  (%d of React Flow's steps were drawn outside the measured parts)" % theirs["unmeasured"])
                    if theirs["moved"] <= 0:
                        raise RuntimeError("the peer's node did not move")
                    if rnd == 0:
                        app.screenshot("bench-canvas-peer-%d" % b)
                    app.driver.execute_script(PEER_REMOVE)
                    f["peer"].append(p["ms"])
                    f["peer_work"].append(med(theirs["work"]))
                    f["peer_frames"].append(med(theirs["frames"]))
                    line += "; React Flow: drawn %.0f ms from the rows, drag step %.2f ms (mean %.2f, p95 %.2f), frames %.1f ms" % (
                        p["ms"], med(theirs["work"]), statistics.mean(theirs["work"]), pct(theirs["work"], 95), med(theirs["frames"]))
                elif rnd == 0:
                    app.screenshot("bench-canvas-%d" % b)
                print(line, flush=True)
        floor = run(FLOOR, args.steps)
        print("frame interval of a plain box moving one step per frame (this machine's floor): median %.1f ms (p95 %.1f)"
              % (med(floor), pct(floor, 95)))
        print("medians over %d rounds:" % args.rounds)
        for b in sizes:
            f = figures[b]
            line = ("  %d blocks: select -> drawn %.0f ms from the click, %.0f ms from the rows; drag step %.2f ms; frames %.1f ms"
                    % (b, med(f["click"]), med(f["rows"]), med(f["work"]), med(f["frames"])))
            if page:
                line += ("; React Flow %.0f ms, %.2f ms, %.1f ms; ratio to React Flow: drawn %.2f, drag step %.2f, frames %.2f"
                         % (med(f["peer"]), med(f["peer_work"]), med(f["peer_frames"]), med(f["rows"]) / med(f["peer"]),
                            med(f["work"]) / med(f["peer_work"]), med(f["frames"]) / med(f["peer_frames"])))
            print(line)
        # Growth between sizes: from the smallest to the largest, and from
        # each size to the next.
        pairs = [(sizes[0], sizes[-1])] if len(sizes) > 1 else []
        pairs += [(a, b) for a, b in zip(sizes, sizes[1:]) if (a, b) not in pairs]
        for lo, hi in pairs:
            grow = lambda k: med(figures[hi][k]) / med(figures[lo][k])
            print("growth from %d to %d blocks (x%.0f): drawn x%.1f, drag step x%.1f%s"
                  % (lo, hi, hi / lo, grow("rows"), grow("work"),
                     "; React Flow drawn x%.1f, drag step x%.1f" % (grow("peer"), grow("peer_work")) if page else ""))
        if 500 in figures:
            w = med(figures[500]["work"])
            print("drag step at 500 blocks: %.2f ms against the 16 ms goal: %s" % (w, "met" if w < 16 else "NOT met"))


if __name__ == "__main__":
    main()
