"""Canvas benchmark in the real window.

A project with a large canvas (default 500 blocks, 750 connections) and a
small one (10 blocks, 14 connections) are stored through the program's own
store commands. Then, in one run of the program:
  * select -> drawn: from the click on the project's row in the sidebar until
    every block and every connection of its canvas is in the page and a frame
    has been drawn (loading the rows, building the canvas, drawing and laying
    it out), the large canvas side by side with the small one;
  * drag step: one pointer move on a block while it is dragged, measured as
    the work of that step: the move's own handling plus, in the next display
    frame, applying the new position, rendering and laying out (the editor
    applies at most one position per frame); also the interval between frames
    while a move arrives every frame. The goal is a step under 16 ms, so a drag
    keeps up with a 60 Hz screen.
Prints medians and 95th percentiles.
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


# Clicks a project's row and resolves with the milliseconds until its canvas
# is complete in the page and the next frame has been drawn.
SELECT_AND_DRAW = r"""
const [name, blocks, connections, done] = arguments;
const button = document.evaluate(
  "//li[.//button[@aria-label='Project actions for " + name + "']]/button[1]",
  document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
if (!button) { done({error: 'no row for ' + name}); return; }
const t0 = performance.now();
button.click();
const check = () => {
  const b = document.querySelectorAll('[data-testid=canvas-block]').length;
  const c = document.querySelectorAll('[data-connection-id]').length;
  const title = document.querySelector('h1').textContent;
  if (title === name && b === blocks && c === connections) {
    requestAnimationFrame(() => done({ms: performance.now() - t0}));
  } else if (performance.now() - t0 > 60000) {
    done({error: 'not drawn: ' + b + ' blocks, ' + c + ' connections'});
  } else {
    requestAnimationFrame(check);
  }
};
requestAnimationFrame(check);
"""

# Drags a block with synthetic pointer events, one move per frame, and
# resolves with the work of each step and the frame intervals.
DRAG = r"""
const [blockId, steps, done] = arguments;
const card = document.querySelector('[data-block-id="' + blockId + '"]');
if (!card) { done({error: 'no block ' + blockId}); return; }
const r = card.getBoundingClientRect();
const x0 = r.left + 60, y0 = r.top + 40;
const at = (type, x, y) => card.dispatchEvent(new PointerEvent(type, {
  bubbles: true, cancelable: true, composed: true, pointerId: 1, pointerType: 'mouse', isPrimary: true,
  button: type === 'pointermove' ? -1 : 0, buttons: type === 'pointerup' ? 0 : 1, clientX: x, clientY: y}));
at('pointerdown', x0, y0);
const work = [], frames = [];
let i = 0, last = null;
const frame = (now) => {
  if (last !== null) frames.push(now - last);
  last = now;
  if (i >= steps) {
    at('pointerup', x0 + i, y0);
    done({work, frames, moved: card.style.transform});
    return;
  }
  i++;
  let start = 0;
  // Registered before the move, so it runs first in the next frame.
  requestAnimationFrame(() => { start = performance.now(); });
  const t = performance.now();
  at('pointermove', x0 + 3 * i, y0 + (i % 2));
  const handling = performance.now() - t;
  // Registered after the move's own frame request: runs after the position
  // has been applied and rendered in the next frame; reading the box lays it out.
  requestAnimationFrame(() => {
    card.getBoundingClientRect();
    work.push(handling + performance.now() - start);
  });
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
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


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100.0 * (len(s) - 1))))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(os.path.dirname(__file__), "..", "..", "build", "src", "quenvart"))
    ap.add_argument("--blocks", type=int, default=500)
    ap.add_argument("--connections", type=int, default=750)
    ap.add_argument("--selects", type=int, default=5)
    ap.add_argument("--steps", type=int, default=120)
    args = ap.parse_args()

    with QuenvartApp(binary=os.path.abspath(args.binary), timeout=120) as app:
        # Through the start-up gate: the driver from the loopback stand-in.
        app.pass_gate()
        sizes = {"Large Canvas": (args.blocks, args.connections), "Small Canvas": (10, 14)}
        for n, (name, (b, c)) in enumerate(sizes.items()):
            project = app.invoke("create_project", {"request": {"name": name, "color": "bg-[#4589ff]"}})
            # Connection row ids are unique across the store.
            blocks, connections = canvas_rows(project["id"], b, c, 1800000000000 + 100000 * n)
            if (len(blocks), len(connections)) != (b, c):
                raise RuntimeError("the grid holds %d blocks and %d connections, not %d and %d" % (len(blocks), len(connections), b, c))
            app.invoke("save_project_canvas", {"projectId": project["id"], "blocks": blocks, "connections": connections})
        app.reload_main_view()
        time.sleep(2)

        def select(name):
            b, c = sizes[name]
            result = app.driver.execute_async_script(SELECT_AND_DRAW, name, b, c)
            if "error" in result:
                raise RuntimeError(result["error"])
            # Let the write-back 2 seconds after opening pass before the next step.
            time.sleep(3)
            return result["ms"]

        select("Small Canvas")
        large, small = [], []
        for _ in range(args.selects):
            large.append(select("Large Canvas"))
            small.append(select("Small Canvas"))
        print("select -> drawn, %d blocks / %d connections: median %.0f ms (p95 %.0f, min %.0f) over %d selects"
              % (args.blocks, args.connections, statistics.median(large), pct(large, 95), min(large), len(large)))
        print("select -> drawn, 10 blocks / 14 connections: median %.0f ms (p95 %.0f, min %.0f); large/small %.1f"
              % (statistics.median(small), pct(small, 95), min(small), statistics.median(large) / statistics.median(small)))

        results = {}
        for name in ["Small Canvas", "Large Canvas"]:
            select(name)
            middle = app.driver.execute_script(
                "const cards = [...document.querySelectorAll('[data-testid=canvas-block]')];"
                "const a = document.querySelector('[data-testid=canvas-area]').getBoundingClientRect();"
                "const inside = cards.filter((c) => { const r = c.getBoundingClientRect();"
                "  return r.left > a.left + 20 && r.right < a.right - 200 && r.top > a.top + 20 && r.bottom < a.bottom - 20; });"
                "return inside.length ? inside[Math.floor(inside.length / 2)].dataset.blockId : null;")
            result = app.driver.execute_async_script(DRAG, middle, args.steps)
            if "error" in result:
                raise RuntimeError(result["error"])
            results[name] = result
            app.screenshot("bench-canvas-%s" % name.split()[0].lower())
        floor = app.driver.execute_async_script(FLOOR, args.steps)
        print("frame interval of a plain box moving one step per frame (this machine's floor): median %.1f ms (p95 %.1f)"
              % (statistics.median(floor), pct(floor, 95)))
        for name, (b, c) in sizes.items():
            r = results[name]
            print("drag step, %d blocks / %d connections: work median %.2f ms (p95 %.2f, max %.2f) over %d steps; "
                  "frame interval median %.1f ms (p95 %.1f)"
                  % (b, c, statistics.median(r["work"]), pct(r["work"], 95), max(r["work"]), len(r["work"]),
                     statistics.median(r["frames"]), pct(r["frames"], 95)))
        big, little = results["Large Canvas"]["work"], results["Small Canvas"]["work"]
        frames = results["Large Canvas"]["frames"]
        print("drag step: work large/small %.1f; frame interval large/floor %.1f; large work median %.2f ms, p95 %.2f ms "
              "against the 16 ms goal: %s"
              % (statistics.median(big) / max(statistics.median(little), 1e-6),
                 statistics.median(frames) / statistics.median(floor), statistics.median(big), pct(big, 95),
                 "met" if statistics.median(big) < 16 else "NOT met"))


if __name__ == "__main__":
    main()
