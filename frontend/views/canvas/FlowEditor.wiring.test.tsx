// The editor's wiring of pointer, wheel and keys: drags reach the block list
// once per display frame, the wheel zooms about the pointer, Ctrl+0 resets
// zoom and pan, and the connection menu closes on a press outside it.
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installFakeShell, project, type FakeShell } from "../../testing/fakeShell";
import { blocksOnCanvas, link, renderEditor, resetAroundEachTest, row, sleep, withCanvasStore } from "./editorTestKit";

vi.mock("../blockConfig/ConfigureBlockDialog", () => ({ ConfigureBlockDialog: () => null }));

async function editorWith(stored: Parameters<typeof withCanvasStore>[1]) {
  const fb = installFakeShell({ projects: [project("p1", "One", null)] });
  withCanvasStore(fb, stored);
  renderEditor();
  const ids = stored!.p1.blocks.map((b) => b.block_id);
  await waitFor(() => expect(blocksOnCanvas()).toEqual(ids));
  return fb;
}

const layerTransform = () => {
  const m = /^translate\((-?[\d.e+-]+)px, (-?[\d.e+-]+)px\) scale\(([\d.e+-]+)\)$/.exec(screen.getByTestId("block-layer").style.transform);
  expect(m).not.toBeNull();
  return { x: Number(m![1]), y: Number(m![2]), zoom: Number(m![3]) };
};

// The canvas area laid out at (200, 100), 1000 × 600 on the screen.
function placeArea() {
  const area = screen.getByTestId("canvas-area");
  vi.spyOn(area, "getBoundingClientRect").mockReturnValue({ left: 200, top: 100, width: 1000, height: 600, right: 1200, bottom: 700, x: 200, y: 100, toJSON: () => ({}) });
  return area;
}

function panBy(area: HTMLElement, dx: number, dy: number) {
  fireEvent.mouseDown(area, { clientX: 300, clientY: 300 });
  fireEvent.mouseMove(area, { clientX: 300 + dx, clientY: 300 + dy });
  fireEvent.mouseUp(area);
}

// The block list as the store sees it: the positions a Save sends.
async function savedPositions(fb: FakeShell) {
  const before = fb.callsOf("save_project_canvas").length;
  fireEvent.click(screen.getByRole("button", { name: "Save" }));
  await waitFor(() => expect(fb.callsOf("save_project_canvas")).toHaveLength(before + 1));
  return fb.callsOf("save_project_canvas").at(-1).blocks.map((b: any) => [b.block_id, b.position_x, b.position_y]);
}

resetAroundEachTest();

describe("dragging", () => {
  it("applies one position per display frame, the last one reported", async () => {
    const fb = await editorWith({ p1: { blocks: [row("p1", "click-1", "process", 100, 50, "{}"), row("p1", "end-2", "output", 400, 50, "{}")], connections: [] } });
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {});
    const runFrames = () => frames.splice(0).forEach((f) => f(performance.now()));

    const card = screen.getAllByTestId("canvas-block")[0];
    fireEvent.pointerDown(card, { button: 0, pointerId: 1, clientX: 10, clientY: 10 });
    for (const [x, y] of [[20, 15], [35, 30], [50, 70]]) fireEvent.pointerMove(card, { pointerId: 1, clientX: x, clientY: y });
    expect(frames).toHaveLength(1);
    expect(await savedPositions(fb)).toEqual([["click-1", 100, 50], ["end-2", 400, 50]]);
    runFrames();
    expect(await savedPositions(fb)).toEqual([["click-1", 140, 110], ["end-2", 400, 50]]);

    fireEvent.pointerMove(card, { pointerId: 1, clientX: 60, clientY: 70 });
    fireEvent.pointerMove(card, { pointerId: 1, clientX: 70, clientY: 80 });
    fireEvent.pointerUp(card, { pointerId: 1 });
    expect(frames).toHaveLength(1);
    runFrames();
    expect(await savedPositions(fb)).toEqual([["click-1", 160, 120], ["end-2", 400, 50]]);
    expect(frames).toHaveLength(0);
  });
});

describe("zoom and pan", () => {
  it("each wheel step keeps the canvas point under the pointer, away from the origin", async () => {
    await editorWith({ p1: { blocks: [row("p1", "click-1", "process", 0, 0, "{}")], connections: [] } });
    const area = placeArea();
    panBy(area, 30, -20);
    expect(layerTransform()).toEqual({ x: 30, y: -20, zoom: 1 });

    const under = (px: number, py: number) => {
      const t = layerTransform();
      return { x: (px - 200 - t.x) / t.zoom, y: (py - 100 - t.y) / t.zoom };
    };
    // By hand: the canvas point (270, 320) under (500, 400) stays there at 110 %.
    fireEvent.wheel(area, { deltaY: -100, clientX: 500, clientY: 400 });
    const first = layerTransform();
    expect([first.x, first.y, first.zoom].map((v) => +v.toFixed(9))).toEqual([300 - 270 * 1.1, 300 - 320 * 1.1, 1.1].map((v) => +v.toFixed(9)));
    const steps: Array<[number, number, number, number]> = [
      // deltaY, pointer x, pointer y, zoom after
      [-100, 500, 400, 1.2],
      [100, 900, 150, 1.1],
      [0, 250, 650, 1.2],
    ];
    for (const [deltaY, px, py, zoom] of steps) {
      const before = under(px, py);
      fireEvent.wheel(area, { deltaY, clientX: px, clientY: py });
      expect(layerTransform().zoom).toBeCloseTo(zoom, 10);
      const after = under(px, py);
      expect(after.x).toBeCloseTo(before.x, 9);
      expect(after.y).toBeCloseTo(before.y, 9);
    }
    expect(screen.getByTitle("Reset zoom (Ctrl+0)")).toHaveTextContent("120%");
  });

  it.each([
    { name: "Ctrl+0", init: { ctrlKey: true } },
    { name: "Cmd+0", init: { metaKey: true } },
  ])("$name resets zoom and pan, unless typed into a field", async ({ init }) => {
    await editorWith({ p1: { blocks: [row("p1", "click-1", "process", 0, 0, "{}")], connections: [] } });
    const area = placeArea();
    panBy(area, 30, -20);
    fireEvent.keyDown(window, { key: "+", ...init });
    fireEvent.wheel(area, { deltaY: -1, clientX: 700, clientY: 500 });
    const moved = layerTransform();
    expect(moved.zoom).toBeCloseTo(1.2, 10);

    const input = document.createElement("textarea");
    document.body.appendChild(input);
    fireEvent.keyDown(input, { key: "0", ...init });
    expect(layerTransform()).toEqual(moved);
    input.remove();

    const event = new KeyboardEvent("keydown", { key: "0", bubbles: true, cancelable: true, ...init });
    window.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    await waitFor(() => expect(layerTransform()).toEqual({ x: 0, y: 0, zoom: 1 }));
  });
});

describe("the connection menu", () => {
  it("closes on a press outside it, not on one inside it", async () => {
    await editorWith({
      p1: {
        blocks: [row("p1", "click-1", "process", 0, 0, "{}"), row("p1", "end-2", "output", 300, 0, "{}")],
        connections: [link("p1", "conn-1", "click-1", "right", "end-2", "left")],
      },
    });
    await waitFor(() => expect(document.querySelectorAll("[data-connection-id]")).toHaveLength(1));
    const hit = () => document.querySelector('[data-connection-id="conn-1"][data-testid="connection-hit"]')!;
    const open = () => {
      fireEvent.click(hit(), { clientX: 200, clientY: 150 });
      return screen.getByTestId("connection-menu");
    };

    const menu = open();
    fireEvent.mouseDown(within(menu).getByRole("menuitem"));
    expect(screen.getByTestId("connection-menu")).toBe(menu);
    fireEvent.mouseDown(menu);
    expect(screen.queryByTestId("connection-menu")).not.toBeNull();

    for (const outside of [() => screen.getByTestId("canvas-area"), () => screen.getByTestId("block-palette"), () => screen.getAllByTestId("canvas-block")[1], () => document.body]) {
      open();
      fireEvent.mouseDown(outside());
      expect(screen.queryByTestId("connection-menu")).toBeNull();
    }
    // The connection is still there: closing the menu deletes nothing.
    await sleep(0);
    expect(document.querySelectorAll("[data-connection-id]")).toHaveLength(1);
  });
});
