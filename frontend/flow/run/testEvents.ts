// Progress events as the engine sends them, for the run tests.
import type { ExecutionProgressEvent } from "../engineTypes";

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
