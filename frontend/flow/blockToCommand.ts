// One canvas block → one engine command (name and visible parameters), by
// the mapping in its kind's record.

import { blockKind } from "./catalog";
import { unreadableConfigText } from "./canvasRows";
import { kindRecord, type MappedCommand } from "./kinds";
import type { FlowBlock } from "./types";

export type { MappedCommand } from "./kinds";

export function blockToCommand(block: FlowBlock): MappedCommand | null {
  const kind = blockKind(block.id);
  const c = block.config as Record<string, unknown> | null | undefined;
  if (typeof c !== "object" || c === null) {
    throw new Error(`Block ${block.id} has no configuration and cannot be turned into a command`);
  }
  if (unreadableConfigText(c) !== undefined) {
    throw new Error(
      `Block ${block.id} has a stored configuration that is not valid JSON; configure the block again before running`,
    );
  }
  const command = kindRecord(kind)?.command;
  if (command) return command(c);
  console.warn("Unknown block type: " + kind);
  return null;
}
