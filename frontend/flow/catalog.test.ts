import { describe, expect, it } from "vitest";
import { BLOCK_KINDS } from "./kinds";
import {
  EXAMPLE_URL,
  blockCatalog,
  blockConnectors,
  blockIconPath,
  blockKind,
  catalogEntry,
  createBlockRefRegistry,
  defaultBlockConfig,
  newBlock,
  paletteGroups,
  paletteKinds,
} from "./catalog";

// kind, group, category, icon file, initial colour (the palette table).
const palette: [string, string, string, string, string][] = [
  ["navigate", "Navigation", "process", "navigate.svg", "#4589ff"],
  ["go-back", "Navigation", "process", "go-back.svg", "#4589ff"],
  ["go-forward", "Navigation", "process", "go-forward.svg", "#4589ff"],
  ["refresh", "Navigation", "process", "refresh.svg", "#4589ff"],
  ["click", "Interaction", "process", "click.svg", "#ff832b"],
  ["type-text", "Interaction", "process", "type-text.svg", "#ff832b"],
  ["select-option", "Interaction", "process", "select-option.svg", "#ff832b"],
  ["scroll", "Interaction", "process", "scroll.svg", "#ff832b"],
  ["extract-text", "Extraction", "process", "extract-text.svg", "#08bdba"],
  ["extract-html", "Extraction", "process", "extract-html.svg", "#08bdba"],
  ["extract-links", "Extraction", "process", "extract-links.svg", "#08bdba"],
  ["wait-for-element", "Wait & Timing", "process", "wait-element.svg", "#f1c21b"],
  ["wait-for-text", "Wait & Timing", "process", "wait-text.svg", "#f1c21b"],
  ["wait-for-page-load", "Wait & Timing", "process", "wait-page-load.svg", "#f1c21b"],
  ["sleep", "Wait & Timing", "process", "sleep.svg", "#f1c21b"],
  ["element-exists", "Conditions", "process", "element-exists.svg", "#ee5396"],
  ["element-visible", "Conditions", "process", "element-visible.svg", "#ee5396"],
  ["text-contains", "Conditions", "process", "text-contains.svg", "#ee5396"],
  ["set-proxy", "Setup & Actions", "input", "set-proxy.svg", "#4589ff"],
  ["set-window-size", "Setup & Actions", "process", "set-window-size.svg", "#a56eff"],
  ["take-screenshot", "Setup & Actions", "output", "screenshot.svg", "#42be65"],
  ["inject-javascript", "Setup & Actions", "process", "inject-js.svg", "#525252"],
  ["loop-continue", "Setup & Actions", "process", "loop-continue.svg", "#525252"],
  ["end", "Setup & Actions", "output", "end.svg", "#42be65"],
  ["structured-export", "Export", "process", "structured-export.svg", "#525252"],
];

const hidden: [string, string, string][] = [
  ["url-input", "input", "globe"],
  ["file-input", "input", "file-text"],
  ["css-selector", "process", "list-filter"],
  ["xpath-selector", "process", "file-code"],
  ["data-extractor", "process", "pickaxe"],
  ["attribute-extractor", "process", "workflow"],
  ["json-output", "output", "download"],
  ["csv-output", "output", "download"],
];

describe("block catalogue", () => {
  it("offers the 25 palette kinds in order and recognises 33 in all", () => {
    expect(paletteKinds).toEqual(palette.map((p) => p[0]));
    expect(Object.keys(blockCatalog)).toHaveLength(33);
    expect(paletteGroups.map((g) => [g.group, g.kinds.length])).toEqual([
      ["Navigation", 4],
      ["Interaction", 4],
      ["Extraction", 3],
      ["Wait & Timing", 4],
      ["Conditions", 3],
      ["Setup & Actions", 6],
      ["Export", 1],
    ]);
  });

  it.each(palette)("%s: group %s, category %s, icon %s, colour %s", (kind, group, type, icon, colour) => {
    expect(catalogEntry(kind)).toMatchObject({ group, type });
    expect(blockIconPath(kind)).toBe(`/blocks/${icon}`);
    expect(defaultBlockConfig(kind, type).color).toBe(`bg-[${colour}]`);
  });

  it.each(hidden)("%s is recognised with category %s and fallback icon %s, but has no icon file", (kind, type, icon) => {
    expect(catalogEntry(kind)).toMatchObject({ type, fallbackIcon: icon });
    expect(catalogEntry(kind)!.group).toBeUndefined();
    expect(blockIconPath(kind)).toBeUndefined();
  });

  it("has no entry for other kinds, inherited object keys included", () => {
    for (const kind of ["mystery", "constructor", "toString", "__proto__", "hasOwnProperty"]) {
      expect(catalogEntry(kind)).toBeUndefined();
      expect(blockIconPath(kind)).toBeUndefined();
    }
  });

  it("copies titles and descriptions as the table gives them", () => {
    expect(catalogEntry("wait-for-page-load")).toMatchObject({ title: "Wait for Page Load", description: "Wait for page to finish loading" });
    expect(catalogEntry("data-extractor")).toMatchObject({ title: "Extract Text", description: "Extract text content" });
  });
});

describe("blockKind and blockConnectors", () => {
  it.each([
    ["extract-html-1718000000000", "extract-html"],
    ["end", "end"],
    ["set-proxy-12", "set-proxy"],
    ["navigate-12-34", "navigate-12"],
    ["navigate-abc", "navigate-abc"],
  ])("%s → %s", (id, kind) => expect(blockKind(id)).toBe(kind));

  it.each([
    ["element-exists-1", "process", ["left", "true", "false"]],
    ["text-contains-1", "input", ["left", "true", "false"]],
    ["end-1", "process", ["left"]],
    ["set-proxy-1", "input", ["right"]],
    ["take-screenshot-1", "output", ["left"]],
    ["url-input-1", "input", ["right"]],
    ["mystery-1", "process", ["left", "right"]],
    ["navigate-1", "weird", ["left", "right"]],
  ])("%s (%s) → %j", (id, type, connectors) => expect(blockConnectors({ id, type })).toEqual(connectors));
});

describe("initial configuration and new blocks", () => {
  it.each([
    ["navigate", { url: EXAMPLE_URL }],
    ["click", { selector: ".button", timeout: 30 }],
    ["type-text", { selector: "input[type='text']", text: "", texts: [], clearFirst: true }],
    ["set-proxy", { proxyType: "none", proxyHost: "", proxyPort: 8080 }],
    ["take-screenshot", { filename: "screenshot.png", fullPage: false, saveFolder: "" }],
    ["structured-export", { fileName: "exported-data.csv", columns: [{ name: "Column 1", selector: "", attribute: "text" }], rowSelector: "", saveLocation: "", includeHeaders: true }],
    ["inject-javascript", { jsCode: "// Your JavaScript code here\nconsole.log('Hello from injected script!');", waitForCompletion: true, timeout: 10 }],
    ["end", {}],
    ["scroll", {}],
  ])("%s starts with %j besides its colour", (kind, keys) => {
    const config = defaultBlockConfig(kind, catalogEntry(kind)!.type);
    const { color, ...rest } = config;
    expect(Object.keys(config)[0]).toBe("color");
    expect(color).toMatch(/^bg-\[#[0-9a-f]{6}\]$/);
    expect(rest).toStrictEqual(keys);
  });

  it("colours by category before kind family, grey for the rest", () => {
    expect(defaultBlockConfig("navigate", "input").color).toBe("bg-[#4589ff]");
    expect(defaultBlockConfig("click", "output").color).toBe("bg-[#42be65]");
    expect(defaultBlockConfig("css-selector", "process").color).toBe("bg-[#525252]");
  });

  it("gives every new block its own lists", () => {
    const a = defaultBlockConfig("type-text", "process");
    const b = defaultBlockConfig("type-text", "process");
    (a.texts as string[]).push("x");
    expect(b.texts).toEqual([]);
  });

  it("makes a new block from the catalogue, and nothing for an unknown kind", () => {
    const refs = createBlockRefRegistry();
    const block = newBlock("wait-for-text", { x: 456.25, y: 250.5 }, { now: 1718000000000, refFor: refs.refFor })!;
    expect(block).toMatchObject({
      id: "wait-for-text-1718000000000",
      type: "process",
      title: "Wait for Text",
      description: "Wait for specific text",
      position: { x: 456.25, y: 250.5 },
      config: { color: "bg-[#f1c21b]", text: "Loading complete", timeout: 30 },
    });
    expect(block.ref).toBe(refs.refFor("wait-for-text-1718000000000"));
    expect(newBlock("mystery", { x: 0, y: 0 })).toBeNull();
    expect(newBlock("url-input", { x: 0, y: 0 }, { now: 5 })!.id).toBe("url-input-5");
  });
});

describe("the facts the compiler and the canvas read off the records", () => {
  it.each([
    ["loopsOver", [["navigate", "urls"], ["type-text", "texts"]]],
    ["setsProxy", [["set-proxy", true]]],
    ["endsFlow", [["end", true]]],
    ["condition", [["element-exists", true], ["element-visible", true], ["text-contains", true]]],
  ] as const)("%s is on exactly these kinds", (fact, kinds) => {
    expect(BLOCK_KINDS.filter((k) => k[fact] !== undefined).map((k) => [k.kind, k[fact]])).toEqual(kinds);
  });
});
