import { describe, expect, it } from "vitest";
import {
  canvasToScreen,
  clampZoom,
  dragPosition,
  editorKeyAction,
  newBlockPosition,
  paletteWidth,
  screenToCanvas,
  wheelZoomDelta,
  zoomBy,
  zoomLabel,
  type Viewport,
} from "./viewport";

const area = { left: 300, top: 120, width: 1000, height: 600 };

describe("screen and canvas coordinates", () => {
  it.each([
    { view: { zoom: 1, pan: { x: 0, y: 0 } }, screen: { x: 300, y: 120 }, canvas: { x: 0, y: 0 } },
    { view: { zoom: 1, pan: { x: 50, y: -20 } }, screen: { x: 400, y: 200 }, canvas: { x: 50, y: 100 } },
    { view: { zoom: 2, pan: { x: 100, y: 0 } }, screen: { x: 600, y: 320 }, canvas: { x: 100, y: 100 } },
    { view: { zoom: 0.5, pan: { x: -40, y: 60 } }, screen: { x: 300, y: 120 }, canvas: { x: 80, y: -120 } },
  ])("$screen at zoom $view.zoom, pan $view.pan is $canvas", ({ view, screen, canvas }) => {
    expect(screenToCanvas(screen, area, view)).toEqual(canvas);
    expect(canvasToScreen(canvas, area, view)).toEqual(screen);
  });
});

describe("zoom", () => {
  it.each([
    [1, 1],
    [5, 5],
    [5.05, 5],
    [0.1, 0.1],
    [0.05, 0.1],
    [-3, 0.1],
  ])("clamps %s to %s", (z, expected) => expect(clampZoom(z)).toBe(expected));

  it.each([
    { zoom: 5, delta: 0.1 },
    { zoom: 0.1, delta: -0.1 },
  ])("stops at $zoom: a further step changes neither zoom nor pan", ({ zoom, delta }) => {
    const view: Viewport = { zoom, pan: { x: 13, y: -7 } };
    expect(zoomBy(view, delta)).toBe(view);
    expect(zoomBy(view, delta, area, { x: 500, y: 400 })).toBe(view);
  });

  it.each([
    { view: { zoom: 1, pan: { x: 0, y: 0 } }, delta: 0.1, point: { x: 800, y: 420 } },
    { view: { zoom: 2.3, pan: { x: -400, y: 75 } }, delta: -0.1, point: { x: 310, y: 700 } },
    { view: { zoom: 4.95, pan: { x: 10, y: 10 } }, delta: 0.1, point: { x: 1200, y: 130 } },
    { view: { zoom: 0.15, pan: { x: 900, y: -50 } }, delta: -0.1, point: { x: 650, y: 500 } },
  ])("a step about $point keeps the canvas point under it (zoom $view.zoom, $delta)", ({ view, delta, point }) => {
    const before = screenToCanvas(point, area, view);
    const next = zoomBy(view, delta, area, point);
    expect(next.zoom).toBe(clampZoom(view.zoom + delta));
    const after = screenToCanvas(point, area, next);
    expect(after.x).toBeCloseTo(before.x, 9);
    expect(after.y).toBeCloseTo(before.y, 9);
  });

  it("without a point scales about the origin, keeps pan and does not round", () => {
    let view: Viewport = { zoom: 1, pan: { x: 30, y: 40 } };
    for (let i = 0; i < 3; i++) view = zoomBy(view, 0.1);
    expect(view.pan).toEqual({ x: 30, y: 40 });
    expect(view.zoom).toBe(1 + 0.1 + 0.1 + 0.1);
    expect(zoomLabel(view.zoom)).toBe("130%");
  });

  it.each([
    [120, -0.1],
    [0.5, -0.1],
    [0, 0.1],
    [-120, 0.1],
  ])("a wheel delta of %s zooms by %s", (deltaY, step) => expect(wheelZoomDelta(deltaY)).toBe(step));
});

describe("new block position", () => {
  it.each([
    { view: { zoom: 1, pan: { x: 0, y: 0 } }, expected: { x: 456, y: 250 } },
    { view: { zoom: 2, pan: { x: 100, y: 0 } }, expected: { x: 156, y: 100 } },
    { view: { zoom: 0.5, pan: { x: -100, y: 100 } }, expected: { x: 1156, y: 350 } },
  ])("in a 1000 × 600 area at zoom $view.zoom, pan $view.pan: $expected", ({ view, expected }) => {
    expect(newBlockPosition({ width: 1000, height: 600 }, view)).toEqual(expected);
  });
});

describe("dragging", () => {
  it.each([
    { scale: 1, expected: { x: 130, y: 180 } },
    { scale: 2, expected: { x: 115, y: 140 } },
    { scale: 0.5, expected: { x: 160, y: 260 } },
    { scale: 0, expected: { x: 130, y: 180 } },
    { scale: undefined, expected: { x: 130, y: 180 } },
  ])("moves by the pointer's travel divided by the scale $scale", ({ scale, expected }) => {
    expect(dragPosition({ x: 100, y: 100 }, { x: 10, y: 20 }, { x: 40, y: 100 }, scale)).toEqual(expected);
  });
});

describe("editor keys", () => {
  it.each([
    [{ key: "0", ctrlKey: true, metaKey: false }, "resetZoom"],
    [{ key: "0", ctrlKey: false, metaKey: true }, "resetZoom"],
    [{ key: "+", ctrlKey: true, metaKey: false }, "zoomIn"],
    [{ key: "=", ctrlKey: true, metaKey: false }, "zoomIn"],
    [{ key: "-", ctrlKey: false, metaKey: true }, "zoomOut"],
    [{ key: "0", ctrlKey: false, metaKey: false }, null],
    [{ key: "Delete", ctrlKey: false, metaKey: false }, null],
    [{ key: "Backspace", ctrlKey: true, metaKey: false }, null],
    [{ key: "Escape", ctrlKey: false, metaKey: false }, "closeMenu"],
    [{ key: "0", ctrlKey: true, metaKey: false, targetTag: "INPUT" }, null],
    [{ key: "+", ctrlKey: true, metaKey: false, targetTag: "textarea" }, null],
    [{ key: "Escape", ctrlKey: false, metaKey: false, targetTag: "INPUT" }, null],
  ])("%o → %s", (key, action) => expect(editorKeyAction(key)).toBe(action));
});

describe("palette width", () => {
  it("follows the pointer within 200 to 600 and keeps the last accepted width outside", () => {
    const moves = [450, 700, 605, 640, 560, 180, 90, 210, 150];
    const widths: number[] = [];
    let w = 240;
    for (const x of moves) widths.push((w = paletteWidth(w, x, 10)));
    expect(widths).toEqual([440, 440, 595, 595, 550, 550, 550, 200, 200]);
  });
});
