// One block of the editor with its run state: drawn again only when its own
// record or inputs change, and measured into the session once laid out.
import * as React from "react";
import type { CanvasStore, ConnectorRef } from "../../flow/editor";
import type { BlockRef, Position } from "../../flow/types";
import { BlockRun, type ProjectRuns } from "../run/useProjectRuns";
import { useBlockMeasure, type BlockMeasurer } from "./blockMeasure";
import { CanvasBlock } from "./CanvasBlock";
import { useStoredBlock } from "./storeHooks";

export interface BlockSlotProps {
  store: CanvasStore;
  measurer: BlockMeasurer;
  blockId: string;
  blockRef: BlockRef;
  runs: ProjectRuns;
  zoom: number;
  isConnecting: boolean;
  activeConnector: ConnectorRef | null;
  isLoopBlock: boolean;
  onDrag: (blockId: string, position: Position) => void;
  onConnectorClick: (blockId: string, connectorId: string) => void;
  onConfigClick: (blockId: string) => void;
  onDelete: (blockId: string) => void;
}

export const BlockSlot = React.memo(function BlockSlot({ store, measurer, blockId, runs, zoom, ...rest }: BlockSlotProps) {
  const b = useStoredBlock(store, blockId);
  useBlockMeasure(measurer, blockId, rest.blockRef);
  if (!b) return null;
  return (
    <BlockRun runs={runs} blockId={b.id}>
      {(runStatus, iterationCount) => (
        <CanvasBlock
          id={b.id}
          type={b.type}
          title={b.title}
          description={b.description}
          position={b.position}
          config={b.config}
          dragScale={zoom}
          runStatus={runStatus}
          iterationCount={iterationCount}
          {...rest}
        />
      )}
    </BlockRun>
  );
});
