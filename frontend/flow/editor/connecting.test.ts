import { describe, expect, it } from "vitest";
import type { FlowConnection, Position } from "../types";
import { handleConnectorClick, IDLE_DRAFT, startConnection, type ConnectionDraft, type ConnectorRef } from "./connecting";

const existing: FlowConnection[] = [{ id: "conn-1", fromBlockId: "a-1", fromConnectorId: "left", toBlockId: "b-2", toConnectorId: "right" }];
const canvas = { blocks: [], connections: existing };

// Every connector measures, except those of block "hidden-9".
const measure = (blockId: string): Position | null => (blockId === "hidden-9" ? null : { x: 1, y: 2 });

// Runs a sequence of clicks, completing each start at once (as the next
// display frame would).
function clicks(seq: ConnectorRef[]) {
  let draft: ConnectionDraft = IDLE_DRAFT;
  const made: FlowConnection[] = [];
  const lines: string[] = [];
  for (const click of seq) {
    const r = handleConnectorClick(draft, { blocks: [], connections: [...existing, ...made] }, click, measure, 5000);
    lines.push(...r.log.slice(1).map((l) => `${l.level}: ${String(l.args[0])}`));
    draft = r.draft;
    if (r.connection) made.push(r.connection);
    if (r.measureStart) {
      const s = startConnection(r.measureStart, measure(r.measureStart.blockId));
      lines.push(...s.log.map((l) => `${l.level}: ${String(l.args[0])}`));
      draft = s.draft;
    }
  }
  return { draft, made, lines };
}

const at = (blockId: string, connectorId: string): ConnectorRef => ({ blockId, connectorId });

describe("connecting two connectors", () => {
  it.each([
    {
      name: "left of one block to right of another: from is the first clicked",
      seq: [at("c-3", "left"), at("d-4", "right")],
      made: [["c-3", "left", "d-4", "right"]],
      connecting: false,
    },
    {
      name: "a condition's true exit into a block",
      seq: [at("element-exists-5", "true"), at("d-4", "left")],
      made: [["element-exists-5", "true", "d-4", "left"]],
      connecting: false,
    },
    { name: "the same connector again cancels", seq: [at("c-3", "right"), at("c-3", "right")], made: [], connecting: false },
    {
      name: "another connector of the same block keeps it pending",
      seq: [at("c-3", "right"), at("c-3", "left")],
      made: [],
      connecting: true,
      line: "warn: Cannot connect a block to itself.",
    },
    {
      name: "the existing pair in the opposite order is a duplicate",
      seq: [at("b-2", "right"), at("a-1", "left")],
      made: [],
      connecting: false,
      line: "warn: ⚠️ Connection already exists.",
    },
    { name: "the existing pair in the same order is a duplicate", seq: [at("a-1", "left"), at("b-2", "right")], made: [], connecting: false },
    {
      name: "the same blocks on other connectors are a new connection",
      seq: [at("a-1", "right"), at("b-2", "left")],
      made: [["a-1", "right", "b-2", "left"]],
      connecting: false,
    },
    {
      name: "an end that cannot be measured cancels",
      seq: [at("c-3", "right"), at("hidden-9", "left")],
      made: [],
      connecting: false,
      line: "error: Failed to get end position for connection.",
    },
    {
      name: "a start that cannot be measured stays idle; the next click starts afresh",
      seq: [at("hidden-9", "right"), at("c-3", "left")],
      made: [],
      connecting: true,
      line: "error: Failed to get start position for connection.",
    },
    {
      name: "a refused self-connection can still be completed elsewhere",
      seq: [at("c-3", "right"), at("c-3", "left"), at("d-4", "left")],
      made: [["c-3", "right", "d-4", "left"]],
      connecting: false,
    },
  ])("$name", ({ seq, made, connecting, line }) => {
    const r = clicks(seq);
    expect(r.made.map((c) => [c.fromBlockId, c.fromConnectorId, c.toBlockId, c.toConnectorId])).toEqual(made);
    expect(r.draft.isConnecting).toBe(connecting);
    if (line) expect(r.lines).toContain(line);
  });

  it("starts with the measured point as the preview's end and names new connections by time", () => {
    const first = handleConnectorClick(IDLE_DRAFT, canvas, at("c-3", "right"), measure, 1);
    expect(first.draft).toBe(IDLE_DRAFT);
    expect(first.log.map((l) => l.args[0])).toEqual(["🔗 Connector Click Handler:", "🟢 Starting new connection..."]);
    const started = startConnection(first.measureStart!, { x: 7, y: 8 });
    expect(started.draft).toEqual({ isConnecting: true, connectionStartInfo: at("c-3", "right"), previewEnd: { x: 7, y: 8 } });
    const done = handleConnectorClick(started.draft, canvas, at("d-4", "left"), measure, 1718000000000);
    expect(done.connection).toEqual({ id: "conn-1718000000000", fromBlockId: "c-3", fromConnectorId: "right", toBlockId: "d-4", toConnectorId: "left" });
    expect(done.draft).toEqual(IDLE_DRAFT);
    expect(done.log.map((l) => l.args[0])).toEqual(["🔗 Connector Click Handler:", "🎯 Creating connection:", "✅ Connection completed!"]);
  });
});
