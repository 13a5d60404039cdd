// The editor session: everything the canvas editor decides, in one place and
// free of React and the DOM. It holds the canvas store, the autosave, the
// project whose canvas is shown, the viewport (zoom and pan) and the measured
// sizes of the drawn blocks; the views report pointer, wheel, keys and
// measurements into it and draw what it holds.
//
// The rules it keeps:
// - Loading: the active project's canvas is shown once its details have
//   arrived; until then the canvas is empty and takes no blocks (an edit made
//   there could belong to no stored canvas, so it is refused, with a notice).
// - Keep the newer: when the shown project's details arrive again (after
//   Edit, a move, an import), a canvas changed since they began to be read
//   (a drag move still waiting for its frame counts), or one whose save
//   failed, stays; otherwise the details replace it.
// - Before a re-read and before the window closes, a change still waiting
//   (a drag move waiting for its frame among them) is stored first. A failed
//   save before a re-read keeps the canvas on screen and says so.
// - A second close request while the first one waits is answered at once,
//   once what waits has been sent.

import { loadCanvas } from "../canvasRows";
import { blockCatalog, createBlockRefRegistry, newBlock } from "../catalog";
import type { BlockConfig, BlockRef, CanvasRows, FlowConnection, Position, ProjectRef } from "../types";
import { createAutosave, saveCanvasManually, type Autosave, type SaveCanvas, type Timers } from "./autosave";
import { checkLoadedCanvas, EMPTY_CANVAS, newBlockTime, type EditorCanvas } from "./canvas";
import { createFrameCoalescer } from "./frames";
import { detailsArrival } from "./keepNewer";
import { createCanvasStore, type CanvasStore } from "./store";
import { INITIAL_VIEWPORT, newBlockPosition, zoomBy as zoomViewport, type AreaRect, type Viewport } from "./viewport";

export interface Size {
  width: number;
  height: number;
}

// How the active project's canvas stands: "none" without an active project,
// "loading" until its details have arrived, "loaded", or "failed" when they
// could not be read.
export type CanvasStatus = "none" | "loading" | "loaded" | "failed";

// A message the editor shows over its canvas until it is dismissed.
export interface EditorNotice {
  kind: "refused" | "saveFailed";
  title: string;
  text: string;
}

export const NOT_LOADED_TITLE = "The block was not added";
export const SAVE_FAILED_TITLE = "The canvas could not be saved";

const notLoadedNotice = (name: string): EditorNotice => ({
  kind: "refused",
  title: NOT_LOADED_TITLE,
  text: `The canvas of "${name}" is still being read from the project store. Add the block again once it has loaded.`,
});

const saveFailedNotice = (): EditorNotice => ({
  kind: "saveFailed",
  title: SAVE_FAILED_TITLE,
  text: "What is shown here is not stored yet, so the stored canvas was not loaded over it. Press Save to store it again.",
});

export interface SessionState {
  viewport: Viewport;
  isPanning: boolean;
  status: CanvasStatus;
  notice: EditorNotice | null;
}

// The active project as the session needs it.
export interface ShownProject {
  id: string;
  name: string;
}

export interface ProjectDetailsLike extends CanvasRows {
  project?: ProjectRef | null;
}

export interface EditorSessionServices {
  save: SaveCanvas;
  // Display frames: a drag applies at most one position per frame.
  frames: { request: (fn: () => void) => unknown; cancel: (handle: unknown) => void };
  timers?: Timers;
  log?: Pick<Console, "log" | "warn" | "error">;
  now?: () => number;
}

export interface EditorSession {
  canvas: CanvasStore;
  autosave: Autosave;
  getState(): SessionState;
  subscribe(listener: () => void): () => void;
  // The element handle of a block (one per id, kept while it exists).
  refFor(blockId: string): BlockRef;

  // ---- the project ----
  // The active project, its details as the provider holds them, and how they
  // stand; true when the canvas was replaced.
  show(project: ShownProject | null, details: ProjectDetailsLike | null, status: CanvasStatus): boolean;
  // Run before a project's details are read again: stores what waits of it.
  flushBeforeRead(projectId: string): Promise<void>;
  // Run before the window closes.
  beforeClose(): Promise<void>;

  // ---- edits ----
  // The canvas area's size (null when it is not laid out).
  addBlock(kind: string, area: Pick<AreaRect, "width" | "height"> | null): void;
  moveBlock(blockId: string, position: Position): void;
  configureBlock(blockId: string, config: BlockConfig): void;
  deleteBlock(blockId: string): void;
  connect(connection: FlowConnection): void;
  disconnect(connectionId: string): void;
  clear(): void;
  // The toolbar's Save; resolves true when the canvas was stored.
  save(): Promise<boolean>;
  dismissNotice(): void;

  // ---- the viewport ----
  zoomBy(delta: number, area?: AreaRect, point?: Position): void;
  resetView(): void;
  // A press on the canvas background at a screen point starts panning.
  startPan(point: Position): void;
  panTo(point: Position): void;
  endPan(): void;

  // ---- measured sizes ----
  reportSize(blockId: string, size: Size): void;
  size(blockId: string): Size | undefined;
  // Told when this block's measured size is known anew (a connection
  // listens to the two blocks it ends at).
  subscribeSize(blockId: string, listener: () => void): () => void;
  // How many blocks have been measured for the first time, and a listener
  // told when one is (the connection layer leaves out connections whose
  // blocks have no size yet and takes them in once they have).
  firstMeasured(): number;
  subscribeFirstMeasured(listener: () => void): () => void;
  forgetSize(blockId: string): void;

  // The view goes: a pending drag frame and the autosave's wait are cancelled.
  dispose(): void;
}

export function createEditorSession(services: EditorSessionServices): EditorSession {
  const log = services.log ?? console;
  const now = services.now ?? Date.now;
  const store = createCanvasStore(EMPTY_CANVAS);
  const refs = createBlockRefRegistry();
  const sizes = new Map<string, Size>();
  const sizeListeners = new Map<string, Set<() => void>>();
  let firstMeasured = 0;
  const firstMeasuredListeners = new Set<() => void>();

  let state: SessionState = { viewport: INITIAL_VIEWPORT, isPanning: false, status: "none", notice: null };
  const listeners = new Set<() => void>();
  const set = (patch: Partial<SessionState>) => {
    state = { ...state, ...patch };
    for (const l of [...listeners]) l();
  };

  let active: ShownProject | null = null;
  let lastDetails: ProjectDetailsLike | null = null;
  // The canvas as it stood when the shown project's details began to be read
  // again, and whether the shown project's last save failed.
  let atRead: EditorCanvas | null = null;
  let saveFailed = false;

  const settled = (projectId: string, canvas: EditorCanvas, ok: boolean) => {
    if (store.get().projectId !== projectId) return;
    if (ok) {
      // Only a stored canvas that is the one shown leaves nothing unstored:
      // an older save answered late says nothing of a newer one that failed.
      if (canvas !== store.get()) return;
      saveFailed = false;
      if (state.notice?.kind === "saveFailed") set({ notice: null });
    } else {
      saveFailed = true;
    }
  };

  const autosave = createAutosave(services.save, { timers: services.timers, log, onSettled: settled });
  // Every change of the canvas (re)starts the wait before the autosave.
  store.subscribe(() => autosave.changed(store.get(), active?.id ?? null));

  const drags = createFrameCoalescer<{ blockId: string; position: Position }>(
    (m) => store.dispatch({ type: "move", blockId: m.blockId, position: m.position }),
    services.frames,
  );

  // Shows the canvas of project `projectId` read from its details, checked;
  // the empty canvas of no project without them.
  const replace = (projectId: string | null, details: ProjectDetailsLike | null) => {
    if (!projectId || !details) {
      store.dispatch({ type: "load", projectId: null, canvas: EMPTY_CANVAS });
      return;
    }
    // Another project's blocks keep no element handles here.
    if (store.get().projectId !== projectId) refs.clear();
    const loaded = loadCanvas(details, refs.refFor) ?? EMPTY_CANVAS;
    const { canvas, problems } = checkLoadedCanvas(loaded);
    for (const p of problems) log.error(`⚠️ ${p}`);
    store.dispatch({ type: "load", projectId, canvas });
  };

  const show: EditorSession["show"] = (project, details, status) => {
    const changedProject = (project?.id ?? null) !== (active?.id ?? null);
    active = project;
    if (status !== state.status) set({ status });
    if (!changedProject && details === lastDetails) return false;
    lastDetails = details;
    const own = project && details && details.project?.id === project.id ? project.id : null;
    const arrival = detailsArrival({
      shown: store.get(),
      activeProjectId: project?.id ?? null,
      detailsProjectId: own,
      atRead,
      saveFailed,
      pendingMove: drags.pending(),
    });
    atRead = null;
    // A drag move waiting for its frame goes into the canvas now: kept, it
    // is the newer canvas's; replaced, it goes with the canvas to its own
    // project's save below.
    drags.flush();
    if (arrival !== "replace") {
      if (arrival === "keepAndTell") set({ notice: saveFailedNotice() });
      return false;
    }
    // A change waiting for its save goes to the canvas's own project before
    // the canvas is replaced.
    void autosave.flush();
    if (changedProject) saveFailed = false;
    if (state.notice && (changedProject || state.notice.kind === "refused")) set({ notice: null });
    replace(own, details);
    return true;
  };

  let closing: Promise<void> | null = null;
  let panAnchor: Position = { x: 0, y: 0 };

  return {
    canvas: store,
    autosave,
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    refFor: refs.refFor,

    show,

    async flushBeforeRead(projectId) {
      if (store.get().projectId === projectId) {
        drags.flush();
        atRead = store.get();
      }
      const ok = await autosave.flush(projectId);
      if (!ok && store.get().projectId === projectId) saveFailed = true;
    },

    beforeClose() {
      // A drag move waiting for its frame goes into the canvas, and with it
      // into the save that is sent now.
      drags.flush();
      if (closing) {
        // Asked again while the first close waits: what waits is sent, and
        // the window may go at once.
        void autosave.flush();
        return Promise.resolve();
      }
      const done = autosave.flush().then(() => {
        closing = null;
      });
      closing = done;
      return done;
    },

    addBlock(kind, area) {
      if (!blockCatalog[kind]) return;
      if (active && store.get().projectId !== active.id) {
        if (state.status === "failed") {
          log.warn("addBlock: the canvas of the active project could not be loaded");
        } else {
          log.warn(`addBlock: the canvas of ${active.id} has not loaded yet; the block is not added`);
          set({ notice: notLoadedNotice(active.name) });
        }
        return;
      }
      if (!area) {
        log.error("addBlock: Canvas wrapper ref not found");
        return;
      }
      const position = newBlockPosition(area, state.viewport);
      const block = newBlock(kind, position, { now: newBlockTime(kind, now(), store.get()), refFor: refs.refFor });
      if (block) store.dispatch({ type: "add", block });
    },

    moveBlock(blockId, position) {
      drags.push({ blockId, position });
    },

    configureBlock(blockId, config) {
      store.dispatch({ type: "configure", blockId, config });
      log.log(`Block ${blockId} configured:`, config);
    },

    deleteBlock(blockId) {
      store.dispatch({ type: "remove", blockId });
      refs.forget(blockId);
      sizes.delete(blockId);
      log.log(`🗑️ Block ${blockId} deleted and connections cleaned up`);
    },

    connect(connection) {
      store.dispatch({ type: "connect", connection });
    },

    disconnect(connectionId) {
      store.dispatch({ type: "disconnect", connectionId });
      log.log(`🗑️ Connection ${connectionId} deleted`);
    },

    clear() {
      drags.cancel();
      store.dispatch({ type: "clear" });
      refs.clear();
      set({ viewport: INITIAL_VIEWPORT });
    },

    async save() {
      const canvas = store.get();
      const ok = await saveCanvasManually(autosave.save, canvas, active?.id ?? null, log);
      if (canvas.projectId && canvas.projectId === active?.id) settled(canvas.projectId, canvas, ok);
      return ok;
    },

    dismissNotice() {
      if (state.notice) set({ notice: null });
    },

    zoomBy(delta, area, point) {
      const next = zoomViewport(state.viewport, delta, area, point);
      if (next !== state.viewport) set({ viewport: next });
    },

    resetView() {
      if (state.viewport !== INITIAL_VIEWPORT) set({ viewport: INITIAL_VIEWPORT });
    },

    startPan(point) {
      panAnchor = { x: point.x - state.viewport.pan.x, y: point.y - state.viewport.pan.y };
      set({ isPanning: true });
    },

    panTo(point) {
      if (!state.isPanning) return;
      set({ viewport: { zoom: state.viewport.zoom, pan: { x: point.x - panAnchor.x, y: point.y - panAnchor.y } } });
    },

    endPan() {
      if (state.isPanning) set({ isPanning: false });
    },

    reportSize(blockId, size) {
      const prev = sizes.get(blockId);
      if (prev && prev.width === size.width && prev.height === size.height) return;
      sizes.set(blockId, { width: size.width, height: size.height });
      const heard = sizeListeners.get(blockId);
      if (heard) for (const l of [...heard]) l();
      if (!prev) {
        firstMeasured++;
        for (const l of [...firstMeasuredListeners]) l();
      }
    },

    firstMeasured: () => firstMeasured,

    subscribeFirstMeasured(listener) {
      firstMeasuredListeners.add(listener);
      return () => firstMeasuredListeners.delete(listener);
    },

    size: (blockId) => sizes.get(blockId),

    subscribeSize(blockId, listener) {
      let heard = sizeListeners.get(blockId);
      if (!heard) sizeListeners.set(blockId, (heard = new Set()));
      heard.add(listener);
      return () => {
        heard.delete(listener);
        if (heard.size === 0 && sizeListeners.get(blockId) === heard) sizeListeners.delete(blockId);
      };
    },

    forgetSize(blockId) {
      sizes.delete(blockId);
    },

    dispose() {
      drags.cancel();
      autosave.cancel();
    },
  };
}
