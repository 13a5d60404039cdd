import { afterEach, describe, expect, expectTypeOf, it, vi } from "vitest";
import type { ProjectBlock as StoredBlock, ProjectConnection as StoredConnection, ProjectWithDetails } from "../services/projectApi";
import { buildCanvasRows, loadCanvas, unreadableConfigText } from "./canvasRows";
import { createBlockRefRegistry } from "./catalog";
import type { CanvasRows, FlowBlock, FlowConnection, ProjectBlock, ProjectConnection } from "./types";

afterEach(() => vi.restoreAllMocks());

const blocks: FlowBlock[] = [
  { id: "element-exists-2", type: "process", title: "Element Exists", description: "Check", position: { x: 0.1 + 0.2, y: -3.75 }, config: { color: "bg-[#ee5396]", selector: "#a" } },
  { id: "navigate-1", type: "input", title: "Custom title", description: "Custom", position: { x: 10, y: 20 }, config: { url: "", urls: ["a", "b"], timeout: undefined } },
  { id: "mystery-3", type: "process", title: "?", description: "", position: { x: 1, y: 2 }, config: {} },
];
const connections: FlowConnection[] = [
  { id: "conn-2", fromBlockId: "element-exists-2", fromConnectorId: "false", toBlockId: "mystery-3", toConnectorId: "left" },
  { id: "conn-1", fromBlockId: "navigate-1", fromConnectorId: "right", toBlockId: "element-exists-2", toConnectorId: "left" },
];

function row(block_id: string, config: unknown): ProjectBlock {
  return { id: `${block_id}-db`, project_id: "p1", block_id, block_type: "process", title: "T", description: "D", position_x: 1, position_y: 2, config: config as string, created_at: "", updated_at: "" };
}

describe("buildCanvasRows", () => {
  it("gives two empty lists without an active project", () => {
    expect(buildCanvasRows(null, blocks, connections)).toStrictEqual({ blocks: [], connections: [] });
  });

  it("writes rows in list order with one timestamp and compact configuration text", () => {
    const rows = buildCanvasRows({ id: "p1" }, blocks, connections, new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 67)));
    expect(rows.blocks[1]).toStrictEqual({
      id: "p1-navigate-1-db",
      project_id: "p1",
      block_id: "navigate-1",
      block_type: "input",
      title: "Custom title",
      description: "Custom",
      position_x: 10,
      position_y: 20,
      config: '{"url":"","urls":["a","b"]}',
      created_at: "2026-01-02T03:04:05.067Z",
      updated_at: "2026-01-02T03:04:05.067Z",
    });
    expect(rows.blocks.map((r) => r.block_id)).toEqual(["element-exists-2", "navigate-1", "mystery-3"]);
    // The same canvas in another project (an imported copy) gets other row ids.
    const copy = buildCanvasRows({ id: "p2" }, blocks, connections);
    expect(copy.blocks.map((r) => r.id)).not.toContain(rows.blocks[1].id);
    expect(rows.connections.map((r) => r.id)).toEqual(["conn-2", "conn-1"]);
    expect(rows.connections[0]).toStrictEqual({
      id: "conn-2",
      project_id: "p1",
      from_block_id: "element-exists-2",
      from_connector_id: "false",
      to_block_id: "mystery-3",
      to_connector_id: "left",
      created_at: "2026-01-02T03:04:05.067Z",
    });
  });
});

describe("loadCanvas", () => {
  it("returns null without details", () => {
    expect(loadCanvas(null)).toBeNull();
    expect(loadCanvas(undefined)).toBeNull();
  });

  it("round-trips a save exactly, order, unrounded positions and stored fields included", () => {
    const rows = buildCanvasRows({ id: "p1" }, blocks, connections);
    const refs = createBlockRefRegistry();
    const ref = refs.refFor("navigate-1");
    const canvas = loadCanvas({ ...rows }, refs.refFor)!;
    expect(canvas.connections).toStrictEqual(connections);
    expect(canvas.blocks.map(({ ref: _r, ...b }) => b)).toStrictEqual(
      blocks.map((b) => ({ ...b, config: JSON.parse(JSON.stringify(b.config)) })),
    );
    expect(canvas.blocks[0].position.x).toBe(0.1 + 0.2);
    expect(canvas.blocks[1].ref).toBe(ref);
  });

  it.each([
    ["not JSON", "{broken"],
    ["JSON but not an object", "[1,2]"],
    ["null", "null"],
  ])("keeps a block whose configuration is %s, reports it and saves the text back unchanged", (_name, text) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const canvas = loadCanvas({ blocks: [row("click-1", text), row("sleep-2", '{"duration":3}')], connections: [] })!;
    expect(canvas.blocks.map((b) => b.id)).toEqual(["click-1", "sleep-2"]);
    expect(canvas.blocks[0].config).toStrictEqual({});
    expect(unreadableConfigText(canvas.blocks[0].config)).toBe(text);
    expect(canvas.blocks[1].config).toStrictEqual({ duration: 3 });
    expect(error).toHaveBeenCalledTimes(1);
    expect(String(error.mock.calls[0][0])).toContain("click-1");
    const saved = buildCanvasRows({ id: "p1" }, canvas.blocks, []);
    expect(saved.blocks.map((r) => r.config)).toEqual([text, '{"duration":3}']);
    // Once the dialog replaces the configuration, the new object is saved.
    const edited = [{ ...canvas.blocks[0], config: { selector: "#b" } }];
    expect(buildCanvasRows({ id: "p1" }, edited, []).blocks[0].config).toBe('{"selector":"#b"}');
  });

  it("keeps connections to blocks that are not on the canvas and says so", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const canvas = loadCanvas({
      blocks: [row("click-1", "{}")],
      connections: [{ id: "c9", project_id: "p1", from_block_id: "click-1", from_connector_id: "right", to_block_id: "gone-7", to_connector_id: "left", created_at: "" }],
    })!;
    expect(canvas.connections).toHaveLength(1);
    expect(warn).toHaveBeenCalledWith(expect.stringContaining("gone-7"));
  });
});

describe("row types", () => {
  it("match the project service's records, whose project details load as a canvas", () => {
    expectTypeOf<ProjectWithDetails>().toExtend<CanvasRows>();
    expectTypeOf<ProjectBlock>().toEqualTypeOf<StoredBlock>();
    expectTypeOf<ProjectConnection>().toEqualTypeOf<StoredConnection>();
  });
});
