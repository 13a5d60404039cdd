// How the editor's views listen to the canvas store: the editor to its
// shape, a block (and a connection, at each of its ends) to one block's
// record; and a connection, at each of its ends, to one block's measured
// size.
import * as React from "react";
import type { CanvasStore, EditorSession } from "../../flow/editor";
import type { FlowBlock } from "../../flow/types";

// The shape of the canvas (ids, connections, configurations): the caller is
// drawn again when it changes, never for a move alone.
export function useCanvasShape(store: CanvasStore) {
  return React.useSyncExternalStore(store.subscribe, store.shape);
}

// One block's record as it stands (none without an id); the caller is drawn
// again when it changes.
export function useStoredBlock(blocks: Pick<CanvasStore, "subscribeBlock" | "block">, blockId: string | null | undefined): FlowBlock | undefined {
  const subscribe = React.useCallback((listener: () => void) => (blockId ? blocks.subscribeBlock(blockId, listener) : () => {}), [blocks, blockId]);
  return React.useSyncExternalStore(subscribe, () => (blockId ? blocks.block(blockId) : undefined));
}

export type BlockSizes = Pick<EditorSession, "subscribeSize" | "size" | "firstMeasured" | "subscribeFirstMeasured">;

// One block's measured size (none before it is laid out, or without an id);
// the caller is drawn again when it is measured anew.
export function useMeasuredSize(sizes: BlockSizes, blockId: string | null | undefined) {
  const subscribe = React.useCallback((listener: () => void) => (blockId ? sizes.subscribeSize(blockId, listener) : () => {}), [sizes, blockId]);
  return React.useSyncExternalStore(subscribe, () => (blockId ? sizes.size(blockId) : undefined));
}
