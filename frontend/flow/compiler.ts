// The flow compiler: canvas → the engine's ordered command list, each command
// carrying the hidden parameters that encode the flow graph, plus the run's
// proxy. Both walks are iterative and touch every block and connection a
// bounded number of times, so compiling stays linear in the canvas size.

import { blockToCommand } from "./blockToCommand";
import { blockKind, isConditionKind } from "./catalog";
import { kindRecord } from "./kinds";
import { unreadableConfigText } from "./canvasRows";
import type { CommandExecution, FlowControl, FlowNextNode, ProxyConfig } from "../services/engineTypes";
import type { FlowBlock, FlowConnection } from "./types";

export interface CompiledFlow {
  commands: CommandExecution[];
  proxyConfig: ProxyConfig | null;
}

const PATH_SEPARATOR = " -> ";

function isSetProxy(blockId: string): boolean {
  return kindRecord(blockKind(blockId))?.setsProxy === true;
}

// The first set-proxy block on the canvas decides the run's proxy.
function proxyFrom(blocks: readonly FlowBlock[]): ProxyConfig | null {
  const first = blocks.find((b) => isSetProxy(b.id));
  if (!first) return null;
  const c = first.config as Record<string, unknown> | null | undefined;
  if (typeof c !== "object" || c === null) return null;
  if (unreadableConfigText(c) !== undefined) {
    // Running without the proxy the user asked for would be worse than not running.
    throw new Error(
      `Block ${first.id} has a stored configuration that is not valid JSON; configure the proxy again before running`,
    );
  }
  const type = c.proxyType;
  if (typeof type !== "string" || type === "" || type === "none") return null;
  const proxy: ProxyConfig = { proxy_type: type };
  if (c.proxyHost !== undefined && c.proxyHost !== null) proxy.host = c.proxyHost as string;
  if (c.proxyPort) {
    const port = Number.parseInt(String(c.proxyPort), 10);
    if (!Number.isNaN(port)) proxy.port = port;
  }
  return proxy;
}

function outgoingIndex(connections: readonly FlowConnection[]): Map<string, FlowConnection[]> {
  const out = new Map<string, FlowConnection[]>();
  for (const c of connections) {
    const list = out.get(c.fromBlockId);
    if (list) list.push(c);
    else out.set(c.fromBlockId, [c]);
  }
  return out;
}

const NO_CONNECTIONS: readonly FlowConnection[] = [];

function flowControlOf(blockId: string, outgoing: readonly FlowConnection[]): FlowControl {
  if (outgoing.length === 0) return { hasNext: false, nextNodes: [] };
  const condition = isConditionKind(blockKind(blockId));
  const nextNodes: FlowNextNode[] = outgoing.map((c) => ({
    targetId: c.toBlockId,
    condition: condition && (c.fromConnectorId === "true" || c.fromConnectorId === "false") ? c.fromConnectorId : "always",
  }));
  return { hasNext: true, nextNodes };
}

interface Frame {
  id: string;
  // The ids from the root down to this block, joined (the block's own id last).
  childPrefix: string;
  // The count this block was visited with when it was compiled.
  count: number;
  edges: readonly FlowConnection[];
  next: number;
}

// Synchronous core of generateCommandsFromFlow (no console output).
export function compileFlow(blocks: readonly FlowBlock[], connections: readonly FlowConnection[]): CompiledFlow {
  const proxyConfig = proxyFrom(blocks);

  // Working graph: everything but set-proxy blocks and their outgoing connections.
  const working = new Map<string, FlowBlock>();
  const workingOrder: FlowBlock[] = [];
  for (const b of blocks) {
    if (isSetProxy(b.id)) continue;
    workingOrder.push(b);
    if (!working.has(b.id)) working.set(b.id, b);
  }
  const workingConnections = connections.filter((c) => !isSetProxy(c.fromBlockId));
  const outgoing = outgoingIndex(workingConnections);
  const targets = new Set(workingConnections.map((c) => c.toBlockId));

  const commands: CommandExecution[] = [];
  const compiled = new Map<string, CommandExecution>();
  const onPath = new Set<string>();
  const stack: Frame[] = [];

  // Visit X with the path text of the blocks above it (empty for a root) and count c.
  // Returns a frame when X was compiled now and its exits must be walked.
  const visit = (id: string, prefix: string, count: number): Frame | null => {
    const done = compiled.get(id);
    if (done) {
      const current = done.parameters.__execution_count as number;
      if (count > current) done.parameters.__execution_count = count;
      return null;
    }
    const block = working.get(id);
    if (!block) return null;
    const mapped = blockToCommand(block);
    if (!mapped) return null;
    const edges = outgoing.get(id) ?? NO_CONNECTIONS;
    const childPrefix = prefix === "" ? id : prefix + PATH_SEPARATOR + id;
    // The mapping's parameter object is fresh: the hidden parameters go after its own.
    const parameters = mapped.parameters;
    parameters.__block_id = id;
    parameters.__execution_count = count;
    parameters.__execution_path = prefix === "" ? "" : childPrefix;
    parameters.__flow_control = flowControlOf(id, edges);
    const command: CommandExecution = { command_name: mapped.command_name, parameters };
    compiled.set(id, command);
    commands.push(command);
    return { id, childPrefix, count, edges, next: 0 };
  };

  for (const root of workingOrder) {
    if (targets.has(root.id)) continue;
    const first = visit(root.id, "", 1);
    if (!first) continue;
    onPath.add(first.id);
    stack.push(first);
    while (stack.length > 0) {
      const frame = stack[stack.length - 1];
      if (frame.next >= frame.edges.length) {
        onPath.delete(frame.id);
        stack.pop();
        continue;
      }
      const edge = frame.edges[frame.next++];
      const target = edge.toBlockId;
      const isLoop = onPath.has(target);
      const count = isLoop ? frame.count + 1 : 1;
      // A loop target is on the path, hence compiled: visit only raises its count.
      const child = visit(target, isLoop ? "" : frame.childPrefix, count);
      if (child) {
        onPath.add(child.id);
        stack.push(child);
      }
    }
  }

  return { commands, proxyConfig };
}

// Compiles the canvas for a run or the command preview. A malformed block
// makes it reject with an Error naming the block.
export async function generateCommandsFromFlow(
  blocks: readonly FlowBlock[],
  connections: readonly FlowConnection[],
): Promise<CompiledFlow> {
  const result = compileFlow(blocks, connections);
  console.log("🔧 Generated commands with flow control:", result.commands);
  return result;
}

// The connections that close a cycle (drawn in the loop style). Works on all
// blocks and connections, set-proxy ones included.
export function findLoopConnections(
  blocks: readonly FlowBlock[],
  connections: readonly FlowConnection[],
): Set<string> {
  const outgoing = outgoingIndex(connections);
  const visited = new Set<string>();
  const onStack = new Set<string>();
  const loops = new Set<string>();
  const stack: { id: string; edges: readonly FlowConnection[]; next: number }[] = [];

  const run = (start: string) => {
    visited.add(start);
    onStack.add(start);
    stack.push({ id: start, edges: outgoing.get(start) ?? NO_CONNECTIONS, next: 0 });
    while (stack.length > 0) {
      const frame = stack[stack.length - 1];
      if (frame.next >= frame.edges.length) {
        onStack.delete(frame.id);
        stack.pop();
        continue;
      }
      const edge = frame.edges[frame.next++];
      const to = edge.toBlockId;
      if (onStack.has(to)) {
        loops.add(edge.id);
      } else if (!visited.has(to)) {
        visited.add(to);
        onStack.add(to);
        stack.push({ id: to, edges: outgoing.get(to) ?? NO_CONNECTIONS, next: 0 });
      }
    }
  };

  const targets = new Set(connections.map((c) => c.toBlockId));
  for (const b of blocks) if (!targets.has(b.id) && !visited.has(b.id)) run(b.id);
  for (const b of blocks) if (!visited.has(b.id)) run(b.id);
  return loops;
}
