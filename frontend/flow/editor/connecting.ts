// Making a connection by clicking two connectors: the first connector clicked
// is the from side, whatever its role; clicking it again cancels; another
// connector of the same block is refused and the connection stays pending;
// a pair already joined in either direction is refused.

import type { Canvas, FlowConnection, Position } from "../types";
import { newConnectionId } from "./canvas";

export interface ConnectorRef {
  blockId: string;
  connectorId: string;
}

export interface ConnectionDraft {
  isConnecting: boolean;
  connectionStartInfo: ConnectorRef | null;
  // Where the pending connection's preview ends, in canvas coordinates.
  previewEnd: Position | null;
}

export const IDLE_DRAFT: ConnectionDraft = Object.freeze({ isConnecting: false, connectionStartInfo: null, previewEnd: null });

export interface LogLine {
  level: "log" | "warn" | "error";
  args: unknown[];
}

export interface ClickResult {
  draft: ConnectionDraft;
  // The connection to append, when the click completed one.
  connection?: FlowConnection;
  // The click starts a connection: measure its connector in the next display
  // frame and hand the result to `startConnection`.
  measureStart?: ConnectorRef;
  log: LogLine[];
}

export function connectionExists(connections: readonly FlowConnection[], a: ConnectorRef, b: ConnectorRef): boolean {
  return connections.some(
    (c) =>
      (c.fromBlockId === a.blockId && c.fromConnectorId === a.connectorId && c.toBlockId === b.blockId && c.toConnectorId === b.connectorId) ||
      (c.fromBlockId === b.blockId && c.fromConnectorId === b.connectorId && c.toBlockId === a.blockId && c.toConnectorId === a.connectorId),
  );
}

export function handleConnectorClick(
  draft: ConnectionDraft,
  canvas: Canvas,
  click: ConnectorRef,
  measure: (blockId: string, connectorId: string) => Position | null,
  now: number,
): ClickResult {
  const log: LogLine[] = [
    { level: "log", args: ["🔗 Connector Click Handler:", { blockId: click.blockId, connectorId: click.connectorId, isConnecting: draft.isConnecting, connectionStartInfo: draft.connectionStartInfo }] },
  ];
  const start = draft.connectionStartInfo;
  if (!draft.isConnecting || !start) {
    log.push({ level: "log", args: ["🟢 Starting new connection..."] });
    return { draft, measureStart: { blockId: click.blockId, connectorId: click.connectorId }, log };
  }
  if (start.blockId === click.blockId && start.connectorId === click.connectorId) {
    return { draft: IDLE_DRAFT, log };
  }
  if (start.blockId === click.blockId) {
    log.push({ level: "warn", args: ["Cannot connect a block to itself."] });
    return { draft, log };
  }
  if (!measure(click.blockId, click.connectorId)) {
    log.push({ level: "error", args: ["Failed to get end position for connection."] });
    return { draft: IDLE_DRAFT, log };
  }
  if (connectionExists(canvas.connections, start, click)) {
    log.push({ level: "warn", args: ["⚠️ Connection already exists."] });
    return { draft: IDLE_DRAFT, log };
  }
  const connection: FlowConnection = {
    id: newConnectionId(now, canvas),
    fromBlockId: start.blockId,
    fromConnectorId: start.connectorId,
    toBlockId: click.blockId,
    toConnectorId: click.connectorId,
  };
  log.push({ level: "log", args: ["🎯 Creating connection:", connection] });
  log.push({ level: "log", args: ["✅ Connection completed!"] });
  return { draft: IDLE_DRAFT, connection, log };
}

// The second half of starting: the first connector has been measured (or not).
export function startConnection(start: ConnectorRef, position: Position | null): { draft: ConnectionDraft; log: LogLine[] } {
  if (!position) {
    return { draft: IDLE_DRAFT, log: [{ level: "error", args: ["Failed to get start position for connection."] }] };
  }
  const info = { blockId: start.blockId, connectorId: start.connectorId };
  return {
    draft: { isConnecting: true, connectionStartInfo: info, previewEnd: position },
    log: [{ level: "log", args: ["✅ Connection started:", info] }],
  };
}

export function writeLog(lines: readonly LogLine[], sink: Pick<Console, "log" | "warn" | "error"> = console): void {
  for (const line of lines) sink[line.level](...line.args);
}
