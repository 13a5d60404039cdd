// The General tab, the same for every kind: the block colour and its tags.
// Nothing outside the configuration dialog reads either key.

import type { BlockConfig } from "../types";

// The colour choices, in display order.
export const BLOCK_COLORS: readonly string[] = Object.freeze([
  "#fa4d56",
  "#ff832b",
  "#f1c21b",
  "#42be65",
  "#08bdba",
  "#33b1ff",
  "#4589ff",
  "#0043ce",
  "#a56eff",
  "#8a3ffc",
  "#ee5396",
  "#d02670",
  "#525252",
  "#6f6f6f",
  "#a8a8a8",
]);

// The stored form of a colour: the background class "bg-[#rrggbb]".
export function colorToken(hex: string): string {
  return `bg-[${hex}]`;
}

// `undefined` leaves the key without a value (the block's default look).
export function withColor(config: BlockConfig, token: string | undefined): BlockConfig {
  return { ...config, color: token };
}

export function tagsOf(config: BlockConfig): readonly string[] {
  return Array.isArray(config.tags) ? (config.tags as string[]) : [];
}

// The tag that the typed text would add, or null when it adds nothing
// (blank, or already among the tags).
export function tagToAdd(config: BlockConfig, typed: string): string | null {
  const tag = typed.trim();
  if (tag === "" || tagsOf(config).includes(tag)) return null;
  return tag;
}

export function withTagAdded(config: BlockConfig, typed: string): BlockConfig {
  const tag = tagToAdd(config, typed);
  return tag === null ? config : { ...config, tags: [...tagsOf(config), tag] };
}

export function withTagRemoved(config: BlockConfig, tag: string): BlockConfig {
  return { ...config, tags: tagsOf(config).filter((t) => t !== tag) };
}

// Stored tags as the tab can show them: distinct, trimmed, non-empty texts.
export function readTags(value: unknown): string[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const tags: string[] = [];
  for (const v of value) {
    const tag = typeof v === "string" ? v.trim() : "";
    if (tag !== "" && !tags.includes(tag)) tags.push(tag);
  }
  return tags;
}
