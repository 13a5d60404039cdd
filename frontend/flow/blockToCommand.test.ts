import { afterEach, describe, expect, it, vi } from "vitest";
import { blockToCommand } from "./blockToCommand";
import { EXAMPLE_URL } from "./catalog";
import { loadCanvas } from "./canvasRows";
import { SCRIPT_COLUMN_HINT } from "./config";
import type { FlowBlock } from "./types";

function block(kind: string, config: Record<string, unknown> = {}): FlowBlock {
  return { id: `${kind}-1718000000000`, type: "process", title: kind, description: "", position: { x: 0, y: 0 }, config };
}

afterEach(() => vi.restoreAllMocks());

// [kind, config, command name, exact parameters (key order included)]
const cases: [string, Record<string, unknown>, string, Record<string, unknown>][] = [
  ["navigate", {}, "navigate", { url: EXAMPLE_URL }],
  ["navigate", { url: "https://a.test", color: "bg-[#4589ff]", tags: ["x"] }, "navigate", { url: "https://a.test" }],
  ["navigate", { url: "U3", urls: ["U1", "U2"] }, "navigate", { urls: ["U1", "U2"], url: "U1" }],
  ["navigate", { url: "U3", urls: [] }, "navigate", { url: "U3" }],
  ["go-back", {}, "go_back", {}],
  ["go-forward", {}, "go_forward", {}],
  ["refresh", {}, "refresh", {}],
  ["click", {}, "click", { selector: "body" }],
  ["click", { selector: "#b", timeout: 5 }, "click", { selector: "#b", timeout: 5 }],
  ["type-text", {}, "type_text", { selector: "input", text: "", clear_first: true }],
  ["type-text", { selector: "#q", text: "t", texts: [], clearFirst: false }, "type_text", { selector: "#q", text: "t", clear_first: false }],
  ["type-text", { text: "t", texts: ["a", "b"] }, "type_text", { texts: ["a", "b"], selector: "input", text: "a", clear_first: true }],
  ["select-option", { optionValue: "US", optionText: "United States" }, "select_option", { selector: "select", value: "US", text: "United States" }],
  ["select-option", { selector: "#c", optionValue: "", optionText: "" }, "select_option", { selector: "#c" }],
  ["scroll", { amount: 0 }, "scroll", { direction: "down", amount: 500 }],
  ["scroll", { direction: "up", amount: 120, selector: "#s" }, "scroll", { direction: "up", amount: 120, selector: "#s" }],
  ["extract-text", {}, "extract_text", { selector: "body", multiple: false }],
  ["extract-text", { selector: "h1", multiple: true, attribute: "title" }, "extract_text", { selector: "h1", multiple: true, attribute: "title" }],
  ["extract-html", { saveFolder: "/tmp/o", filename: "f" }, "extract_html", { selector: "body", multiple: false, inner_html: true, save_location: "/tmp/o", filename: "f" }],
  ["extract-html", { innerHtml: false, saveFolder: "" }, "extract_html", { selector: "body", multiple: false, inner_html: false }],
  ["extract-links", {}, "extract_links", { selector: "a", absolute_urls: true }],
  ["extract-links", { selector: ".nav a", absoluteUrls: false }, "extract_links", { selector: ".nav a", absolute_urls: false }],
  ["wait-for-element", {}, "wait_for_element", { selector: "body", visible: true }],
  ["wait-for-element", { selector: "#x", visible: false, timeout: 3 }, "wait_for_element", { selector: "#x", visible: false, timeout: 3 }],
  ["wait-for-text", {}, "wait_for_text", { text: "" }],
  ["wait-for-text", { text: "ok", selector: "#m", timeout: 4 }, "wait_for_text", { text: "ok", selector: "#m", timeout: 4 }],
  ["wait-for-page-load", {}, "wait_for_page_load", {}],
  ["wait-for-page-load", { timeout: 9 }, "wait_for_page_load", { timeout: 9 }],
  ["sleep", { duration: 0 }, "sleep", { duration: 1 }],
  ["sleep", { duration: 3 }, "sleep", { duration: 3 }],
  ["element-exists", {}, "element_exists", { selector: "body" }],
  ["element-visible", { selector: "#v" }, "element_visible", { selector: "#v" }],
  ["text-contains", { text: "Hi", selector: "#p" }, "text_contains", { text: "Hi", case_sensitive: false, selector: "#p" }],
  ["text-contains", { caseSensitive: true }, "text_contains", { text: "", case_sensitive: true }],
  ["set-window-size", {}, "set_window_size", { width: 1920, height: 1080 }],
  ["set-window-size", { width: 800, height: 600 }, "set_window_size", { width: 800, height: 600 }],
  ["take-screenshot", { saveFolder: "/tmp/s", filename: "a.png", fullPage: true }, "take_screenshot", { full_page: true, filename: "a.png", save_folder: "/tmp/s" }],
  ["take-screenshot", { saveFolder: "" }, "take_screenshot", { full_page: false }],
  ["structured-export", {}, "structured_extract", { row_selector: "tr", columns: "[]", output_file: "exported-data.csv", save_location: "", include_headers: true, file_mode: "create" }],
  [
    "structured-export",
    { rowSelector: ".row", columns: [{ name: "N", selector: "b", attribute: "text" }, { name: "J", selector: "return 1", attribute: "text", isJs: true }], fileName: "o.csv", saveLocation: "/tmp/x", includeHeaders: false, fileMode: "append" },
    "structured_extract",
    { row_selector: ".row", columns: '[{"name":"N","selector":"b","attribute":"text"},{"name":"J","selector":"return 1","attribute":"text","isJs":true}]', output_file: "o.csv", save_location: "/tmp/x", include_headers: false, file_mode: "append" },
  ],
  ["inject-javascript", {}, "inject_javascript", { js_code: "", wait_for_completion: true, timeout: 10 }],
  ["inject-javascript", { jsCode: "return 1", waitForCompletion: false, timeout: 20 }, "inject_javascript", { js_code: "return 1", wait_for_completion: false, timeout: 20 }],
  ["loop-continue", {}, "loop_continue", {}],
  ["end", {}, "end_execution", {}],
  ["url-input", { url: "https://u.test", method: "GET" }, "navigate", { url: "https://u.test" }],
  ["url-input", {}, "navigate", { url: EXAMPLE_URL }],
  ["data-extractor", { selector: "p", attributeName: "id" }, "extract_text", { selector: "p", multiple: false, attribute: "id" }],
  ["data-extractor", { extractType: "text" }, "extract_text", { selector: "body", multiple: false }],
  ["data-extractor", { extractType: "html", saveFolder: "/o" }, "extract_html", { selector: "body", multiple: false, inner_html: true, save_location: "/o" }],
  ["data-extractor", { extractType: "attribute", multiple: true }, "extract_text", { selector: "body", attribute: "href", multiple: true }],
  ["data-extractor", { extractType: "link", selector: "nav a" }, "extract_links", { selector: "nav a", absolute_urls: true }],
  ["data-extractor", { extractType: "other", attributeName: "x" }, "extract_text", { selector: "body", multiple: false }],
  ["attribute-extractor", { selector: "img", attributeName: "src" }, "extract_text", { selector: "img", attribute: "src", multiple: false }],
  ["attribute-extractor", {}, "extract_text", { selector: "body", attribute: "href", multiple: false }],
];

describe("blockToCommand", () => {
  it("sends the script column's hint, pasted as a JS column's code, as an expression over ROW that reads the row's price", () => {
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    const column = { name: "Price", selector: SCRIPT_COLUMN_HINT, attribute: "text", isJs: true };
    const result = blockToCommand(block("structured-export", { rowSelector: "tr.row", columns: [column] }));
    const [sent] = JSON.parse(result!.parameters.columns as string);
    expect(sent).toStrictEqual(column);
    // The engine takes a JS column's code from its selector and returns it
    // from a function in which ROW is the row element.
    const cell = new Function("ROW", `return (function() { return ${sent.selector} })();`);
    const row = (price: string | null) => ({ querySelector: (s: string) => (s === ".price" && price !== null ? { textContent: price } : null) });
    expect(cell(row("$1,000"))).toBe("$1,000");
    expect(cell(row(null))).toBeUndefined();
  });

  it.each(cases)("%s %j → %s", (kind, config, name, parameters) => {
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    const result = blockToCommand(block(kind, config));
    expect(result).not.toBeNull();
    expect(result!.command_name).toBe(name);
    expect(result!.parameters).toStrictEqual(parameters);
    expect(Object.keys(result!.parameters)).toEqual(Object.keys(parameters));
  });

  it("passes values of unexpected types through unchanged", () => {
    const r = blockToCommand(block("click", { selector: 42, timeout: "5" }));
    expect(r!.parameters).toStrictEqual({ selector: 42, timeout: "5" });
  });

  it("writes the extract-html console lines", () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => undefined);
    blockToCommand(block("extract-html"));
    blockToCommand(block("data-extractor", { extractType: "html" }));
    expect(log.mock.calls.map((c) => c[0])).toEqual([
      "🔧 Generated extract-html command:",
      "🔧 Generated HTML extraction command:",
    ]);
  });

  it.each(["css-selector", "xpath-selector", "json-output", "csv-output", "set-proxy"])(
    "%s yields no command and no warning",
    (kind) => {
      const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
      expect(blockToCommand(block(kind))).toBeNull();
      expect(warn).not.toHaveBeenCalled();
    },
  );

  it.each(["file-input", "mystery", "constructor", "__proto__"])("%s warns as an unknown block type", (kind) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    expect(blockToCommand(block(kind))).toBeNull();
    expect(warn).toHaveBeenCalledWith("Unknown block type: " + kind);
  });

  it("takes the kind from the id less its trailing number only", () => {
    const b = { ...block("sleep"), id: "sleep" };
    expect(blockToCommand(b)!.command_name).toBe("sleep");
  });

  it("refuses a block without a configuration object with a message naming it", () => {
    const b = { ...block("click"), config: undefined as unknown as Record<string, unknown> };
    expect(() => blockToCommand(b)).toThrow(/click-1718000000000.*no configuration/);
  });

  it("refuses a block whose stored configuration was not valid JSON", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const canvas = loadCanvas({
      blocks: [
        { id: "r", project_id: "p", block_id: "click-1", block_type: "process", title: "Click", description: "", position_x: 0, position_y: 0, config: "{oops", created_at: "", updated_at: "" },
      ],
      connections: [],
    })!;
    expect(() => blockToCommand(canvas.blocks[0])).toThrow(/click-1.*not valid JSON/);
  });
});
