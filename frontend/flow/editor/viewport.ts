// Zoom, pan and the mapping between screen points and canvas coordinates.
// The block layer is drawn translated by pan and then scaled by zoom about
// its top-left corner, so a canvas point c sits on screen at
// area.left + pan.x + c.x × zoom (and likewise for y).

import type { Position } from "../types";

export const MIN_ZOOM = 0.1;
export const MAX_ZOOM = 5;
export const ZOOM_STEP = 0.1;

export interface Viewport {
  zoom: number;
  pan: Position;
}

export const INITIAL_VIEWPORT: Viewport = Object.freeze({ zoom: 1, pan: Object.freeze({ x: 0, y: 0 }) });

// The canvas area's place on screen (a DOMRect or anything like it).
export interface AreaRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export function clampZoom(zoom: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));
}

export function screenToCanvas(point: Position, area: AreaRect, view: Viewport): Position {
  return { x: (point.x - area.left - view.pan.x) / view.zoom, y: (point.y - area.top - view.pan.y) / view.zoom };
}

export function canvasToScreen(point: Position, area: AreaRect, view: Viewport): Position {
  return { x: area.left + view.pan.x + point.x * view.zoom, y: area.top + view.pan.y + point.y * view.zoom };
}

// A zoom step, about a screen point when one is given (the canvas point under
// it stays under it), else about the layer's origin (pan unchanged). The
// steps are not rounded.
export function zoomBy(view: Viewport, delta: number, area?: AreaRect, point?: Position): Viewport {
  const zoom = clampZoom(view.zoom + delta);
  if (!point || !area) return zoom === view.zoom ? view : { zoom, pan: view.pan };
  const c = screenToCanvas(point, area, view);
  const pan = { x: point.x - area.left - c.x * zoom, y: point.y - area.top - c.y * zoom };
  if (zoom === view.zoom && pan.x === view.pan.x && pan.y === view.pan.y) return view;
  return { zoom, pan };
}

// The wheel zooms out on a positive vertical delta and in on anything else.
export function wheelZoomDelta(deltaY: number): number {
  return deltaY > 0 ? -ZOOM_STEP : ZOOM_STEP;
}

export function zoomLabel(zoom: number): string {
  return `${Math.round(zoom * 100)}%`;
}

// Where a new block goes: the canvas point under the middle of the visible
// area, moved 44 left and 50 up.
export function newBlockPosition(area: Pick<AreaRect, "width" | "height">, view: Viewport): Position {
  return { x: (area.width / 2 - view.pan.x) / view.zoom - 44, y: (area.height / 2 - view.pan.y) / view.zoom - 50 };
}

// A dragged block's position: where it started plus the pointer's whole
// travel divided by the zoom (so rounding never accumulates).
export function dragPosition(start: Position, pointerStart: Position, pointer: Position, scale?: number): Position {
  const s = scale ? scale : 1;
  return { x: start.x + (pointer.x - pointerStart.x) / s, y: start.y + (pointer.y - pointerStart.y) / s };
}

export type EditorKeyAction = "resetZoom" | "zoomIn" | "zoomOut" | "closeMenu";

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  // The tag of the element the key went to ("INPUT", "TEXTAREA", ...).
  targetTag?: string;
}

// The editor's window-wide keys. Keys typed into a text field stay there.
// "=" is the key that carries "+" without Shift.
export function editorKeyAction(e: KeyLike): EditorKeyAction | null {
  const tag = (e.targetTag ?? "").toUpperCase();
  if (tag === "INPUT" || tag === "TEXTAREA") return null;
  if (e.key === "Escape") return "closeMenu";
  if (!(e.ctrlKey || e.metaKey)) return null;
  if (e.key === "0") return "resetZoom";
  if (e.key === "+" || e.key === "=") return "zoomIn";
  if (e.key === "-") return "zoomOut";
  return null;
}

export const PALETTE_WIDTH = 240;
export const PALETTE_MIN_WIDTH = 200;
export const PALETTE_MAX_WIDTH = 600;

// The palette's width while its handle is dragged: the pointer's distance
// from the panel's left edge when it lies within the limits, else unchanged.
export function paletteWidth(current: number, pointerX: number, panelLeft: number): number {
  const w = pointerX - panelLeft;
  return w >= PALETTE_MIN_WIDTH && w <= PALETTE_MAX_WIDTH ? w : current;
}
