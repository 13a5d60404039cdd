// Whether a block's required settings are present (the canvas marks blocks
// that still need configuring).

import type { BlockConfig } from "../types";

// Present: a non-empty text (spaces count), a number other than 0, true, or
// any list or object.
export function isPresent(value: unknown): boolean {
  if (typeof value === "string") return value.length > 0;
  if (typeof value === "number") return value !== 0;
  if (typeof value === "boolean") return value;
  return typeof value === "object" && value !== null;
}

const SELECTOR_KINDS: ReadonlySet<string> = new Set([
  "click",
  "select-option",
  "extract-text",
  "extract-html",
  "extract-links",
  "wait-for-element",
  "element-exists",
  "element-visible",
  "css-selector",
  "xpath-selector",
]);

export function isBlockConfigured(kind: string, config: BlockConfig | null | undefined): boolean {
  const c = config ?? {};
  if (SELECTOR_KINDS.has(kind)) return isPresent(c.selector);
  switch (kind) {
    case "navigate":
    case "url-input":
      return isPresent(c.url);
    case "type-text":
      return isPresent(c.selector) && (isPresent(c.text) || (Array.isArray(c.texts) && c.texts.length > 0));
    case "wait-for-text":
    case "text-contains":
      return isPresent(c.text);
    case "sleep":
      return isPresent(c.duration);
    case "set-proxy":
      return c.proxyType === "none" || (isPresent(c.proxyHost) && isPresent(c.proxyPort));
    case "set-window-size":
      return isPresent(c.width) && isPresent(c.height);
    case "file-input":
      return isPresent(c.filePath);
    case "data-extractor":
      return isPresent(c.extractType);
    case "attribute-extractor":
      return isPresent(c.attributeName);
    default:
      return true;
  }
}
