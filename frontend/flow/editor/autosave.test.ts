import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FlowBlock } from "../types";
import { createAutosave, saveCanvasManually } from "./autosave";
import type { EditorCanvas } from "./canvas";
import { createFrameCoalescer } from "./frames";

const block = (id: string, x = 0): FlowBlock => ({ id, type: "process", title: "T", description: "D", position: { x, y: 0 }, config: { a: 1 } });
const canvasOf = (projectId: string | null, ...ids: string[]): EditorCanvas => ({ projectId, blocks: ids.map((id) => block(id)), connections: [] });

function setup() {
  const saves: Array<{ projectId: string; blocks: string[]; projectIds: string[] }> = [];
  const save = vi.fn(async (projectId: string, blocks: { block_id: string; project_id: string }[]) => {
    saves.push({ projectId, blocks: blocks.map((b) => b.block_id), projectIds: blocks.map((b) => b.project_id) });
  });
  const log = { log: vi.fn(), error: vi.fn() };
  return { saves, save, log, autosave: createAutosave(save as never, { log }) };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("autosave", () => {
  it("saves 2 seconds after the last change, once, with the latest canvas", async () => {
    const { saves, autosave, log } = setup();
    autosave.changed(canvasOf("p1", "a-1"), "p1");
    await vi.advanceTimersByTimeAsync(1999);
    autosave.changed(canvasOf("p1", "a-1", "b-2"), "p1");
    await vi.advanceTimersByTimeAsync(1999);
    expect(saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves).toEqual([{ projectId: "p1", blocks: ["a-1", "b-2"], projectIds: ["p1", "p1"] }]);
    expect(log.log).toHaveBeenCalledWith("✅ Canvas auto-saved");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(saves).toHaveLength(1);
  });

  it("cancels when the canvas is emptied", async () => {
    const { saves, autosave } = setup();
    autosave.changed(canvasOf("p1", "a-1"), "p1");
    await vi.advanceTimersByTimeAsync(1500);
    autosave.changed(canvasOf("p1"), "p1");
    expect(autosave.pending()).toBe(false);
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves).toEqual([]);
  });

  it.each([
    { name: "another project becomes active before its canvas loads", next: () => canvasOf(null), active: "p2" },
    { name: "another project becomes active while the old canvas is still shown", next: (c: EditorCanvas) => c, active: "p2" },
    { name: "a change is made in the same moment as the switch", next: () => canvasOf("p1", "a-1", "b-2"), active: "p2" },
    { name: "no project is active any more", next: (c: EditorCanvas) => c, active: null },
  ])("sends the waiting change to its own project at once when $name", async ({ next, active }) => {
    const { saves, autosave } = setup();
    const shown = canvasOf("p1", "a-1");
    autosave.changed(shown, "p1");
    await vi.advanceTimersByTimeAsync(1500);
    const after = next(shown);
    autosave.changed(after, active);
    expect(autosave.pending()).toBe(false);
    await vi.advanceTimersByTimeAsync(0);
    const sent = after.projectId ? after.blocks.map((b) => b.id) : ["a-1"];
    expect(saves).toEqual([{ projectId: "p1", blocks: sent, projectIds: sent.map(() => "p1") }]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves).toHaveLength(1);
  });

  it("sends nothing for a canvas that was never changed, an empty one, or one of no project", async () => {
    const { saves, autosave } = setup();
    const opened = canvasOf("p1", "a-1");
    autosave.changed(opened, "p1");
    await vi.advanceTimersByTimeAsync(2000);
    expect(saves).toHaveLength(1);
    autosave.changed(opened, "p2");
    autosave.changed(canvasOf("p1"), "p2");
    autosave.changed(canvasOf(null, "x-1"), "p2");
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves).toHaveLength(1);
  });

  it("after a switch saves the new project's own canvas to it", async () => {
    const { saves, autosave } = setup();
    autosave.changed(canvasOf("p1", "a-1"), "p1");
    await vi.advanceTimersByTimeAsync(1000);
    autosave.changed(canvasOf(null), "p2");
    autosave.changed(canvasOf("p2", "z-9"), "p2");
    await vi.advanceTimersByTimeAsync(2000);
    expect(saves).toEqual([
      { projectId: "p1", blocks: ["a-1"], projectIds: ["p1"] },
      { projectId: "p2", blocks: ["z-9"], projectIds: ["p2"] },
    ]);
  });

  it("logs a rejected save and starts again on the next change", async () => {
    const { save, autosave, log } = setup();
    save.mockRejectedValueOnce("disk full");
    autosave.changed(canvasOf("p1", "a-1"), "p1");
    await vi.advanceTimersByTimeAsync(2000);
    expect(log.error).toHaveBeenCalledWith("Failed to auto-save canvas:", "disk full");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(save).toHaveBeenCalledTimes(1);
    autosave.changed(canvasOf("p1", "a-1", "b-2"), "p1");
    await vi.advanceTimersByTimeAsync(2000);
    expect(save).toHaveBeenCalledTimes(2);
  });
});

describe("flush", () => {
  it("sends the waiting change at once, to its own project only, and waits for every save of it", async () => {
    const { save, autosave, log } = setup();
    let answer!: () => void;
    save.mockImplementationOnce(() => new Promise<void>((r) => (answer = r)));
    autosave.changed(canvasOf("p1", "a-1"), "p1");

    // Another project's flush leaves p1's change waiting.
    let settled = false;
    await autosave.flush("p2");
    expect(save).not.toHaveBeenCalled();
    expect(autosave.pending()).toBe(true);

    const done = autosave.flush("p1").then(() => (settled = true));
    expect(save).toHaveBeenCalledTimes(1);
    expect(save.mock.calls[0][0]).toBe("p1");
    expect(autosave.pending()).toBe(false);
    // On its way: the flush waits for the answer.
    await vi.advanceTimersByTimeAsync(10);
    expect(settled).toBe(false);
    answer();
    await done;
    expect(log.log).toHaveBeenCalledWith("✅ Canvas auto-saved");
    // The timer it replaced never fires a second save.
    await vi.advanceTimersByTimeAsync(5000);
    expect(save).toHaveBeenCalledTimes(1);
  });

  it("waits for a Save sent through it, settles on a rejection, and has nothing to send for an empty canvas", async () => {
    const { save, autosave, log } = setup();
    let fail!: (e: unknown) => void;
    save.mockImplementationOnce(() => new Promise<void>((_, reject) => (fail = reject)));
    const manual = saveCanvasManually(autosave.save, canvasOf("p1", "a-1"), "p1", log);
    let settled = false;
    const all = autosave.flush().then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    fail("database is locked");
    await all;
    expect(await manual).toBe(false);

    autosave.changed(canvasOf("p1"), "p1");
    await autosave.flush();
    expect(save).toHaveBeenCalledTimes(1);
  });
});

describe("manual save", () => {
  it.each([
    { name: "without a project", canvas: canvasOf(null, "a-1"), active: null, saved: false, line: ["log", "No active project to save to"] },
    { name: "before the project's canvas has loaded", canvas: canvasOf(null), active: "p2", saved: false, line: ["error", "Failed to save canvas:"] },
    { name: "an empty canvas of the project", canvas: canvasOf("p1"), active: "p1", saved: true, line: ["log", "✅ Canvas manually saved"] },
    { name: "a full canvas", canvas: canvasOf("p1", "a-1"), active: "p1", saved: true, line: ["log", "✅ Canvas manually saved"] },
  ])("$name", async ({ canvas, active, saved, line }) => {
    const { saves, save, log } = setup();
    expect(await saveCanvasManually(save as never, canvas, active, log)).toBe(saved);
    expect(saves.length).toBe(saved ? 1 : 0);
    const [level, text] = line;
    expect((log as any)[level].mock.calls[0][0]).toBe(text);
  });

  it("logs a rejected save with its cause", async () => {
    const { save, log } = setup();
    save.mockRejectedValueOnce("database is locked");
    expect(await saveCanvasManually(save as never, canvasOf("p1", "a-1"), "p1", log)).toBe(false);
    expect(log.error).toHaveBeenCalledWith("Failed to save canvas:", "database is locked");
  });
});

describe("frame coalescer", () => {
  it("applies at most one value per frame, the last one pushed", () => {
    const frames: Array<() => void> = [];
    const applied: number[] = [];
    const c = createFrameCoalescer<number>((v) => applied.push(v), {
      request: (fn) => frames.push(fn),
      cancel: () => {},
    });
    c.push(1);
    c.push(2);
    c.push(3);
    expect(frames).toHaveLength(1);
    frames.shift()!();
    expect(applied).toEqual([3]);
    c.push(4);
    c.cancel();
    c.push(5);
    frames.forEach((f) => f());
    expect(applied).toEqual([3, 5]);
  });
});
