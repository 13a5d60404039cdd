// Saving the canvas: automatically two seconds after the last change, and on
// demand. A save always goes to the project the canvas was loaded from, and
// only while that project is the active one, so a canvas can never be
// written into another project.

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
}

export function createAutosave(save: SaveCanvas, options: { timers?: Timers; log?: Log; delayMs?: number } = {}): Autosave {
  const timers = options.timers ?? browserTimers;
  const log = options.log ?? console;
  const delay = options.delayMs ?? AUTOSAVE_DELAY_MS;
  let handle: unknown = null;

  const cancel = () => {
    if (handle !== null) timers.clearTimeout(handle);
    handle = null;
  };

  return {
    changed(canvas, activeProjectId) {
      cancel();
      // An empty canvas is stored only by Save; a canvas that belongs to no
      // project or to another one is never stored.
      if (!activeProjectId || canvas.projectId !== activeProjectId || canvas.blocks.length === 0) return;
      const projectId = activeProjectId;
      handle = timers.setTimeout(() => {
        handle = null;
        saveCanvasNow(save, canvas, projectId).then(
          () => log.log("✅ Canvas auto-saved"),
          (error) => log.error("Failed to auto-save canvas:", error),
        );
      }, delay);
    },
    cancel,
    pending: () => handle !== null,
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
