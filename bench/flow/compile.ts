// How long the flow compiler takes on large canvases. Run with ./run.sh.
import { compileFlow, findLoopConnections } from "../../frontend/flow/compiler";
import type { FlowBlock, FlowConnection } from "../../frontend/flow/types";

const KINDS = ["click", "extract-text", "type-text", "wait-for-element", "sleep", "extract-html", "scroll"];

function block(id: string, config: Record<string, unknown>): FlowBlock {
  return { id, type: "process", title: id, description: "", position: { x: 0, y: 0 }, config };
}

// Every third block is a condition whose two exits are both used, so about a
// third of the canvas branches; every 50th block loops back up the tree.
function branchyCanvas(n: number) {
  const blocks: FlowBlock[] = [block("navigate-1", { url: "https://example.com", urls: ["a", "b"] })];
  const connections: FlowConnection[] = [];
  let conn = 0;
  const link = (from: string, connector: string, to: string) =>
    connections.push({ id: `conn-${conn++}`, fromBlockId: from, fromConnectorId: connector, toBlockId: to, toConnectorId: "left" });
  for (let i = 2; i <= n; i++) {
    const kind = i % 3 === 0 ? "element-exists" : KINDS[i % KINDS.length];
    const id = `${kind}-${1718000000000 + i}`;
    blocks.push(block(id, { selector: `#el-${i}`, text: `t${i}`, multiple: i % 2 === 0 }));
    const parent = blocks[Math.floor((i - 2) / 2)];
    link(parent.id, parent.id.startsWith("element-exists") ? (i % 2 === 0 ? "true" : "false") : "right", id);
    if (i % 50 === 0) link(id, "right", blocks[Math.floor(i / 4)].id);
  }
  // Unconnected extras and set-proxy blocks.
  blocks.push(block("set-proxy-1", { proxyType: "http", proxyHost: "127.0.0.1", proxyPort: 3128 }));
  blocks.push(block("refresh-2", {}));
  return { blocks, connections };
}

// One long chain: the worst case for path length (each command carries its path).
function chainCanvas(n: number) {
  const blocks = Array.from({ length: n }, (_, i) => block(`${KINDS[i % KINDS.length]}-${i}`, { selector: "#x" }));
  const connections = blocks.slice(1).map((b, i) => ({
    id: `c${i}`,
    fromBlockId: blocks[i].id,
    fromConnectorId: "right",
    toBlockId: b.id,
    toConnectorId: "left",
  }));
  return { blocks, connections };
}

function measure(name: string, fn: () => unknown, minMs = 1000) {
  for (let i = 0; i < 5; i++) fn(); // warm up
  const times: number[] = [];
  const start = performance.now();
  while (performance.now() - start < minMs || times.length < 20) {
    const t0 = performance.now();
    fn();
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  const pct = (p: number) => times[Math.min(times.length - 1, Math.floor(p * times.length))].toFixed(2);
  report(`${name.padEnd(46)} median ${pct(0.5)} ms  p95 ${pct(0.95)} ms  max ${pct(1)} ms  (${times.length} runs)`);
}

// compileFlow is the compiler without its closing console line; the mapping's own
// diagnostic lines (extract-html) are silenced so that only the compiler is timed.
const report = (line: string) => process.stdout.write(line + "\n");
console.log = () => undefined;
const branchy = branchyCanvas(1000);
const chain = chainCanvas(1000);
const big = branchyCanvas(10000);
const compiled = compileFlow(branchy.blocks, branchy.connections);
report(`branching canvas: ${branchy.blocks.length} blocks, ${branchy.connections.length} connections, ${compiled.commands.length} commands`);
measure("compile 1,000 blocks, branching", () => compileFlow(branchy.blocks, branchy.connections));
measure("compile 1,000 blocks, one chain", () => compileFlow(chain.blocks, chain.connections));
measure("compile 10,000 blocks, branching", () => compileFlow(big.blocks, big.connections));
measure("compile 1,000 blocks, branching, + JSON text", () => JSON.stringify(compileFlow(branchy.blocks, branchy.connections).commands));
measure("findLoopConnections 1,000 blocks, branching", () => findLoopConnections(branchy.blocks, branchy.connections));
