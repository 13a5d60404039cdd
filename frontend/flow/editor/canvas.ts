// The canvas as the editor holds it, and every change to it as data: one pure
// function applies an edit and returns the next canvas (the same object when
// nothing changed), so list order and ownership are decided in one place.

import { blockCatalog, blockKind } from "../catalog";
import type { BlockConfig, Canvas, FlowBlock, FlowConnection, Position } from "../types";

export interface EditorCanvas extends Canvas {
  // The project whose stored canvas these lists were loaded from; null while
  // no project's canvas has loaded (no project, or its details are still on
  // their way). Saves only ever go to this project.
  projectId: string | null;
}

export const EMPTY_CANVAS: EditorCanvas = Object.freeze({
  projectId: null,
  blocks: Object.freeze([]) as unknown as FlowBlock[],
  connections: Object.freeze([]) as unknown as FlowConnection[],
});

export type CanvasEdit =
  | { type: "add"; block: FlowBlock }
  | { type: "move"; blockId: string; position: Position }
  | { type: "remove"; blockId: string }
  | { type: "connect"; connection: FlowConnection }
  | { type: "disconnect"; connectionId: string }
  | { type: "configure"; blockId: string; config: BlockConfig }
  | { type: "clear" }
  // Replaces both lists with a project's stored canvas (or empties them for
  // a project whose canvas has not loaded, projectId null).
  | { type: "load"; projectId: string | null; canvas: Canvas };

function replaceBlock(canvas: EditorCanvas, blockId: string, change: (b: FlowBlock) => FlowBlock): EditorCanvas {
  const i = canvas.blocks.findIndex((b) => b.id === blockId);
  if (i < 0) return canvas;
  const next = change(canvas.blocks[i]);
  if (next === canvas.blocks[i]) return canvas;
  const blocks = canvas.blocks.slice();
  blocks[i] = next;
  return { ...canvas, blocks };
}

export function applyEdit(canvas: EditorCanvas, edit: CanvasEdit): EditorCanvas {
  switch (edit.type) {
    case "add":
      if (canvas.blocks.some((b) => b.id === edit.block.id)) return canvas;
      return { ...canvas, blocks: [...canvas.blocks, edit.block] };
    case "move":
      return replaceBlock(canvas, edit.blockId, (b) =>
        b.position.x === edit.position.x && b.position.y === edit.position.y
          ? b
          : { ...b, position: { x: edit.position.x, y: edit.position.y } },
      );
    case "configure":
      return replaceBlock(canvas, edit.blockId, (b) => ({ ...b, config: edit.config }));
    case "remove": {
      if (!canvas.blocks.some((b) => b.id === edit.blockId)) return canvas;
      return {
        ...canvas,
        blocks: canvas.blocks.filter((b) => b.id !== edit.blockId),
        connections: canvas.connections.filter((c) => c.fromBlockId !== edit.blockId && c.toBlockId !== edit.blockId),
      };
    }
    case "connect":
      if (canvas.connections.some((c) => c.id === edit.connection.id)) return canvas;
      return { ...canvas, connections: [...canvas.connections, edit.connection] };
    case "disconnect":
      if (!canvas.connections.some((c) => c.id === edit.connectionId)) return canvas;
      return { ...canvas, connections: canvas.connections.filter((c) => c.id !== edit.connectionId) };
    case "clear":
      if (canvas.blocks.length === 0 && canvas.connections.length === 0) return canvas;
      return { ...canvas, blocks: [], connections: [] };
    case "load":
      return { projectId: edit.projectId, blocks: edit.canvas.blocks.slice(), connections: edit.canvas.connections.slice() };
  }
}

export function applyEdits(canvas: EditorCanvas, edits: readonly CanvasEdit[]): EditorCanvas {
  return edits.reduce(applyEdit, canvas);
}

// Ids made here are a prefix and a time in milliseconds. Two made within the
// same millisecond (or an id already on the canvas) take the next free
// millisecond, so an id never names two records.
export function freshTimeId(prefix: string, now: number, taken: (id: string) => boolean): string {
  let t = Math.trunc(now);
  while (taken(`${prefix}${t}`)) t++;
  return `${prefix}${t}`;
}

export function newBlockTime(kind: string, now: number, canvas: Canvas): number {
  const ids = new Set(canvas.blocks.map((b) => b.id));
  const id = freshTimeId(`${kind}-`, now, (candidate) => ids.has(candidate));
  return Number(id.slice(kind.length + 1));
}

export function newConnectionId(now: number, canvas: Canvas): string {
  const ids = new Set(canvas.connections.map((c) => c.id));
  return freshTimeId("conn-", now, (candidate) => ids.has(candidate));
}

// What a freshly loaded canvas holds that cannot be used as it stands. The
// blocks and connections stay as they are (a later save writes them back
// unchanged); only what cannot be drawn at all is mended: a position that is
// not a pair of finite numbers is drawn, and then saved, at 0.
export function checkLoadedCanvas(canvas: Canvas): { canvas: Canvas; problems: string[] } {
  const problems: string[] = [];
  const ids = new Set<string>();
  const blocks = canvas.blocks.map((b) => {
    ids.add(b.id);
    if (!blockCatalog[blockKind(b.id)]) {
      problems.push(`Block ${b.id} is of an unknown kind "${blockKind(b.id)}"; it is kept, but it cannot run`);
    }
    const x = Number(b.position?.x);
    const y = Number(b.position?.y);
    const okX = b.position && typeof b.position.x === "number" && Number.isFinite(x);
    const okY = b.position && typeof b.position.y === "number" && Number.isFinite(y);
    if (okX && okY && b.config && typeof b.config === "object") return b;
    if (!okX || !okY) problems.push(`Block ${b.id} has no usable position; it is placed at 0, 0`);
    const config = b.config && typeof b.config === "object" ? b.config : {};
    return { ...b, position: { x: okX ? x : 0, y: okY ? y : 0 }, config };
  });
  for (const c of canvas.connections) {
    const missing = [c.fromBlockId, c.toBlockId].filter((id) => !ids.has(id));
    if (missing.length > 0) {
      problems.push(`Connection ${c.id} refers to ${missing.join(" and ")}, not on the canvas; it is kept but not drawn`);
    }
  }
  return { canvas: { blocks, connections: canvas.connections }, problems };
}
