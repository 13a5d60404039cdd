// The block kinds: catalogue, palette groups, connectors, icons, initial
// configurations and the making of a new block.

import { BLOCK_KINDS, KIND_RECORDS, kindRecord, type BlockKind, type PaletteGroup } from "./kinds";
import type { BlockCategory, BlockConfig, BlockRef, ConnectorId, FlowBlock, Position } from "./types";

export { EXAMPLE_URL, type PaletteGroup } from "./kinds";

// What the catalogue tells of a kind: the naming part of its record.
export type BlockCatalogEntry = Pick<
  BlockKind,
  "kind" | "type" | "title" | "description" | "group" | "icon" | "fallbackIcon"
>;

// The palette's kinds, in palette order.
const PALETTE = BLOCK_KINDS.filter((k): k is BlockKind & { group: PaletteGroup; icon: string } => k.group !== undefined);

// The lucide icon of a kind that is in no catalogue entry.
export const UNKNOWN_KIND_ICON = "settings";

// kind → entry, for every recognised kind; undefined for any other. The
// records themselves, read through the catalogue's part of them.
export const blockCatalog: Readonly<Record<string, BlockCatalogEntry | undefined>> = KIND_RECORDS;

export function catalogEntry(kind: string): BlockCatalogEntry | undefined {
  return kindRecord(kind);
}

// The palette's kinds, in palette order.
export const paletteKinds: readonly string[] = Object.freeze(PALETTE.map((e) => e.kind));

export const paletteGroups: ReadonlyArray<{ group: PaletteGroup; kinds: readonly string[] }> = Object.freeze(
  PALETTE.reduce<{ group: PaletteGroup; kinds: string[] }[]>((groups, e) => {
    const last = groups[groups.length - 1];
    if (last && last.group === e.group) last.kinds.push(e.kind);
    else groups.push({ group: e.group, kinds: [e.kind] });
    return groups;
  }, []),
);

export const categoryColors: Readonly<Record<BlockCategory, string>> = Object.freeze({
  input: "#4589ff",
  process: "#a56eff",
  output: "#42be65",
});

// A block id less its trailing "-<digits>": "navigate-1718000000000" → "navigate".
// (The pattern -\d+$ spelled out: the compiler calls this for every block and
// connection, and a regular expression is several times slower.)
export function blockKind(blockId: string): string {
  const dash = blockId.lastIndexOf("-");
  if (dash < 0 || dash === blockId.length - 1) return blockId;
  for (let i = dash + 1; i < blockId.length; i++) {
    const ch = blockId.charCodeAt(i);
    if (ch < 48 || ch > 57) return blockId;
  }
  return blockId.slice(0, dash);
}

export function isConditionKind(kind: string): boolean {
  return kindRecord(kind)?.condition === true;
}

// Connectors of a block in drawing order, from its kind and stored category.
export function blockConnectors(block: { id: string; type: string }): ConnectorId[] {
  const kind = blockKind(block.id);
  if (isConditionKind(kind)) return ["left", "true", "false"];
  if (kindRecord(kind)?.endsFlow) return ["left"];
  if (block.type === "input") return ["right"];
  if (block.type === "output") return ["left"];
  return ["left", "right"];
}

// "/blocks/<file>" for the palette kinds; undefined for any other kind.
export function blockIconPath(kind: string): string | undefined {
  const icon = blockCatalog[kind]?.icon;
  return icon ? `/blocks/${icon}` : undefined;
}

function initialColor(kind: string, category: string): string {
  if (category === "input") return "bg-[#4589ff]";
  if (category === "output") return "bg-[#42be65]";
  // A process block's initial colour is its family's.
  return `bg-[${kindRecord(kind)?.color ?? "#525252"}]`;
}

// The kind's own initial keys (fresh objects and lists on every call).
function kindDefaults(kind: string): BlockConfig {
  return kindRecord(kind)?.defaults?.() ?? {};
}

// The initial configuration of a new block: `color` first, then the kind's keys.
export function defaultBlockConfig(kind: string, category: string): BlockConfig {
  return { color: initialColor(kind, category), ...kindDefaults(kind) };
}

export interface NewBlockOptions {
  // Creation time in milliseconds since the epoch (defaults to now).
  now?: number;
  // The editor's element handle for a block id.
  refFor?: (blockId: string) => BlockRef;
}

// A new block of a catalogued kind at the given canvas point; null for a kind
// without a catalogue entry. The caller appends it to the end of its list.
export function newBlock(kind: string, position: Position, options: NewBlockOptions = {}): FlowBlock | null {
  const entry = blockCatalog[kind];
  if (!entry) return null;
  const id = `${kind}-${Math.trunc(options.now ?? Date.now())}`;
  return {
    id,
    type: entry.type,
    title: entry.title,
    description: entry.description,
    position: { x: position.x, y: position.y },
    config: defaultBlockConfig(kind, entry.type),
    ref: options.refFor ? options.refFor(id) : { current: null },
  };
}

// One element handle per block id, kept while the block exists.
export interface BlockRefRegistry {
  refFor(blockId: string): BlockRef;
  forget(blockId: string): void;
  clear(): void;
}

export function createBlockRefRegistry(): BlockRefRegistry {
  const refs = new Map<string, BlockRef>();
  return {
    refFor(blockId) {
      let ref = refs.get(blockId);
      if (!ref) {
        ref = { current: null };
        refs.set(blockId, ref);
      }
      return ref;
    },
    forget(blockId) {
      refs.delete(blockId);
    },
    clear() {
      refs.clear();
    },
  };
}
