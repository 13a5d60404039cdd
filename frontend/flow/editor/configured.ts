// Whether a block's required settings are present (the canvas marks blocks
// that still need configuring).

import { kindRecord } from "../kinds";
import type { BlockConfig } from "../types";

export { isPresent } from "../kinds";

// By the test in the kind's record; a kind without one needs nothing.
export function isBlockConfigured(kind: string, config: BlockConfig | null | undefined): boolean {
  const configured = kindRecord(kind)?.configured;
  return configured ? configured(config ?? {}) : true;
}
