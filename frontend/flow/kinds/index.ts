// Every block kind the front end knows, one record each (kit.ts says what a
// record holds). The catalogue, the palette, initial configurations, the
// forms and their Save checks, the "configured" mark and the block-to-command
// mapping all read these records; a new kind is a record in the file of its
// palette group and an icon under "/blocks/".

import { CONDITIONS_KINDS } from "./conditions";
import { EXPORT_KINDS } from "./export";
import { EXTRACTION_KINDS } from "./extraction";
import { INTERACTION_KINDS } from "./interaction";
import type { BlockKind } from "./kit";
import { NAVIGATION_KINDS } from "./navigation";
import { SETUP_KINDS } from "./setup";
import { STORED_KINDS } from "./stored";
import { WAITING_KINDS } from "./waiting";

export * from "./kit";

// Palette kinds in palette order, then the kinds that arrive only with a
// stored or imported project.
export const BLOCK_KINDS: readonly BlockKind[] = Object.freeze([
  ...NAVIGATION_KINDS,
  ...INTERACTION_KINDS,
  ...EXTRACTION_KINDS,
  ...WAITING_KINDS,
  ...CONDITIONS_KINDS,
  ...SETUP_KINDS,
  ...EXPORT_KINDS,
  ...STORED_KINDS,
]);

// The one lookup by kind, for every fact of a kind. No prototype: a kind
// such as "constructor" must find no record.
export const KIND_RECORDS: Readonly<Record<string, BlockKind | undefined>> = Object.freeze(
  Object.assign(Object.create(null) as Record<string, BlockKind>, Object.fromEntries(BLOCK_KINDS.map((k) => [k.kind, k]))),
);

// The record of a kind; undefined for any other.
export function kindRecord(kind: string): BlockKind | undefined {
  return KIND_RECORDS[kind];
}
