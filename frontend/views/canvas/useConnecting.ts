// Making a connection: the pending connection (its first connector and the
// preview's end), connector clicks through the connector rules, and each
// connector's point measured on the drawn block.
import * as React from "react";
import {
  blockConnectorPoint,
  connectorPoint,
  CONNECTOR_OFFSET,
  handleConnectorClick as connectorClickRule,
  IDLE_DRAFT,
  screenToCanvas,
  startConnection,
  writeLog,
  type ConnectionDraft,
  type EditorSession,
  type Size,
} from "../../flow/editor";
import type { FlowBlock, Position } from "../../flow/types";
import type { ConnectorPlace } from "./ConnectionPath";
import { useMeasuredSize, useStoredBlock } from "./storeHooks";

export function useConnecting(session: EditorSession, area: React.RefObject<HTMLDivElement | null>) {
  const [draft, setDraft] = React.useState<ConnectionDraft>(IDLE_DRAFT);
  const latest = React.useRef(draft);
  latest.current = draft;
  const store = session.canvas;

  // getConnectorPosition: a connector's point in canvas coordinates, measured
  // on the drawn block, or null (with the reason on the console).
  const getConnectorPosition = React.useCallback(
    (blockId: string, connectorId: string): Position | null => {
      const wrapper = area.current;
      if (!wrapper) {
        console.warn(`getConnectorPosition: Canvas wrapper ref not found for ${blockId}-${connectorId}.`);
        return null;
      }
      const block = store.block(blockId);
      const el = block ? (block.ref ?? session.refFor(block.id)).current : null;
      if (!block || !el) {
        console.warn(
          `getConnectorPosition: Block or block.ref.current not found for ${blockId}-${connectorId}. Block found: ${!!block}, Ref current: ${!!el}`,
        );
        console.log("Available blocks:", store.get().blocks.map((b) => ({ id: b.id, hasRef: !!(b.ref ?? session.refFor(b.id)).current })));
        return null;
      }
      const r = el.getBoundingClientRect();
      const point = connectorPoint({ x: r.left, y: r.top, width: r.width, height: r.height }, connectorId, CONNECTOR_OFFSET);
      if (!point) {
        console.error(`getConnectorPosition: Unknown connectorId ${connectorId}`);
        return null;
      }
      return screenToCanvas(point, wrapper.getBoundingClientRect(), session.getState().viewport);
    },
    [session, store, area],
  );

  // The frame in which a connection's first connector is measured.
  const startFrame = React.useRef<number | null>(null);
  React.useEffect(
    () => () => {
      if (startFrame.current !== null) cancelAnimationFrame(startFrame.current);
    },
    [],
  );
  const handleConnectorClick = React.useCallback(
    (blockId: string, connectorId: string) => {
      const r = connectorClickRule(latest.current, store.get(), { blockId, connectorId }, getConnectorPosition, Date.now());
      writeLog(r.log);
      setDraft(r.draft);
      if (r.connection) session.connect(r.connection);
      const start = r.measureStart;
      if (start) {
        if (startFrame.current !== null) cancelAnimationFrame(startFrame.current);
        startFrame.current = requestAnimationFrame(() => {
          startFrame.current = null;
          const s = startConnection(start, getConnectorPosition(start.blockId, start.connectorId));
          writeLog(s.log);
          setDraft(s.draft);
        });
      }
    },
    [getConnectorPosition, session, store],
  );

  const cancel = React.useCallback(() => setDraft(IDLE_DRAFT), []);
  const previewTo = React.useCallback((end: Position) => setDraft((d) => (d.isConnecting ? { ...d, previewEnd: end } : d)), []);
  // A deleted block can no longer start the pending connection.
  const forgetBlock = React.useCallback((blockId: string) => {
    if (latest.current.connectionStartInfo?.blockId === blockId) setDraft(IDLE_DRAFT);
  }, []);
  const isConnecting = React.useCallback(() => latest.current.isConnecting, []);
  return { draft, handleConnectorClick, cancel, previewTo, forgetBlock, isConnecting };
}

// Where connections are drawn from: the blocks' positions and measured sizes
// (each connection listens to the sizes of its two blocks), drawn again at a
// new zoom; and the pending connection's preview line.
export function useConnectionPlaces(session: EditorSession, zoom: number, draft: ConnectionDraft) {
  const place: ConnectorPlace = React.useCallback(
    (b: FlowBlock, size: Size | undefined, connectorId: string) => (size ? blockConnectorPoint(b.position, size, connectorId, zoom) : null),
    [zoom],
  );
  const start = draft.connectionStartInfo;
  const startBlock = useStoredBlock(session.canvas, start?.blockId);
  const startSize = useMeasuredSize(session, start?.blockId);
  const startPoint = start && startBlock ? place(startBlock, startSize, start.connectorId) : null;
  const preview =
    draft.isConnecting && start && startPoint && draft.previewEnd ? { from: startPoint, fromConnectorId: start.connectorId, to: draft.previewEnd } : null;
  return { place, preview };
}
