// The block kinds: catalogue, palette groups, connectors, icons, initial
// configurations and the making of a new block.

import type { BlockCategory, BlockConfig, BlockRef, ConnectorId, FlowBlock, Position } from "./types";

// The address a new navigate block starts with, and the navigate command's
// fallback when a block names none.
export const EXAMPLE_URL = "https://example.com";

export type PaletteGroup =
  | "Navigation"
  | "Interaction"
  | "Extraction"
  | "Wait & Timing"
  | "Conditions"
  | "Setup & Actions"
  | "Export";

export interface BlockCatalogEntry {
  kind: string;
  type: BlockCategory;
  title: string;
  description: string;
  // Palette kinds only: the palette heading and the file under "/blocks/".
  group?: PaletteGroup;
  icon?: string;
  // Kinds the palette does not offer: the lucide icon they are drawn with.
  fallbackIcon?: string;
}

const PALETTE: ReadonlyArray<Required<Omit<BlockCatalogEntry, "fallbackIcon">>> = [
  { group: "Navigation", kind: "navigate", type: "process", title: "Navigate", description: "Go to a URL", icon: "navigate.svg" },
  { group: "Navigation", kind: "go-back", type: "process", title: "Go Back", description: "Browser back button", icon: "go-back.svg" },
  { group: "Navigation", kind: "go-forward", type: "process", title: "Go Forward", description: "Browser forward button", icon: "go-forward.svg" },
  { group: "Navigation", kind: "refresh", type: "process", title: "Refresh", description: "Reload current page", icon: "refresh.svg" },
  { group: "Interaction", kind: "click", type: "process", title: "Click", description: "Click on element", icon: "click.svg" },
  { group: "Interaction", kind: "type-text", type: "process", title: "Type Text", description: "Enter text in input", icon: "type-text.svg" },
  { group: "Interaction", kind: "select-option", type: "process", title: "Select Option", description: "Choose from dropdown", icon: "select-option.svg" },
  { group: "Interaction", kind: "scroll", type: "process", title: "Scroll", description: "Scroll page or element", icon: "scroll.svg" },
  { group: "Extraction", kind: "extract-text", type: "process", title: "Extract Text", description: "Get element text content", icon: "extract-text.svg" },
  { group: "Extraction", kind: "extract-html", type: "process", title: "Extract HTML", description: "Get element HTML", icon: "extract-html.svg" },
  { group: "Extraction", kind: "extract-links", type: "process", title: "Extract Links", description: "Get all links from page", icon: "extract-links.svg" },
  { group: "Wait & Timing", kind: "wait-for-element", type: "process", title: "Wait for Element", description: "Wait until element appears", icon: "wait-element.svg" },
  { group: "Wait & Timing", kind: "wait-for-text", type: "process", title: "Wait for Text", description: "Wait for specific text", icon: "wait-text.svg" },
  { group: "Wait & Timing", kind: "wait-for-page-load", type: "process", title: "Wait for Page Load", description: "Wait for page to finish loading", icon: "wait-page-load.svg" },
  { group: "Wait & Timing", kind: "sleep", type: "process", title: "Sleep", description: "Wait for specified time", icon: "sleep.svg" },
  { group: "Conditions", kind: "element-exists", type: "process", title: "Element Exists", description: "Check if element exists", icon: "element-exists.svg" },
  { group: "Conditions", kind: "element-visible", type: "process", title: "Element Visible", description: "Check if element is visible", icon: "element-visible.svg" },
  { group: "Conditions", kind: "text-contains", type: "process", title: "Text Contains", description: "Check if text exists", icon: "text-contains.svg" },
  { group: "Setup & Actions", kind: "set-proxy", type: "input", title: "Set Proxy", description: "Configure proxy settings", icon: "set-proxy.svg" },
  { group: "Setup & Actions", kind: "set-window-size", type: "process", title: "Set Window Size", description: "Resize browser window", icon: "set-window-size.svg" },
  { group: "Setup & Actions", kind: "take-screenshot", type: "output", title: "Take Screenshot", description: "Capture page screenshot", icon: "screenshot.svg" },
  { group: "Setup & Actions", kind: "inject-javascript", type: "process", title: "Inject JavaScript", description: "Execute custom JavaScript code", icon: "inject-js.svg" },
  { group: "Setup & Actions", kind: "loop-continue", type: "process", title: "Loop Continue", description: "Continue multi-input loop", icon: "loop-continue.svg" },
  { group: "Setup & Actions", kind: "end", type: "output", title: "End", description: "Terminate execution flow", icon: "end.svg" },
  { group: "Export", kind: "structured-export", type: "process", title: "Structured Export", description: "Export data with custom columns", icon: "structured-export.svg" },
];

// Recognised kinds that arrive only with a stored or imported project.
const HIDDEN: ReadonlyArray<Required<Pick<BlockCatalogEntry, "kind" | "type" | "title" | "description" | "fallbackIcon">>> = [
  { kind: "url-input", type: "input", title: "URL Input", description: "Enter target URL", fallbackIcon: "globe" },
  { kind: "file-input", type: "input", title: "File Input", description: "Upload HTML file", fallbackIcon: "file-text" },
  { kind: "css-selector", type: "process", title: "CSS Selector", description: "Select elements by CSS", fallbackIcon: "list-filter" },
  { kind: "xpath-selector", type: "process", title: "XPath Selector", description: "Select elements by XPath", fallbackIcon: "file-code" },
  { kind: "data-extractor", type: "process", title: "Extract Text", description: "Extract text content", fallbackIcon: "pickaxe" },
  { kind: "attribute-extractor", type: "process", title: "Extract Attribute", description: "Extract element attributes", fallbackIcon: "workflow" },
  { kind: "json-output", type: "output", title: "JSON Output", description: "Export as JSON", fallbackIcon: "download" },
  { kind: "csv-output", type: "output", title: "CSV Output", description: "Export as CSV", fallbackIcon: "download" },
];

// The lucide icon of a kind that is in no catalogue entry.
export const UNKNOWN_KIND_ICON = "settings";

function buildCatalog(): Readonly<Record<string, BlockCatalogEntry | undefined>> {
  // No prototype: a kind such as "constructor" must find no entry.
  const table = Object.create(null) as Record<string, BlockCatalogEntry>;
  for (const e of PALETTE) table[e.kind] = Object.freeze({ ...e });
  for (const e of HIDDEN) table[e.kind] = Object.freeze({ ...e });
  return Object.freeze(table);
}

// kind → entry, for the 33 recognised kinds; undefined for any other.
export const blockCatalog = buildCatalog();

export function catalogEntry(kind: string): BlockCatalogEntry | undefined {
  return blockCatalog[kind];
}

// The 25 kinds the palette offers, in palette order.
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

export const CONDITION_KINDS: ReadonlySet<string> = new Set(["element-exists", "element-visible", "text-contains"]);

export function isConditionKind(kind: string): boolean {
  return CONDITION_KINDS.has(kind);
}

// Connectors of a block in drawing order, from its kind and stored category.
export function blockConnectors(block: { id: string; type: string }): ConnectorId[] {
  const kind = blockKind(block.id);
  if (isConditionKind(kind)) return ["left", "true", "false"];
  if (kind === "end") return ["left"];
  if (block.type === "input") return ["right"];
  if (block.type === "output") return ["left"];
  return ["left", "right"];
}

// "/blocks/<file>" for the palette kinds; undefined for any other kind.
export function blockIconPath(kind: string): string | undefined {
  const icon = blockCatalog[kind]?.icon;
  return icon ? `/blocks/${icon}` : undefined;
}

const FAMILY_COLORS: Readonly<Record<string, string>> = Object.freeze(
  Object.assign(Object.create(null) as Record<string, string>, {
    navigate: "#4589ff",
    "go-back": "#4589ff",
    "go-forward": "#4589ff",
    refresh: "#4589ff",
    click: "#ff832b",
    "type-text": "#ff832b",
    "select-option": "#ff832b",
    scroll: "#ff832b",
    "extract-text": "#08bdba",
    "extract-html": "#08bdba",
    "extract-links": "#08bdba",
    "wait-for-element": "#f1c21b",
    "wait-for-text": "#f1c21b",
    "wait-for-page-load": "#f1c21b",
    sleep: "#f1c21b",
    "element-exists": "#ee5396",
    "element-visible": "#ee5396",
    "text-contains": "#ee5396",
    "set-window-size": "#a56eff",
  }),
);

function initialColor(kind: string, category: string): string {
  if (category === "input") return "bg-[#4589ff]";
  if (category === "output") return "bg-[#42be65]";
  return `bg-[${FAMILY_COLORS[kind] ?? "#525252"}]`;
}

// The kind's own initial keys (fresh objects and lists on every call).
function kindDefaults(kind: string): BlockConfig {
  switch (kind) {
    case "navigate":
      return { url: EXAMPLE_URL };
    case "click":
      return { selector: ".button", timeout: 30 };
    case "type-text":
      return { selector: "input[type='text']", text: "", texts: [], clearFirst: true };
    case "extract-text":
      return { selector: "h1, .title", multiple: false };
    case "extract-html":
      return { selector: ".content", multiple: false, innerHtml: true };
    case "extract-links":
      return { selector: "a", absoluteUrls: true };
    case "wait-for-element":
      return { selector: ".loading", timeout: 30, visible: true };
    case "wait-for-text":
      return { text: "Loading complete", timeout: 30 };
    case "sleep":
      return { duration: 2 };
    case "set-proxy":
      return { proxyType: "none", proxyHost: "", proxyPort: 8080 };
    case "set-window-size":
      return { width: 1920, height: 1080 };
    case "take-screenshot":
      return { filename: "screenshot.png", fullPage: false, saveFolder: "" };
    case "structured-export":
      return {
        fileName: "exported-data.csv",
        columns: [{ name: "Column 1", selector: "", attribute: "text" }],
        rowSelector: "",
        saveLocation: "",
        includeHeaders: true,
      };
    case "inject-javascript":
      return {
        jsCode: "// Your JavaScript code here\nconsole.log('Hello from injected script!');",
        waitForCompletion: true,
        timeout: 10,
      };
    default:
      return {};
  }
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
