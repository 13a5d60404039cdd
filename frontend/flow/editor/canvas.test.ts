import { describe, expect, it } from "vitest";
import type { FlowBlock, FlowConnection } from "../types";
import { applyEdit, applyEdits, checkLoadedCanvas, EMPTY_CANVAS, freshTimeId, newBlockTime, newConnectionId, type CanvasEdit, type EditorCanvas } from "./canvas";

const block = (id: string, x = 0, y = 0): FlowBlock => ({ id, type: "process", title: id, description: "", position: { x, y }, config: {} });
const conn = (id: string, from: string, to: string, fc = "right", tc = "left"): FlowConnection => ({
  id,
  fromBlockId: from,
  fromConnectorId: fc,
  toBlockId: to,
  toConnectorId: tc,
});

const start: EditorCanvas = {
  projectId: "p1",
  blocks: [block("navigate-1"), block("click-2"), block("sleep-3")],
  connections: [conn("conn-1", "navigate-1", "click-2"), conn("conn-2", "click-2", "sleep-3"), conn("conn-3", "sleep-3", "navigate-1")],
};
const ids = (c: EditorCanvas) => ({ blocks: c.blocks.map((b) => b.id), connections: c.connections.map((x) => x.id) });

describe("applyEdit", () => {
  it.each<{ name: string; edits: CanvasEdit[]; blocks: string[]; connections: string[] }>([
    { name: "add appends", edits: [{ type: "add", block: block("end-9") }], blocks: ["navigate-1", "click-2", "sleep-3", "end-9"], connections: ["conn-1", "conn-2", "conn-3"] },
    {
      name: "remove takes the block and every connection at it, keeping the order of the rest",
      edits: [{ type: "remove", blockId: "click-2" }],
      blocks: ["navigate-1", "sleep-3"],
      connections: ["conn-3"],
    },
    {
      name: "connect appends; disconnect removes in place",
      edits: [{ type: "connect", connection: conn("conn-4", "navigate-1", "sleep-3") }, { type: "disconnect", connectionId: "conn-2" }],
      blocks: ["navigate-1", "click-2", "sleep-3"],
      connections: ["conn-1", "conn-3", "conn-4"],
    },
    {
      name: "add, connect to it, then remove it",
      edits: [
        { type: "add", block: block("end-9") },
        { type: "connect", connection: conn("conn-5", "sleep-3", "end-9") },
        { type: "remove", blockId: "end-9" },
      ],
      blocks: ["navigate-1", "click-2", "sleep-3"],
      connections: ["conn-1", "conn-2", "conn-3"],
    },
    {
      name: "moving and configuring keep each block's place",
      edits: [
        { type: "move", blockId: "click-2", position: { x: 5, y: 6 } },
        { type: "configure", blockId: "navigate-1", config: { url: "https://a" } },
      ],
      blocks: ["navigate-1", "click-2", "sleep-3"],
      connections: ["conn-1", "conn-2", "conn-3"],
    },
    { name: "clear empties both lists", edits: [{ type: "clear" }], blocks: [], connections: [] },
    {
      name: "an id already there is not added twice",
      edits: [{ type: "add", block: block("click-2", 9, 9) }, { type: "connect", connection: conn("conn-1", "sleep-3", "click-2") }],
      blocks: ["navigate-1", "click-2", "sleep-3"],
      connections: ["conn-1", "conn-2", "conn-3"],
    },
  ])("$name", ({ edits, blocks, connections }) => {
    const next = applyEdits(start, edits);
    expect(ids(next)).toEqual({ blocks, connections });
    expect(next.projectId).toBe("p1");
    expect(ids(start).blocks).toEqual(["navigate-1", "click-2", "sleep-3"]);
  });

  it("moves only the named block, without rounding, and replaces a configuration whole", () => {
    const next = applyEdits(start, [
      { type: "move", blockId: "click-2", position: { x: 0.1 + 0.2, y: -7.25 } },
      { type: "configure", blockId: "sleep-3", config: { duration: 5 } },
      { type: "configure", blockId: "sleep-3", config: { color: "bg-[#4589ff]" } },
    ]);
    expect(next.blocks[1].position).toEqual({ x: 0.1 + 0.2, y: -7.25 });
    expect(next.blocks[0]).toBe(start.blocks[0]);
    expect(next.blocks[2].config).toEqual({ color: "bg-[#4589ff]" });
  });

  it.each<CanvasEdit>([
    { type: "move", blockId: "missing", position: { x: 1, y: 1 } },
    { type: "move", blockId: "navigate-1", position: { x: 0, y: 0 } },
    { type: "remove", blockId: "missing" },
    { type: "disconnect", connectionId: "missing" },
    { type: "configure", blockId: "missing", config: {} },
  ])("gives back the same canvas when %o changes nothing", (edit) => {
    expect(applyEdit(start, edit)).toBe(start);
  });

  it("load replaces both lists and says whose canvas it is", () => {
    const next = applyEdit(start, { type: "load", projectId: "p2", canvas: { blocks: [block("end-1")], connections: [] } });
    expect(next).toEqual({ projectId: "p2", blocks: [block("end-1")], connections: [] });
    expect(applyEdit(next, { type: "load", projectId: null, canvas: EMPTY_CANVAS })).toEqual(EMPTY_CANVAS);
  });
});

describe("fresh ids", () => {
  it("takes the next free millisecond when the time is taken", () => {
    const canvas = { blocks: [block("click-1000"), block("click-1001")], connections: [conn("conn-1000", "a", "b")] };
    expect(newBlockTime("click", 1000, canvas)).toBe(1002);
    expect(newBlockTime("sleep", 1000, canvas)).toBe(1000);
    expect(newConnectionId(1000.7, canvas)).toBe("conn-1001");
    expect(freshTimeId("x-", 5, () => false)).toBe("x-5");
  });
});

describe("checkLoadedCanvas", () => {
  it("keeps unknown kinds and dangling connections, reporting each, and places unusable positions at 0", () => {
    const broken = { ...block("mystery-1"), position: { x: null, y: 12 } } as unknown as FlowBlock;
    const { canvas, problems } = checkLoadedCanvas({
      blocks: [block("navigate-1", 3, 4), broken],
      connections: [conn("conn-1", "navigate-1", "mystery-1"), conn("conn-2", "navigate-1", "gone-7")],
    });
    expect(canvas.blocks.map((b) => [b.id, b.position])).toEqual([
      ["navigate-1", { x: 3, y: 4 }],
      ["mystery-1", { x: 0, y: 12 }],
    ]);
    expect(canvas.connections.map((c) => c.id)).toEqual(["conn-1", "conn-2"]);
    expect(problems).toHaveLength(3);
    expect(problems.join("\n")).toMatch(/mystery-1 is of an unknown kind "mystery"/);
    expect(problems.join("\n")).toMatch(/mystery-1 has no usable position/);
    expect(problems.join("\n")).toMatch(/conn-2 refers to gone-7/);
  });
});
