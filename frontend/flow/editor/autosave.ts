// Saving the canvas: automatically two seconds after the last change, and on
// demand. A save always goes to the project the canvas was loaded from, with
// a canvas taken while that project was the active one, so a canvas can
// never be written into another project. A change still waiting when the
// canvas is about to be replaced (another project, the same project read
// again) or the window closes is sent at once rather than dropped.

import { buildCanvasRows } from "../canvasRows";
import type { ProjectBlock, ProjectConnection } from "../types";
import type { EditorCanvas } from "./canvas";

export const AUTOSAVE_DELAY_MS = 2000;

export type SaveCanvas = (projectId: string, blocks: ProjectBlock[], connections: ProjectConnection[]) => Promise<unknown>;

export interface Timers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

const browserTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

type Log = Pick<Console, "log" | "error">;

// The whole canvas, as rows of the project it belongs to.
export function saveCanvasNow(save: SaveCanvas, canvas: EditorCanvas, projectId: string): Promise<unknown> {
  const rows = buildCanvasRows({ id: projectId }, canvas.blocks, canvas.connections);
  return save(projectId, rows.blocks, rows.connections);
}

// Why a canvas cannot be saved to the active project, or null when it can.
export function saveRefusal(canvas: EditorCanvas, activeProjectId: string | null): string | null {
  if (!activeProjectId) return "No active project to save to";
  if (canvas.projectId !== activeProjectId) {
    return "the project's canvas has not loaded yet; saving now would replace what is stored";
  }
  return null;
}

export interface Autosave {
  // Called on every change of the canvas or of the active project.
  changed(canvas: EditorCanvas, activeProjectId: string | null): void;
  cancel(): void;
  pending(): boolean;
  // Sends the waiting change at once instead of at the end of its wait (only
  // when it belongs to that project, given one), and resolves once every save
  // of that project (of every project, given none) sent so far has settled:
  // true when all of them were stored, false when one failed.
  flush(projectId?: string): Promise<boolean>;
  // The store call every save goes through (the toolbar's Save among them),
  // so that flush waits for it too.
  save: SaveCanvas;
}

export interface AutosaveOptions {
  timers?: Timers;
  log?: Log;
  delayMs?: number;
  // Told of each automatic save's outcome, with the canvas it carried.
  onSettled?: (projectId: string, canvas: EditorCanvas, stored: boolean) => void;
}

export function createAutosave(save: SaveCanvas, options: AutosaveOptions = {}): Autosave {
  const timers = options.timers ?? browserTimers;
  const log = options.log ?? console;
  const delay = options.delayMs ?? AUTOSAVE_DELAY_MS;
  let handle: unknown = null;
  let waiting: { canvas: EditorCanvas; projectId: string } | null = null;
  // Saves sent and not yet answered, by project.
  const inFlight = new Map<string, Set<Promise<unknown>>>();

  const tracked: SaveCanvas = (projectId, blocks, connections) => {
    let sent: Promise<unknown>;
    try {
      sent = Promise.resolve(save(projectId, blocks, connections));
    } catch (error) {
      sent = Promise.reject(error);
    }
    const set = inFlight.get(projectId) ?? new Set();
    inFlight.set(projectId, set);
    set.add(sent);
    const done = () => {
      set.delete(sent);
      if (set.size === 0 && inFlight.get(projectId) === set) inFlight.delete(projectId);
    };
    sent.then(done, done);
    return sent;
  };

  const cancel = () => {
    if (handle !== null) timers.clearTimeout(handle);
    handle = null;
    waiting = null;
  };

  const fire = () => {
    const w = waiting;
    cancel();
    if (!w) return;
    saveCanvasNow(tracked, w.canvas, w.projectId).then(
      () => {
        log.log("✅ Canvas auto-saved");
        options.onSettled?.(w.projectId, w.canvas, true);
      },
      (error) => {
        log.error("Failed to auto-save canvas:", error);
        options.onSettled?.(w.projectId, w.canvas, false);
      },
    );
  };

  const settled = (projectId?: string) => {
    const sets = projectId === undefined ? [...inFlight.values()] : [inFlight.get(projectId) ?? new Set()];
    const all = sets.flatMap((set) => [...set]);
    return Promise.allSettled(all).then((outcomes) => outcomes.every((o) => o.status === "fulfilled"));
  };

  let lastSeen: EditorCanvas | null = null;

  return {
    changed(canvas, activeProjectId) {
      const fresh = canvas !== lastSeen;
      lastSeen = canvas;
      if (!canvas.projectId || canvas.projectId !== activeProjectId) {
        // The canvas is not (or no longer) the active project's: a change to
        // it, waiting or just made, goes to its own project at once, never
        // to the active one; an empty canvas is stored only by Save.
        if (fresh && canvas.projectId && canvas.blocks.length > 0) waiting = { canvas, projectId: canvas.projectId };
        if (waiting) fire();
        return;
      }
      cancel();
      // An empty canvas is stored only by Save.
      if (canvas.blocks.length === 0) return;
      waiting = { canvas, projectId: activeProjectId };
      handle = timers.setTimeout(fire, delay);
    },
    cancel,
    pending: () => handle !== null,
    flush(projectId) {
      if (waiting && (projectId === undefined || waiting.projectId === projectId)) fire();
      return settled(projectId);
    },
    save: tracked,
  };
}

// The toolbar's Save.
export async function saveCanvasManually(
  save: SaveCanvas,
  canvas: EditorCanvas,
  activeProjectId: string | null,
  log: Log = console,
): Promise<boolean> {
  const refusal = saveRefusal(canvas, activeProjectId);
  if (refusal && !activeProjectId) {
    log.log(refusal);
    return false;
  }
  if (refusal) {
    log.error("Failed to save canvas:", refusal);
    return false;
  }
  try {
    await saveCanvasNow(save, canvas, activeProjectId!);
    log.log("✅ Canvas manually saved");
    return true;
  } catch (error) {
    log.error("Failed to save canvas:", error);
    return false;
  }
}
