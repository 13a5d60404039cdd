import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ProjectBlock, ProjectConnection } from "../types";
import { createEditorSession, NOT_LOADED_TITLE, SAVE_FAILED_TITLE, type CanvasStatus, type EditorSession } from "./session";

// A project store of block rows by project, whose saves can be made to
// fail or to wait; display frames that come only when told.
function harness(initial: Record<string, string[]> = { a: ["sleep-1"], b: ["click-2"] }) {
  const rows = (projectId: string, ids: string[]): ProjectBlock[] =>
    ids.map((id, i) => ({
      id: `${projectId}-${id}`,
      project_id: projectId,
      block_id: id,
      block_type: "process",
      title: id,
      description: "",
      position_x: i * 10,
      position_y: 0,
      config: "{}",
      created_at: "2026-01-01T00:00:00.000Z",
      updated_at: "2026-01-01T00:00:00.000Z",
    }));
  const stored: Record<string, ProjectBlock[]> = Object.fromEntries(Object.entries(initial).map(([p, ids]) => [p, rows(p, ids)]));
  let mode: "ok" | "fail" | "hold" = "ok";
  const held: Array<() => void> = [];
  const saves: Array<[string, string[]]> = [];
  const save = vi.fn((projectId: string, blocks: ProjectBlock[], _c: ProjectConnection[]) => {
    saves.push([projectId, blocks.map((b) => b.block_id)]);
    const store = () => {
      stored[projectId] = blocks;
    };
    if (mode === "fail") return Promise.reject("database or disk is full");
    if (mode === "hold") return new Promise<void>((resolve) => held.push(() => (store(), resolve())));
    store();
    return Promise.resolve();
  });
  const frames: Array<() => void> = [];
  const log = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
  let t = 1000;
  const session = createEditorSession({
    save,
    frames: { request: (fn) => frames.push(fn), cancel: (h) => frames.splice((h as number) - 1, 1, () => {}) },
    log,
    now: () => t++,
  });
  const names: Record<string, string> = { a: "Alpha", b: "Beta" };
  const details = (p: string) => ({ project: { id: p }, blocks: (stored[p] ?? []).slice(), connections: [] });
  let active: string | null = null;
  const closes: string[] = [];
  const h = {
    session,
    stored,
    saves,
    log,
    frames,
    shown: () => session.canvas.get().blocks.map((b) => b.id),
    storedIds: (p: string) => (stored[p] ?? []).map((b) => b.block_id),
    setMode: (m: typeof mode) => (mode = m),
    releaseSaves: () => held.splice(0).forEach((r) => r()),
    open: (p: string | null) => {
      active = p;
      session.show(p ? { id: p, name: names[p] } : null, null, p ? "loading" : "none");
    },
    arrive: (p: string, status: CanvasStatus = "loaded") => {
      if (active === p) session.show({ id: p, name: names[p] }, status === "failed" ? null : details(p), status);
    },
    // The provider's road of a re-read: the flush, then the read.
    reread: async (p: string) => {
      await session.flushBeforeRead(p);
      h.arrive(p);
    },
    // A read in two halves: the flush and the store's answer taken, then the
    // answer arriving in the page.
    pendingRead: null as null | (() => void),
    replaced: null as boolean | null,
    beginRead: async (p: string) => {
      await session.flushBeforeRead(p);
      const answer = details(p);
      h.pendingRead = () => (h.replaced = active === p && session.show({ id: p, name: names[p] }, answer, "loaded"));
    },
    endRead: () => h.pendingRead?.(),
    closes,
    close: (what: string) => void session.beforeClose().then(() => closes.push(what)),
  };
  return h;
}

type H = ReturnType<typeof harness>;
type Step = (h: H) => unknown;

const AREA = { width: 1000, height: 600 };
const open = (p: string): Step => (h) => h.open(p);
const arrive = (p: string, status?: CanvasStatus): Step => (h) => h.arrive(p, status);
const add = (kind = "click"): Step => (h) => h.session.addBlock(kind, AREA);
const drag = (x: number): Step => (h) => h.session.moveBlock(h.shown()[0], { x, y: 5 });
const frame: Step = (h) => h.frames.splice(0).forEach((f) => f());
const reread = (p: string): Step => (h) => h.reread(p);
const beginRead = (p: string): Step => (h) => h.beginRead(p);
const endRead: Step = (h) => h.endRead();
const saves = (m: "ok" | "fail" | "hold"): Step => (h) => h.setMode(m);
const release: Step = (h) => h.releaseSaves();
const wait = (ms: number): Step => () => vi.advanceTimersByTimeAsync(ms);
const close = (what: string): Step => (h) => h.close(what);

async function play(steps: Step[]) {
  const h = harness();
  for (const step of steps) {
    await step(h);
    await vi.advanceTimersByTimeAsync(0);
  }
  return h;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the editor session, event by event", () => {
  // Each row: the events in order, then what the store holds of each project,
  // what the canvas shows and what the notice says.
  it.each([
    {
      name: "a canvas that arrives is shown and written back 2 s later",
      steps: [open("a"), arrive("a"), wait(2000)],
      stored: { a: ["sleep-1"], b: ["click-2"] },
      shown: ["sleep-1"],
      saves: [["a", ["sleep-1"]]],
    },
    {
      name: "an empty canvas that arrives is never written",
      steps: [open("c"), arrive("c"), wait(5000)],
      stored: { a: ["sleep-1"], b: ["click-2"] },
      shown: [],
      saves: [],
    },
    {
      name: "an edit is stored 2 s after it",
      steps: [open("a"), arrive("a"), wait(2000), add(), wait(2000)],
      stored: { a: ["sleep-1", "click-1000"] },
      shown: ["sleep-1", "click-1000"],
    },
    {
      name: "an edit right before a switch goes to its own project at once",
      steps: [open("a"), arrive("a"), wait(2000), add(), open("b"), arrive("b")],
      stored: { a: ["sleep-1", "click-1000"], b: ["click-2"] },
      shown: ["click-2"],
    },
    {
      name: "an edit while the canvas is read is refused, visibly, and nothing is stored",
      steps: [open("a"), arrive("a"), wait(2000), open("b"), add()],
      stored: { a: ["sleep-1"], b: ["click-2"] },
      shown: [],
      notice: NOT_LOADED_TITLE,
    },
    {
      name: "the canvas that arrives late is shown whole, and the refusal goes with the wait",
      steps: [open("b"), add(), arrive("b"), wait(2000)],
      stored: { b: ["click-2"] },
      shown: ["click-2"],
      notice: null,
    },
    {
      name: "an edit while a read failed is refused; nothing is stored",
      steps: [open("b"), arrive("b", "failed"), add(), wait(5000)],
      stored: { a: ["sleep-1"], b: ["click-2"] },
      shown: [],
      saves: [],
    },
    {
      name: "after the early canvas, edits are taken as usual",
      steps: [open("b"), arrive("b"), add(), wait(2000)],
      stored: { b: ["click-2", "click-1000"] },
      shown: ["click-2", "click-1000"],
      notice: null,
    },
    {
      name: "a re-read stores the waiting edit first and shows the canvas read back",
      steps: [open("a"), arrive("a"), wait(2000), add(), reread("a")],
      stored: { a: ["sleep-1", "click-1000"] },
      shown: ["sleep-1", "click-1000"],
      notice: null,
    },
    {
      name: "an edit made while the re-read is on its way stays: the canvas is the newer",
      steps: [open("a"), arrive("a"), wait(2000), add(), saves("hold"), (h: H) => void h.reread("a"), add("end"), saves("ok"), release, wait(2000)],
      stored: { a: ["sleep-1", "click-1000", "end-1001"] },
      shown: ["sleep-1", "click-1000", "end-1001"],
    },
    {
      name: "an edit stored while the read was on its way is not replaced by the older answer",
      steps: [open("a"), arrive("a"), wait(2000), add(), beginRead("a"), add("end"), wait(2000), endRead],
      stored: { a: ["sleep-1", "click-1000", "end-1001"] },
      shown: ["sleep-1", "click-1000", "end-1001"],
      reloaded: false,
    },
    {
      name: "an older save answered late does not hide a newer one that failed",
      steps: [open("a"), arrive("a"), saves("hold"), wait(2000), saves("fail"), add(), wait(2000), release, reread("a")],
      stored: { a: ["sleep-1"] },
      shown: ["sleep-1", "click-1000"],
      notice: SAVE_FAILED_TITLE,
    },
    {
      name: "an answer read after the last edit replaces the canvas",
      steps: [open("a"), arrive("a"), wait(2000), add(), beginRead("a"), endRead],
      shown: ["sleep-1", "click-1000"],
      reloaded: true,
    },
    {
      name: "a drag move made while the read is on its way, before its frame, stays and is stored",
      steps: [open("a"), arrive("a"), wait(2000), beginRead("a"), drag(77), endRead, wait(2000)],
      stored: { a: ["sleep-1"] },
      position: { x: 77, y: 5 },
      storedPosition: 77,
      reloaded: false,
    },
    {
      name: "a drag move whose frame came before the read began is read back",
      steps: [open("a"), arrive("a"), wait(2000), drag(77), frame, beginRead("a"), endRead, wait(2000)],
      position: { x: 77, y: 5 },
      storedPosition: 77,
      reloaded: true,
    },
    {
      name: "a failed save before a re-read keeps the canvas and says so",
      steps: [open("a"), arrive("a"), wait(2000), add(), saves("fail"), reread("a")],
      stored: { a: ["sleep-1"] },
      shown: ["sleep-1", "click-1000"],
      notice: SAVE_FAILED_TITLE,
    },
    {
      name: "an autosave that failed earlier: the re-read keeps the canvas and says so",
      steps: [open("a"), arrive("a"), wait(2000), saves("fail"), add(), wait(2000), reread("a")],
      stored: { a: ["sleep-1"] },
      shown: ["sleep-1", "click-1000"],
      notice: SAVE_FAILED_TITLE,
    },
    {
      name: "the next save that succeeds takes the notice away",
      steps: [open("a"), arrive("a"), wait(2000), add(), saves("fail"), reread("a"), saves("ok"), (h: H) => h.session.save()],
      stored: { a: ["sleep-1", "click-1000"] },
      shown: ["sleep-1", "click-1000"],
      notice: null,
    },
    {
      name: "after a failed save, another project opens as usual and the notice goes",
      steps: [open("a"), arrive("a"), wait(2000), add(), saves("fail"), reread("a"), open("b"), arrive("b")],
      stored: { a: ["sleep-1"], b: ["click-2"] },
      shown: ["click-2"],
      notice: null,
    },
    {
      name: "a drag stores its last position, one per frame",
      steps: [open("a"), arrive("a"), wait(2000), drag(30), drag(40), frame, wait(2000)],
      stored: { a: ["sleep-1"] },
      shown: ["sleep-1"],
      position: { x: 40, y: 5 },
    },
    {
      name: "a drag move waiting for its frame is stored before the page answers the close",
      steps: [open("a"), arrive("a"), wait(2000), drag(70), close("first")],
      stored: { a: ["sleep-1"] },
      position: { x: 70, y: 5 },
      storedPosition: 70,
      closes: ["first"],
    },
    {
      name: "the close waits for the store's answer",
      steps: [open("a"), arrive("a"), wait(2000), add(), saves("hold"), close("first"), wait(50)],
      closes: [],
    },
    {
      name: "a second close while the first waits is answered at once, after sending a pending move",
      steps: [open("a"), arrive("a"), wait(2000), add(), saves("hold"), close("first"), drag(90), close("second")],
      closes: ["second"],
      sent: [["a", ["sleep-1", "click-1000"]], ["a", ["sleep-1", "click-1000"]]],
      position: { x: 90, y: 5 },
    },
    {
      name: "and the first close is answered once the store answers",
      steps: [open("a"), arrive("a"), wait(2000), add(), saves("hold"), close("first"), close("second"), release],
      stored: { a: ["sleep-1", "click-1000"] },
      closes: ["second", "first"],
    },
    {
      name: "a close after a close that ended waits again",
      steps: [open("a"), arrive("a"), wait(2000), close("first"), add(), saves("hold"), close("second")],
      closes: ["first"],
    },
  ] as Array<{
    name: string;
    steps: Step[];
    stored?: Record<string, string[]>;
    shown?: string[];
    notice?: string | null;
    saves?: Array<[string, string[]]>;
    sent?: Array<[string, string[]]>;
    position?: { x: number; y: number };
    storedPosition?: number;
    closes?: string[];
    reloaded?: boolean;
  }>)("$name", async (row) => {
    const h = await play(row.steps);
    for (const [p, ids] of Object.entries(row.stored ?? {})) expect(h.storedIds(p), `stored of ${p}`).toEqual(ids);
    if (row.shown) expect(h.shown()).toEqual(row.shown);
    if (row.notice !== undefined) expect(h.session.getState().notice?.title ?? null).toBe(row.notice);
    if (row.saves) expect(h.saves).toEqual(row.saves);
    if (row.sent) expect(h.saves.slice(-row.sent.length)).toEqual(row.sent);
    if (row.position) expect(h.session.canvas.get().blocks[0].position).toEqual(row.position);
    if (row.storedPosition !== undefined) expect(h.stored.a[0].position_x).toBe(row.storedPosition);
    if (row.closes) expect(h.closes).toEqual(row.closes);
    if (row.reloaded !== undefined) expect(h.replaced).toBe(row.reloaded);
    // Nothing is ever written into another project than its own.
    for (const [p, ids] of h.saves) expect(ids.every((id) => !h.storedIds(p === "a" ? "b" : "a").includes(id) || id === "sleep-1")).toBe(true);
  });

  it("tells the console why an edit was refused and which save failed", async () => {
    const h = await play([open("b"), add(), arrive("b"), wait(2000), saves("fail"), add(), wait(2000)]);
    expect(h.log.warn).toHaveBeenCalledWith("addBlock: the canvas of b has not loaded yet; the block is not added");
    expect(h.log.error).toHaveBeenCalledWith("Failed to auto-save canvas:", "database or disk is full");
    // A failed autosave alone shows nothing on screen.
    expect(h.session.getState().notice).toBeNull();
  });

  it("the notice names the project and can be dismissed", async () => {
    const h = await play([open("b"), add()]);
    expect(h.session.getState().notice?.text).toContain('The canvas of "Beta" is still being read');
    h.session.dismissNotice();
    expect(h.session.getState().notice).toBeNull();
  });
});

describe("the viewport and the measured sizes", () => {
  it.each([
    { name: "zoom steps stop at 5", steps: (s: EditorSession) => Array.from({ length: 60 }, () => s.zoomBy(0.1)), zoom: 5, pan: { x: 0, y: 0 } },
    { name: "zoom steps stop at 0.1", steps: (s: EditorSession) => Array.from({ length: 60 }, () => s.zoomBy(-0.1)), zoom: 0.1, pan: { x: 0, y: 0 } },
    {
      name: "a wheel step keeps the point under the pointer",
      steps: (s: EditorSession) => s.zoomBy(1, { left: 0, top: 0, width: 1000, height: 600 }, { x: 100, y: 100 }),
      zoom: 2,
      pan: { x: -100, y: -100 },
    },
    {
      name: "a pan follows the pointer from where it was pressed",
      steps: (s: EditorSession) => (s.startPan({ x: 10, y: 10 }), s.panTo({ x: 50, y: 30 }), s.endPan(), s.panTo({ x: 500, y: 500 })),
      zoom: 1,
      pan: { x: 40, y: 20 },
    },
    {
      name: "reset and clear go back to zoom 1 at the origin",
      steps: (s: EditorSession) => (s.zoomBy(0.5), s.startPan({ x: 0, y: 0 }), s.panTo({ x: 9, y: 9 }), s.clear()),
      zoom: 1,
      pan: { x: 0, y: 0 },
    },
  ])("$name", ({ steps, zoom, pan }) => {
    const { session } = harness();
    steps(session);
    expect(session.getState().viewport.zoom).toBeCloseTo(zoom, 10);
    expect(session.getState().viewport.pan).toEqual(pan);
  });

  it("a new block goes under the middle of the visible area", async () => {
    const h = await play([open("c"), arrive("c"), (x: H) => x.session.zoomBy(1), add()]);
    expect(h.session.canvas.get().blocks[0].position).toEqual({ x: 250 - 44, y: 150 - 50 });
    h.session.addBlock("click", null);
    expect(h.log.error).toHaveBeenCalledWith("addBlock: Canvas wrapper ref not found");
    expect(h.session.canvas.get().blocks).toHaveLength(1);
  });

  it("a size reported anew tells that block's listeners once; the same size, and other blocks' sizes, do not", () => {
    const { session } = harness();
    const heard = vi.fn();
    const other = vi.fn();
    const state = vi.fn();
    session.subscribeSize("a-1", heard);
    const stop = session.subscribeSize("b-2", other);
    session.subscribe(state);
    session.reportSize("a-1", { width: 176, height: 80 });
    session.reportSize("a-1", { width: 176, height: 80 });
    expect(heard).toHaveBeenCalledTimes(1);
    expect(session.size("a-1")).toEqual({ width: 176, height: 80 });
    session.reportSize("a-1", { width: 176, height: 96 });
    expect(heard).toHaveBeenCalledTimes(2);
    // Only a block's first measurement counts as one more block measured.
    expect(session.firstMeasured()).toBe(1);
    stop();
    session.reportSize("b-2", { width: 10, height: 10 });
    expect(other).not.toHaveBeenCalled();
    expect(session.firstMeasured()).toBe(2);
    // Nothing else of the editor is woken by a measurement.
    expect(state).not.toHaveBeenCalled();
  });
});
