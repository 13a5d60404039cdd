import { describe, expect, it } from "vitest";
import { blockConnectorPoint, connectionCurve, connectionCurvePath, connectionLook, connectorPoint, controlDistance, curveBox, previewLook } from "./geometry";
import { canvasToScreen, screenToCanvas } from "./viewport";

describe("connector points", () => {
  const box = { x: 100, y: 200, width: 176, height: 80 };
  it.each([
    ["top", { x: 188, y: 190 }],
    ["right", { x: 286, y: 240 }],
    ["bottom", { x: 188, y: 290 }],
    ["left", { x: 90, y: 240 }],
    ["true", { x: 286, y: 220 }],
    ["false", { x: 286, y: 260 }],
    ["middle", null],
  ])("%s → %o", (id, point) => expect(connectorPoint(box, id, 10)).toEqual(point));

  it.each([0.5, 1, 2.5])("in canvas units matches measuring the drawn block on screen at zoom %s", (zoom) => {
    const area = { left: 250, top: 90, width: 900, height: 700 };
    const view = { zoom, pan: { x: -35, y: 60 } };
    const position = { x: 400, y: 120 };
    const size = { width: 176, height: 81 };
    const topLeft = canvasToScreen(position, area, view);
    const screenBox = { ...topLeft, width: size.width * zoom, height: size.height * zoom };
    for (const id of ["left", "right", "true", "false", "top", "bottom"]) {
      const viaScreen = screenToCanvas(connectorPoint(screenBox, id, 10)!, area, view);
      const direct = blockConnectorPoint(position, size, id, zoom)!;
      expect(direct.x).toBeCloseTo(viaScreen.x, 9);
      expect(direct.y).toBeCloseTo(viaScreen.y, 9);
    }
  });
});

describe("connection curve", () => {
  it.each([
    [{ x: 0, y: 0 }, { x: 20, y: 0 }, 30],
    [{ x: 0, y: 0 }, { x: 1000, y: 0 }, 150],
    [{ x: 0, y: 0 }, { x: 180, y: 240 }, 90],
  ])("control distance from %o to %o is %s", (a, b, d) => expect(controlDistance(a, b)).toBe(d));

  it.each([
    // Left to right, into a left connector: leaves right, comes in from the left.
    { from: { x: 0, y: 0 }, to: { x: 300, y: 0 }, fc: "right", tc: "left", path: "M 0 0 C 90 0, 210 0, 300 0" },
    // A true exit leaves to the right.
    { from: { x: 0, y: 0 }, to: { x: 300, y: 100 }, fc: "true", tc: "left", path: `M 0 0 C ${0.3 * Math.hypot(300, 100)} 0, ${300 - 0.3 * Math.hypot(300, 100)} 100, 300 100` },
    // Going back left into a right connector: both controls point right.
    { from: { x: 300, y: 0 }, to: { x: 0, y: 0 }, fc: "left", tc: "right", path: "M 300 0 C 210 0, 90 0, 0 0" },
    // Backwards into a left connector: the end still comes in from its left.
    { from: { x: 300, y: 0 }, to: { x: 0, y: 0 }, fc: "right", tc: "left", path: "M 300 0 C 390 0, -90 0, 0 0" },
    // Mostly downwards into a left connector: the second control goes up, and left as well.
    { from: { x: 0, y: 0 }, to: { x: 10, y: 200 }, fc: "false", tc: "left", path: `M 0 0 C ${0.3 * Math.hypot(10, 200)} 0, ${10 - 0.3 * Math.hypot(10, 200)} ${200 - 0.3 * Math.hypot(10, 200)}, 10 200` },
    // Mostly upwards into a top connector: the vertical rule does not apply, the top rule does.
    { from: { x: 0, y: 200 }, to: { x: 0, y: 0 }, fc: "bottom", tc: "top", path: "M 0 200 C 0 260, 0 -60, 0 0" },
    // Into a bottom connector from the left: x moves left, then y down.
    { from: { x: 0, y: 0 }, to: { x: 500, y: 10 }, fc: "right", tc: "bottom", path: "M 0 0 C 150 0, 350 160, 500 10" },
  ])("$fc → $tc from $from to $to", ({ from, to, fc, tc, path }) => {
    expect(connectionCurvePath(from, to, fc, tc)).toBe(path);
  });
});

describe("curve box", () => {
  it("holds the whole curve with a margin, also for a straight line", () => {
    expect(curveBox(connectionCurve({ x: 0, y: 50 }, { x: 300, y: 50 }, "right", "left"), 10)).toEqual({ x: -10, y: 40, width: 320, height: 20 });
    const d = 0.3 * Math.hypot(300, 100);
    const box = curveBox(connectionCurve({ x: 300, y: 0 }, { x: 0, y: 100 }, "right", "left"), 0);
    expect([box.x, box.y, box.height]).toEqual([-d, 0, 100]);
    expect(box.width).toBeCloseTo(300 + 2 * d, 9);
  });
});

describe("connection look", () => {
  it.each([
    { from: "right", hovered: false, loop: false, color: "#4589ff", dashed: false, glow: 0.12 },
    { from: "true", hovered: false, loop: false, color: "#42be65", dashed: false, glow: 0.12 },
    { from: "false", hovered: false, loop: false, color: "#fa4d56", dashed: false, glow: 0.12 },
    { from: "true", hovered: false, loop: true, color: "#f1c21b", dashed: true, glow: 0.18 },
    { from: "false", hovered: true, loop: true, color: "#ffffff", dashed: true, glow: 0.3 },
    { from: "left", hovered: true, loop: false, color: "#ffffff", dashed: false, glow: 0.3 },
  ])("from $from, hovered $hovered, loop $loop: $color", ({ from, hovered, loop, color, dashed, glow }) => {
    const look = connectionLook({ fromConnectorId: from }, hovered, loop, 1);
    expect([look.color, look.dashed, look.glowOpacity]).toEqual([color, dashed, glow]);
  });

  it.each([
    { zoom: 1, glow: 3, hit: 14, line: 1.5, hovered: 2.5 },
    { zoom: 0.5, glow: 6, hit: 28, line: 3, hovered: 5 },
    { zoom: 3, glow: 2, hit: 10, line: 1, hovered: 1.5 },
  ])("stroke widths at zoom $zoom keep their on-screen size, within lower bounds", ({ zoom, glow, hit, line, hovered }) => {
    const plain = connectionLook({ fromConnectorId: "right" }, false, false, zoom);
    expect([plain.glowWidth, plain.hitWidth, plain.lineWidth]).toEqual([glow, hit, line]);
    expect(connectionLook({ fromConnectorId: "right" }, true, false, zoom).lineWidth).toBe(hovered);
    expect(previewLook(zoom)).toEqual({ lineWidth: line, underlayWidth: glow });
  });
});
