// What a form saves, for what the user enters, and the command the saved
// configuration compiles to: one table, so that a form and the mapping to
// engine parameters cannot drift apart.
import { afterEach, describe, expect, it, vi } from "vitest";
import { blockToCommand } from "../blockToCommand";
import { catalogEntry, defaultBlockConfig } from "../catalog";
import { compileFlow } from "../compiler";
import type { BlockConfig, FlowBlock } from "../types";
import { addColumn, updateColumn, type ExportColumn } from "./columns";
import { editField, saveForm, seedForm, withConfig, type FieldInput, type FormState } from "./form";
import { findField, formOf, kindsWithForms, valueFields } from "./forms";
import { colorToken, withColor, withTagAdded } from "./general";

afterEach(() => vi.restoreAllMocks());

// A step of the user's input: a field's key and what its control hands over,
// or one of the General tab's actions.
type Step = [key: string, input: FieldInput] | ["tag", string] | ["color", string | undefined];

interface Row {
  kind: string;
  // The configuration the block starts with (default: a new block's).
  from?: BlockConfig;
  input: Step[];
  saved: BlockConfig;
  // The command (or, for set-proxy, the run's proxy); null: none.
  compiled: unknown;
}

function apply(kind: string, state: FormState, [key, input]: Step): FormState {
  if (key === "tag") return withConfig(state, withTagAdded(state.config, input as string));
  if (key === "color") return withConfig(state, withColor(state.config, input === undefined ? undefined : colorToken(input as string)));
  const field = findField(kind, key);
  if (!field) throw new Error(`${kind} has no field ${key}`);
  return editField(state, field, input as FieldInput);
}

function newBlockConfig(kind: string): BlockConfig {
  return defaultBlockConfig(kind, catalogEntry(kind)?.type ?? "process");
}

// Three columns built the way the column list builds them.
function threeColumns(): ExportColumn[] {
  let list = addColumn(addColumn({ columns: [{ name: "Column 1", selector: "", attribute: "text" }], expanded: new Set() }));
  let columns = updateColumn(list.columns, 0, { name: "Title", selector: "h2" });
  columns = updateColumn(columns, 1, { name: "Link", selector: "a", attribute: "href" });
  columns = updateColumn(columns, 2, { name: "Price", selector: "return row.dataset.price", isJs: true });
  list = { ...list, columns };
  return [...list.columns];
}

const blue = "bg-[#4589ff]";
const orange = "bg-[#ff832b]";
const teal = "bg-[#08bdba]";
const yellow = "bg-[#f1c21b]";
const pink = "bg-[#ee5396]";
const purple = "bg-[#a56eff]";
const green = "bg-[#42be65]";
const grey = "bg-[#525252]";
const JS_DEFAULT = "// Your JavaScript code here\nconsole.log('Hello from injected script!');";

const rows: Row[] = [
  { kind: "navigate", input: [["url", "https://shop.test/"]], saved: { color: blue, url: "https://shop.test/" }, compiled: { command_name: "navigate", parameters: { url: "https://shop.test/" } } },
  {
    kind: "navigate",
    input: [["url", ""], ["urls", " https://a.test \r\n\nhttps://b.test"]],
    saved: { color: blue, url: "https://a.test", urls: ["https://a.test", "https://b.test"] },
    compiled: { command_name: "navigate", parameters: { urls: ["https://a.test", "https://b.test"], url: "https://a.test" } },
  },
  {
    kind: "navigate",
    from: { url: "https://kept.test", urls: ["https://old.test"] },
    input: [["urls", ""]],
    saved: { url: "https://kept.test" },
    compiled: { command_name: "navigate", parameters: { url: "https://kept.test" } },
  },
  {
    kind: "type-text",
    input: [["selector", "#q"], ["text", "shoes"], ["clearFirst", false]],
    saved: { color: orange, selector: "#q", text: "shoes", clearFirst: false },
    compiled: { command_name: "type_text", parameters: { selector: "#q", text: "shoes", clear_first: false } },
  },
  {
    kind: "type-text",
    input: [["texts", "red\nblue"]],
    saved: { color: orange, selector: "input[type='text']", text: "red", texts: ["red", "blue"], clearFirst: true },
    compiled: { command_name: "type_text", parameters: { texts: ["red", "blue"], selector: "input[type='text']", text: "red", clear_first: true } },
  },
  { kind: "click", input: [["selector", "#buy"], ["timeout", ""]], saved: { color: orange, selector: "#buy", timeout: undefined }, compiled: { command_name: "click", parameters: { selector: "#buy" } } },
  { kind: "click", input: [["timeout", "12.7"]], saved: { color: orange, selector: ".button", timeout: 12 }, compiled: { command_name: "click", parameters: { selector: ".button", timeout: 12 } } },
  {
    kind: "select-option",
    input: [["selector", "#country"], ["optionValue", "US"], ["optionText", "United States"]],
    saved: { color: orange, selector: "#country", optionValue: "US", optionText: "United States" },
    compiled: { command_name: "select_option", parameters: { selector: "#country", value: "US", text: "United States" } },
  },
  { kind: "scroll", input: [], saved: { color: orange }, compiled: { command_name: "scroll", parameters: { direction: "down", amount: 500 } } },
  {
    kind: "scroll",
    input: [["direction", "up"], ["amount", "250"], ["selector", "#list"]],
    saved: { color: orange, direction: "up", amount: 250, selector: "#list" },
    compiled: { command_name: "scroll", parameters: { direction: "up", amount: 250, selector: "#list" } },
  },
  {
    kind: "extract-text",
    input: [["selector", ".price"], ["multiple", true], ["attribute", "data-sku"]],
    saved: { color: teal, selector: ".price", multiple: true, attribute: "data-sku" },
    compiled: { command_name: "extract_text", parameters: { selector: ".price", multiple: true, attribute: "data-sku" } },
  },
  {
    kind: "extract-html",
    input: [["innerHtml", false], ["saveFolder", "/tmp/html"], ["filename", "page"], ["multiple", true], ["selector", "article"]],
    saved: { color: teal, selector: "article", multiple: true, innerHtml: false, saveFolder: "/tmp/html", filename: "page" },
    compiled: { command_name: "extract_html", parameters: { selector: "article", multiple: true, inner_html: false, save_location: "/tmp/html", filename: "page" } },
  },
  {
    kind: "extract-links",
    input: [["selector", ""], ["absoluteUrls", false]],
    saved: { color: teal, selector: "", absoluteUrls: false },
    compiled: { command_name: "extract_links", parameters: { selector: "a", absolute_urls: false } },
  },
  {
    kind: "wait-for-element",
    input: [["selector", "#done"], ["timeout", "5"], ["visible", false]],
    saved: { color: yellow, selector: "#done", timeout: 5, visible: false },
    compiled: { command_name: "wait_for_element", parameters: { selector: "#done", visible: false, timeout: 5 } },
  },
  {
    kind: "wait-for-text",
    input: [["text", "Welcome"], ["selector", "#main"], ["timeout", ""]],
    saved: { color: yellow, text: "Welcome", selector: "#main", timeout: undefined },
    compiled: { command_name: "wait_for_text", parameters: { text: "Welcome", selector: "#main" } },
  },
  { kind: "wait-for-page-load", input: [["timeout", "45"]], saved: { color: yellow, timeout: 45 }, compiled: { command_name: "wait_for_page_load", parameters: { timeout: 45 } } },
  { kind: "sleep", input: [["duration", "5"]], saved: { color: yellow, duration: 5 }, compiled: { command_name: "sleep", parameters: { duration: 5 } } },
  { kind: "element-exists", input: [["selector", ".error"]], saved: { color: pink, selector: ".error" }, compiled: { command_name: "element_exists", parameters: { selector: ".error" } } },
  { kind: "element-visible", input: [["selector", ".modal"]], saved: { color: pink, selector: ".modal" }, compiled: { command_name: "element_visible", parameters: { selector: ".modal" } } },
  {
    kind: "text-contains",
    input: [["text", "In stock"], ["selector", "#status"], ["caseSensitive", true]],
    saved: { color: pink, text: "In stock", selector: "#status", caseSensitive: true },
    compiled: { command_name: "text_contains", parameters: { text: "In stock", case_sensitive: true, selector: "#status" } },
  },
  {
    kind: "set-proxy",
    input: [["proxyType", "socks5"], ["proxyHost", "127.0.0.1"], ["proxyPort", "1080"]],
    saved: { color: blue, proxyType: "socks5", proxyHost: "127.0.0.1", proxyPort: 1080 },
    compiled: { proxy_type: "socks5", host: "127.0.0.1", port: 1080 },
  },
  { kind: "set-proxy", input: [], saved: { color: blue, proxyType: "none", proxyHost: "", proxyPort: 8080 }, compiled: null },
  {
    kind: "set-window-size",
    input: [["width", "1280"], ["height", "720"]],
    saved: { color: purple, width: 1280, height: 720 },
    compiled: { command_name: "set_window_size", parameters: { width: 1280, height: 720 } },
  },
  {
    kind: "take-screenshot",
    input: [["filename", "shot.png"], ["saveFolder", "/tmp/shots"], ["fullPage", true]],
    saved: { color: green, filename: "shot.png", fullPage: true, saveFolder: "/tmp/shots" },
    compiled: { command_name: "take_screenshot", parameters: { full_page: true, filename: "shot.png", save_folder: "/tmp/shots" } },
  },
  {
    kind: "inject-javascript",
    input: [["jsCode", "return document.title;"], ["waitForCompletion", false], ["timeout", "0"]],
    saved: { color: grey, jsCode: "return document.title;", waitForCompletion: false, timeout: 10 },
    compiled: { command_name: "inject_javascript", parameters: { js_code: "return document.title;", wait_for_completion: false, timeout: 10 } },
  },
  {
    kind: "inject-javascript",
    input: [["timeout", "500"]],
    saved: { color: grey, jsCode: JS_DEFAULT, waitForCompletion: true, timeout: 500 },
    compiled: { command_name: "inject_javascript", parameters: { js_code: JS_DEFAULT, wait_for_completion: true, timeout: 500 } },
  },
  {
    kind: "structured-export",
    input: [
      ["fileName", "items.csv"],
      ["fileMode", "append"],
      ["saveLocation", "/tmp/out"],
      ["rowSelector", ".item"],
      ["includeHeaders", false],
      ["columns", threeColumns()],
    ],
    saved: {
      color: grey,
      fileName: "items.csv",
      columns: [
        { name: "Title", selector: "h2", attribute: "text" },
        { name: "Link", selector: "a", attribute: "href" },
        { name: "Price", selector: "return row.dataset.price", attribute: "text", isJs: true },
      ],
      rowSelector: ".item",
      saveLocation: "/tmp/out",
      includeHeaders: false,
      fileMode: "append",
    },
    compiled: {
      command_name: "structured_extract",
      parameters: {
        row_selector: ".item",
        columns:
          '[{"name":"Title","selector":"h2","attribute":"text"},{"name":"Link","selector":"a","attribute":"href"},' +
          '{"name":"Price","selector":"return row.dataset.price","attribute":"text","isJs":true}]',
        output_file: "items.csv",
        save_location: "/tmp/out",
        include_headers: false,
        file_mode: "append",
      },
    },
  },
  // The General tab's keys are saved with the block and never sent.
  {
    kind: "loop-continue",
    input: [["tag", "  news "], ["color", "#08bdba"]],
    saved: { color: teal, tags: ["news"] },
    compiled: { command_name: "loop_continue", parameters: {} },
  },
  { kind: "end", input: [["color", undefined]], saved: { color: undefined }, compiled: { command_name: "end_execution", parameters: {} } },
  // Kinds that arrive only with stored or imported projects.
  {
    kind: "url-input",
    input: [["url", "https://u.test"], ["method", "POST"], ["headers", '{"Accept": "text/html"}']],
    saved: { color: blue, url: "https://u.test", method: "POST", headers: { Accept: "text/html" } },
    compiled: { command_name: "navigate", parameters: { url: "https://u.test" } },
  },
  { kind: "file-input", input: [["filePath", "/tmp/a.html"], ["encoding", "latin1"]], saved: { color: blue, filePath: "/tmp/a.html", encoding: "latin1" }, compiled: null },
  { kind: "css-selector", input: [["selector", ".x"], ["multiple", true]], saved: { color: grey, selector: ".x", multiple: true }, compiled: null },
  { kind: "xpath-selector", input: [["selector", "//a"], ["multiple", true]], saved: { color: grey, selector: "//a", multiple: true }, compiled: null },
  {
    kind: "data-extractor",
    input: [["selector", "p"], ["extractType", "attribute"], ["attributeName", "id"], ["multiple", true], ["cleanText", true]],
    saved: { color: grey, selector: "p", extractType: "attribute", attributeName: "id", multiple: true, cleanText: true },
    compiled: { command_name: "extract_text", parameters: { selector: "p", attribute: "id", multiple: true } },
  },
  {
    kind: "data-extractor",
    input: [["extractType", "html"], ["saveFolder", "/tmp/h"], ["filename", "x"]],
    saved: { color: grey, extractType: "html", saveFolder: "/tmp/h", filename: "x" },
    compiled: { command_name: "extract_html", parameters: { selector: "body", multiple: false, inner_html: true, save_location: "/tmp/h", filename: "x" } },
  },
  {
    kind: "attribute-extractor",
    input: [["selector", "img"], ["attributeName", "src"], ["multiple", true]],
    saved: { color: grey, selector: "img", attributeName: "src", multiple: true },
    compiled: { command_name: "extract_text", parameters: { selector: "img", attribute: "src", multiple: true } },
  },
  { kind: "json-output", input: [["fileName", "o.json"], ["format", "jsonl"]], saved: { color: green, fileName: "o.json", format: "jsonl" }, compiled: null },
  {
    kind: "csv-output",
    input: [["fileName", "o.csv"], ["delimiter", "\\t"], ["includeHeaders", false]],
    saved: { color: green, fileName: "o.csv", delimiter: "\\t", includeHeaders: false },
    compiled: null,
  },
];

function block(kind: string, config: BlockConfig): FlowBlock {
  return { id: `${kind}-1718000000000`, type: catalogEntry(kind)?.type ?? "process", title: kind, description: "", position: { x: 0, y: 0 }, config };
}

describe("form input → saved configuration → compiled command", () => {
  it.each(rows.map((r) => [r.kind, r.input.map(([k]) => k).join(", ") || "(nothing)", r] as const))("%s: %s", (kind, _, row) => {
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const stored = row.from ?? newBlockConfig(kind);
    const before = JSON.stringify(stored);
    const state = row.input.reduce((s, step) => apply(kind, s, step), seedForm(kind, stored));
    const result = saveForm(kind, state);
    if (!result.ok) throw new Error(`Save refused: ${result.message}`);
    expect(result.config).toEqual(row.saved);
    // What reaches the store: a key left without a value is dropped.
    expect(JSON.parse(JSON.stringify(result.config))).toEqual(JSON.parse(JSON.stringify(row.saved)));
    expect(JSON.stringify(stored)).toBe(before);

    const b = block(kind, result.config);
    const compiled = kind === "set-proxy" ? compileFlow([b], []).proxyConfig : blockToCommand(b);
    expect(compiled).toEqual(row.compiled);
    expect(warn).toHaveBeenCalledTimes(kind === "file-input" ? 1 : 0);
  });

  it("covers every field of every form", () => {
    const missing: string[] = [];
    for (const kind of kindsWithForms) {
      const keys = new Set(rows.filter((r) => r.kind === kind).flatMap((r) => r.input.map(([k]) => k)));
      for (const key of fieldKeys(kind)) if (!keys.has(key)) missing.push(`${kind}.${key}`);
    }
    expect(missing).toEqual([]);
  });
});

function fieldKeys(kind: string): string[] {
  return valueFields(formOf(kind)).map((f) => f.key);
}

