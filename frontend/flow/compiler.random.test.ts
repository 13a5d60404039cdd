// The iterative compiler against a literal, recursive transcription of the
// compile walk on seeded random canvases (cycles, self-connections, dangling
// ids, set-proxy blocks, unknown kinds and conditions included).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { blockToCommand } from "./blockToCommand";
import { blockKind, isConditionKind } from "./catalog";
import { compileFlow, findLoopConnections } from "./compiler";
import type { CommandExecution } from "../services/engineTypes";
import type { FlowBlock, FlowConnection } from "./types";

function reference(blocks: FlowBlock[], connections: FlowConnection[]): CommandExecution[] {
  const isProxy = (id: string) => blockKind(id) === "set-proxy";
  const working = blocks.filter((b) => !isProxy(b.id));
  const conns = connections.filter((c) => !isProxy(c.fromBlockId));
  const find = (id: string) => working.find((b) => b.id === id);
  const out = (id: string) => conns.filter((c) => c.fromBlockId === id);
  const roots = working.filter((b) => !conns.some((c) => c.toBlockId === b.id));
  const compiled = new Map<string, CommandExecution>();
  const flow = (id: string) => {
    const o = out(id);
    if (o.length === 0) return { hasNext: false, nextNodes: [] };
    const cond = isConditionKind(blockKind(id));
    return {
      hasNext: true,
      nextNodes: o.map((c) => ({
        targetId: c.toBlockId,
        condition: cond && (c.fromConnectorId === "true" || c.fromConnectorId === "false") ? c.fromConnectorId : "always",
      })),
    };
  };
  const visit = (x: string, path: string[], count: number) => {
    const done = compiled.get(x);
    if (done) {
      done.parameters.__execution_count = Math.max(done.parameters.__execution_count as number, count);
      return;
    }
    const block = find(x);
    if (!block) return;
    const mapped = blockToCommand(block);
    if (!mapped) return;
    compiled.set(x, {
      command_name: mapped.command_name,
      parameters: {
        ...mapped.parameters,
        __block_id: x,
        __execution_count: count,
        __execution_path: path.length === 0 ? "" : [...path, x].join(" -> "),
        __flow_control: flow(x),
      },
    });
    for (const c of out(x)) {
      if (path.includes(c.toBlockId) || c.toBlockId === x) visit(c.toBlockId, path, count + 1);
      else visit(c.toBlockId, [...path, x], 1);
    }
  };
  for (const r of roots) visit(r.id, [], 1);
  // Order: a second walk entering only compiled blocks, each once.
  const order: CommandExecution[] = [];
  const seen = new Set<string>();
  const walk = (x: string) => {
    if (seen.has(x) || !compiled.has(x)) return;
    seen.add(x);
    order.push(compiled.get(x)!);
    for (const c of out(x)) walk(c.toBlockId);
  };
  for (const r of roots) walk(r.id);
  return order;
}

function referenceLoops(blocks: FlowBlock[], connections: FlowConnection[]): Set<string> {
  const visited = new Set<string>();
  const stack = new Set<string>();
  const loops = new Set<string>();
  const visit = (u: string) => {
    visited.add(u);
    stack.add(u);
    for (const c of connections.filter((c) => c.fromBlockId === u)) {
      if (stack.has(c.toBlockId)) loops.add(c.id);
      else if (!visited.has(c.toBlockId)) visit(c.toBlockId);
    }
    stack.delete(u);
  };
  for (const b of blocks) if (!connections.some((c) => c.toBlockId === b.id) && !visited.has(b.id)) visit(b.id);
  for (const b of blocks) if (!visited.has(b.id)) visit(b.id);
  return loops;
}

function rng(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const KINDS = ["navigate", "click", "element-exists", "text-contains", "set-proxy", "end", "mystery", "json-output", "loop-continue"];
const CONNECTORS = ["right", "true", "false", "left"];

function randomCanvas(seed: number) {
  const r = rng(seed);
  const n = 1 + Math.floor(r() * 12);
  const blocks: FlowBlock[] = Array.from({ length: n }, (_, i) => ({
    id: `${KINDS[Math.floor(r() * KINDS.length)]}-${i}`,
    type: "process",
    title: "",
    description: "",
    position: { x: 0, y: 0 },
    config: { proxyType: "http", proxyHost: "h", proxyPort: 1 },
  }));
  const ids = [...blocks.map((b) => b.id), "ghost-99"];
  const m = Math.floor(r() * n * 2);
  const connections: FlowConnection[] = Array.from({ length: m }, (_, i) => ({
    id: `conn-${i}`,
    fromBlockId: ids[Math.floor(r() * ids.length)],
    fromConnectorId: CONNECTORS[Math.floor(r() * CONNECTORS.length)],
    toBlockId: ids[Math.floor(r() * ids.length)],
    toConnectorId: "left",
  }));
  return { blocks, connections };
}

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe("compiler against the reference walk", () => {
  it("agrees on 500 random canvases", () => {
    for (let seed = 1; seed <= 500; seed++) {
      const { blocks, connections } = randomCanvas(seed);
      expect(compileFlow(blocks, connections).commands, `seed ${seed}`).toStrictEqual(reference(blocks, connections));
      expect(findLoopConnections(blocks, connections), `seed ${seed}`).toStrictEqual(referenceLoops(blocks, connections));
    }
  });
});
