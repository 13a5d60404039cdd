// The editor's canvas as a store: edits go in through `dispatch` (applied by
// `applyEdit`), and each part of the view listens to what it draws. A drag
// moves one block many times a second: it tells the listeners of that block
// alone, and leaves the shape (the block ids, the connections and every
// block's configuration, all that a move never changes) the same object, so
// that the rest of the editor is not drawn again for it.

import type { FlowBlock, FlowConnection } from "../types";
import { applyEdit, EMPTY_CANVAS, type CanvasEdit, type EditorCanvas } from "./canvas";

// What the canvas holds apart from block positions. A new object whenever
// anything but a position changes.
export interface CanvasShape {
  projectId: string | null;
  // The blocks' ids in list order.
  blockIds: readonly string[];
  connections: readonly FlowConnection[];
}

export interface CanvasStore {
  get(): EditorCanvas;
  dispatch(edit: CanvasEdit): void;
  // Told of every change.
  subscribe(listener: () => void): () => void;
  shape(): CanvasShape;
  block(blockId: string): FlowBlock | undefined;
  // Told when this block's record changes, appears or goes.
  subscribeBlock(blockId: string, listener: () => void): () => void;
}

function shapeOf(canvas: EditorCanvas, blockIds: readonly string[]): CanvasShape {
  return { projectId: canvas.projectId, blockIds, connections: canvas.connections };
}

export function createCanvasStore(initial: EditorCanvas = EMPTY_CANVAS): CanvasStore {
  let canvas = initial;
  let byId = new Map(canvas.blocks.map((b) => [b.id, b]));
  let shape = shapeOf(canvas, canvas.blocks.map((b) => b.id));
  const listeners = new Set<() => void>();
  const blockListeners = new Map<string, Set<() => void>>();

  const tell = (ids: Iterable<string>) => {
    for (const id of ids) {
      const set = blockListeners.get(id);
      if (set) for (const l of [...set]) l();
    }
  };

  return {
    get: () => canvas,
    shape: () => shape,
    block: (blockId) => byId.get(blockId),
    dispatch(edit) {
      const prev = canvas;
      const next = applyEdit(prev, edit);
      if (next === prev) return;
      canvas = next;
      // The blocks whose records changed, when the list kept its ids in the
      // same order (a move, a configuration); null when it did not.
      let changed: string[] | null = [];
      if (next.blocks !== prev.blocks) {
        const a = prev.blocks;
        const b = next.blocks;
        if (a.length === b.length && a.every((x, i) => x.id === b[i].id)) {
          for (let i = 0; i < b.length; i++) {
            if (a[i] !== b[i]) {
              changed.push(b[i].id);
              byId.set(b[i].id, b[i]);
            }
          }
        } else {
          changed = null;
          byId = new Map(b.map((x) => [x.id, x]));
        }
      }
      const onlyMoved = edit.type === "move" && changed !== null && next.connections === prev.connections && next.projectId === prev.projectId;
      if (!onlyMoved) {
        shape = shapeOf(next, changed === null ? next.blocks.map((x) => x.id) : shape.blockIds);
      }
      tell(changed ?? new Set([...blockListeners.keys()]));
      for (const l of [...listeners]) l();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    subscribeBlock(blockId, listener) {
      let set = blockListeners.get(blockId);
      if (!set) blockListeners.set(blockId, (set = new Set()));
      set.add(listener);
      return () => {
        set!.delete(listener);
        if (set!.size === 0 && blockListeners.get(blockId) === set) blockListeners.delete(blockId);
      };
    },
  };
}
