// Canvases and progress events as the engine sends them, for the run tests.
import type { ExecutionProgressEvent } from "../../services/engineTypes";
import type { FlowBlock, FlowConnection } from "../types";

export const block = (id: string, config: Record<string, unknown> = {}): FlowBlock => ({
  id,
  type: "process",
  title: id,
  description: "",
  position: { x: 0, y: 0 },
  config,
});

export const link = (from: string, to: string, id = `conn-${from}-${to}`): FlowConnection => ({
  id,
  fromBlockId: from,
  fromConnectorId: "right",
  toBlockId: to,
  toConnectorId: "left",
});

export function progressEvent(
  sessionId: string,
  blockId: string | null,
  status: string,
  extra: Partial<ExecutionProgressEvent> = {},
): ExecutionProgressEvent {
  const command = extra.command_name ?? (blockId ? blockId.replace(/-\d+$/, "").replace(/-/g, "_") : "navigate");
  const message =
    status === "running"
      ? `Running ${command}`
      : status === "completed"
        ? `Completed ${command}`
        : status === "cancelled"
          ? `Cancelled at ${command}`
          : `${command} failed: boom`;
  return {
    session_id: sessionId,
    block_id: blockId,
    command_name: command,
    status,
    progress: 0,
    executed_commands: 0,
    total_commands: 1,
    message,
    loop_start_block_id: null,
    loop_index: null,
    loop_total: null,
    loop_value: null,
    ...extra,
  };
}
