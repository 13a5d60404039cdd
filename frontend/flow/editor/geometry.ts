// Where connections start and end, the curve they are drawn as, and how each
// one looks (colour, glow, arrowhead, loop dashes, stroke widths).

import type { FlowConnection, Position } from "../types";

// A rectangle in some coordinate system (screen pixels or canvas units).
export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type AnchorId = "top" | "right" | "bottom" | "left" | "true" | "false";

const ANCHORS: ReadonlySet<string> = new Set(["top", "right", "bottom", "left", "true", "false"]);

export function isAnchorId(id: string): id is AnchorId {
  return ANCHORS.has(id);
}

// Connections are anchored this many screen pixels outside the block's edge.
export const CONNECTOR_OFFSET = 10;

// The point of a connector on a block's box, `outward` units outside the
// edge; null for a connector id that names no side.
export function connectorPoint(box: Box, connectorId: string, outward: number): Position | null {
  const right = box.x + box.width;
  const bottom = box.y + box.height;
  switch (connectorId) {
    case "top":
      return { x: box.x + box.width / 2, y: box.y - outward };
    case "right":
      return { x: right + outward, y: box.y + box.height / 2 };
    case "bottom":
      return { x: box.x + box.width / 2, y: bottom + outward };
    case "left":
      return { x: box.x - outward, y: box.y + box.height / 2 };
    case "true":
      return { x: right + outward, y: box.y + box.height / 4 };
    case "false":
      return { x: right + outward, y: box.y + (3 * box.height) / 4 };
    default:
      return null;
  }
}

// The same point for a block laid out at `position` with its unscaled size,
// in canvas units: the box as drawn scales with the zoom, the outward offset
// stays in screen pixels.
export function blockConnectorPoint(
  position: Position,
  size: { width: number; height: number },
  connectorId: string,
  zoom: number,
): Position | null {
  return connectorPoint({ x: position.x, y: position.y, ...size }, connectorId, CONNECTOR_OFFSET / zoom);
}

const RIGHT_SIDE: ReadonlySet<string> = new Set(["right", "true", "false"]);

export function controlDistance(from: Position, to: Position): number {
  const length = Math.hypot(to.x - from.x, to.y - from.y);
  return Math.min(Math.max(0.3 * length, 30), 150);
}

export interface Curve {
  from: Position;
  c1: Position;
  c2: Position;
  to: Position;
}

// A cubic Bézier that leaves the start away from its block and comes into
// the end from the side its connector is on.
export function connectionCurve(from: Position, to: Position, fromConnector: string, toConnector: string): Curve {
  const dx = to.x - from.x;
  const dy = to.y - from.y;
  const d = controlDistance(from, to);

  let c1x = from.x;
  let c1y = from.y;
  if (fromConnector === "top") c1y -= d;
  else if (fromConnector === "bottom") c1y += d;
  else if (fromConnector === "left") c1x -= d;
  else if (RIGHT_SIDE.has(fromConnector)) c1x += d;

  let c2x = to.x;
  let c2y = to.y;
  const t = toConnector;
  const right = RIGHT_SIDE.has(t);
  if (Math.abs(dx) > Math.abs(dy)) {
    if (dx > 0 && (t === "top" || t === "bottom" || t === "left")) c2x -= d;
    else if (dx <= 0 && (t === "top" || t === "bottom" || right)) c2x += d;
  } else {
    if (dy > 0 && (t === "left" || right || t === "top")) c2y -= d;
    else if (dy <= 0 && (t === "left" || right || t === "bottom")) c2y += d;
  }
  if (t === "top" && c2y === to.y) c2y -= d;
  else if (t === "bottom" && c2y === to.y) c2y += d;
  else if (t === "left" && c2x === to.x) c2x -= d;
  else if (right && c2x === to.x) c2x += d;

  return { from, c1: { x: c1x, y: c1y }, c2: { x: c2x, y: c2y }, to };
}

export function curvePath({ from, c1, c2, to }: Curve): string {
  return `M ${from.x} ${from.y} C ${c1.x} ${c1.y}, ${c2.x} ${c2.y}, ${to.x} ${to.y}`;
}

export function connectionCurvePath(from: Position, to: Position, fromConnector: string, toConnector: string): string {
  return curvePath(connectionCurve(from, to, fromConnector, toConnector));
}

// A box around the whole curve (its control points' hull holds it), grown
// by `margin` on every side. A glow's filter region is measured on the box
// of what it draws, and a straight line alone has none.
export function curveBox({ from, c1, c2, to }: Curve, margin: number): Box {
  const xs = [from.x, c1.x, c2.x, to.x];
  const ys = [from.y, c1.y, c2.y, to.y];
  const x = Math.min(...xs) - margin;
  const y = Math.min(...ys) - margin;
  return { x, y, width: Math.max(...xs) + margin - x, height: Math.max(...ys) + margin - y };
}

// How a connection looks, first match wins: hovered, loop, true exit, false
// exit, any other.
export type ConnectionTone = "hover" | "loop" | "true" | "false" | "plain";

export const TONE_COLORS: Readonly<Record<ConnectionTone, string>> = Object.freeze({
  hover: "#ffffff",
  loop: "#f1c21b",
  true: "#42be65",
  false: "#fa4d56",
  plain: "#4589ff",
});

export function connectionTone(connection: Pick<FlowConnection, "fromConnectorId">, hovered: boolean, loop: boolean): ConnectionTone {
  if (hovered) return "hover";
  if (loop) return "loop";
  if (connection.fromConnectorId === "true") return "true";
  if (connection.fromConnectorId === "false") return "false";
  return "plain";
}

export interface ConnectionLook {
  tone: ConnectionTone;
  color: string;
  dashed: boolean;
  glowOpacity: number;
  glowWidth: number;
  hitWidth: number;
  lineWidth: number;
}

// Stroke widths are divided by the zoom (with lower bounds) so that lines
// keep their width on screen whatever the zoom.
export function connectionLook(
  connection: Pick<FlowConnection, "fromConnectorId">,
  hovered: boolean,
  loop: boolean,
  zoom: number,
): ConnectionLook {
  const tone = connectionTone(connection, hovered, loop);
  return {
    tone,
    color: TONE_COLORS[tone],
    dashed: loop,
    glowOpacity: hovered ? 0.3 : loop ? 0.18 : 0.12,
    glowWidth: Math.max(2, 3 / zoom),
    hitWidth: Math.max(10, 14 / zoom),
    lineWidth: hovered ? Math.max(1.5, 2.5 / zoom) : Math.max(1, 1.5 / zoom),
  };
}

// The pending connection's preview: the same curve into a "left" end.
export function previewLook(zoom: number): { lineWidth: number; underlayWidth: number } {
  return { lineWidth: Math.max(1, 1.5 / zoom), underlayWidth: Math.max(2, 3 / zoom) };
}
