// Which connections close a loop and which blocks belong to one; both drive
// only how the canvas draws them.

import { blockKind } from "../catalog";
import { kindRecord } from "../kinds";
import { findLoopConnections } from "../compiler";
import type { FlowBlock, FlowConnection } from "../types";

export interface LoopAnalysis {
  loopConnections: ReadonlySet<string>;
  loopBlockIds: ReadonlySet<string>;
}

function listWithMoreThanOne(value: unknown): boolean {
  return Array.isArray(value) && value.length > 1;
}

// Both ends of every loop connection, and every block of a kind that loops
// over its inputs (navigate over its URLs, type-text over its texts) given
// more than one.
export function loopBlockIds(
  blocks: readonly FlowBlock[],
  connections: readonly FlowConnection[],
  loopConnections: ReadonlySet<string>,
): Set<string> {
  const ids = new Set<string>();
  for (const c of connections) {
    if (loopConnections.has(c.id)) {
      ids.add(c.fromBlockId);
      ids.add(c.toBlockId);
    }
  }
  for (const b of blocks) {
    const inputs = kindRecord(blockKind(b.id))?.loopsOver;
    if (inputs && listWithMoreThanOne(b.config?.[inputs])) ids.add(b.id);
  }
  return ids;
}

export function analyseLoops(blocks: readonly FlowBlock[], connections: readonly FlowConnection[]): LoopAnalysis {
  const loopConnections = findLoopConnections(blocks, connections);
  return { loopConnections, loopBlockIds: loopBlockIds(blocks, connections, loopConnections) };
}

// analyseLoops that answers again from its last result while neither the
// connections nor any block's id or configuration changed: a drag replaces
// the block list on every frame without touching what loops depend on.
export function createLoopAnalyser(): (blocks: readonly FlowBlock[], connections: readonly FlowConnection[]) => LoopAnalysis {
  let lastBlocks: readonly FlowBlock[] | null = null;
  let lastConnections: readonly FlowConnection[] | null = null;
  let last: LoopAnalysis | null = null;
  const sameShape = (a: readonly FlowBlock[], b: readonly FlowBlock[]) =>
    a.length === b.length && a.every((x, i) => x.id === b[i].id && x.config === b[i].config);
  return (blocks, connections) => {
    if (last && connections === lastConnections && lastBlocks && (blocks === lastBlocks || sameShape(blocks, lastBlocks))) {
      lastBlocks = blocks;
      return last;
    }
    last = analyseLoops(blocks, connections);
    lastBlocks = blocks;
    lastConnections = connections;
    return last;
  };
}
