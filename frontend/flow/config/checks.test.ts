// Every Save check's alert text, and what Save refuses or lets through.
import { describe, expect, it } from "vitest";
import type { BlockConfig } from "../types";
import { failedCheck, saveForm, type FormState } from "./form";
import { formOf, kindsWithForms } from "./forms";

const CSS = "Please enter a CSS selector";
const URL = "Please enter a URL or provide multiple URLs (one per line)";
const TEXT = "Please enter text to type or provide multiple texts (one per line)";
const SEARCH = "Please enter text to search for";
const DURATION = "Please enter a valid duration in seconds";
const SIZE = "Please enter valid window dimensions";
const HOST = "Please enter proxy host";
const PORT = "Please enter valid proxy port (1-65535)";

function state(config: BlockConfig, lists: Partial<FormState["lists"]> = {}): FormState {
  return { config, lists: { urls: "", texts: "", ...lists } };
}

const col = (name: string, selector: string) => ({ name, selector, attribute: "text" });

// [kind, working copy, list box texts, alert text or null when Save passes]
const cases: [string, BlockConfig, Partial<FormState["lists"]>, string | null][] = [
  ["navigate", {}, {}, URL],
  ["navigate", { url: "   " }, {}, URL],
  ["navigate", { url: "" }, { urls: " \r\n\t\n" }, URL],
  ["navigate", { url: "" }, { urls: "\n https://a.test \n" }, null],
  ["navigate", { url: "https://a.test" }, {}, null],
  ...["click", "select-option", "wait-for-element", "extract-text", "extract-html", "element-exists", "element-visible"].flatMap(
    (kind): [string, BlockConfig, {}, string | null][] => [
      [kind, {}, {}, CSS],
      [kind, { selector: " \t" }, {}, CSS],
      [kind, { selector: "#a" }, {}, null],
    ],
  ),
  ["type-text", { text: "x" }, {}, CSS],
  ["type-text", { selector: "", text: "" }, {}, CSS],
  ["type-text", { selector: "#q", text: "  " }, {}, TEXT],
  ["type-text", { selector: "#q", text: "" }, { texts: "one\ntwo" }, null],
  ["type-text", { selector: "#q", text: "hello" }, {}, null],
  ["wait-for-text", { text: " " }, {}, SEARCH],
  ["wait-for-text", { text: "Ready" }, {}, null],
  ["text-contains", {}, {}, SEARCH],
  ["text-contains", { text: "Ready" }, {}, null],
  ["sleep", { duration: 0 }, {}, DURATION],
  ["sleep", { duration: undefined }, {}, DURATION],
  ["sleep", { duration: -3 }, {}, DURATION],
  ["sleep", { duration: 1 }, {}, null],
  ["set-window-size", { width: 0, height: 1080 }, {}, SIZE],
  ["set-window-size", { width: 1920, height: undefined }, {}, SIZE],
  ["set-window-size", { width: 1, height: 1 }, {}, null],
  // "No Proxy" (or no type at all) saves whatever host and port it holds.
  ["set-proxy", { proxyType: "none", proxyHost: "", proxyPort: 0 }, {}, null],
  ["set-proxy", { proxyHost: "", proxyPort: 70000 }, {}, null],
  ["set-proxy", { proxyType: "http", proxyHost: " ", proxyPort: 8080 }, {}, HOST],
  ["set-proxy", { proxyType: "http", proxyHost: "", proxyPort: 0 }, {}, HOST],
  ["set-proxy", { proxyType: "socks5", proxyHost: "h", proxyPort: 0 }, {}, PORT],
  ["set-proxy", { proxyType: "https", proxyHost: "h", proxyPort: 70000 }, {}, PORT],
  ["set-proxy", { proxyType: "socks4", proxyHost: "h", proxyPort: undefined }, {}, PORT],
  ["set-proxy", { proxyType: "http", proxyHost: "h", proxyPort: 1 }, {}, null],
  ["set-proxy", { proxyType: "http", proxyHost: "h", proxyPort: 65535 }, {}, null],
  // The row selector is reported before anything about the columns.
  ["structured-export", { rowSelector: " ", columns: [] }, {}, "Please enter a row selector"],
  ["structured-export", { rowSelector: "tr", columns: [] }, {}, "Please add at least one column"],
  ["structured-export", { rowSelector: "tr" }, {}, "Please add at least one column"],
  ["structured-export", { rowSelector: "tr", columns: [col("A", "a"), col(" ", "")] }, {}, "Please enter a name for column 2"],
  ["structured-export", { rowSelector: "tr", columns: [col("Price", " "), col("", "")] }, {}, 'Please enter a selector for column "Price"'],
  ["structured-export", { rowSelector: "tr", columns: [col(" Price ", "")] }, {}, 'Please enter a selector for column " Price "'],
  ["structured-export", { rowSelector: "tr", columns: [col("A", "a"), col("B", "return 1")] }, {}, null],
  // No checks: the code and the timeout range of inject-javascript included.
  ["inject-javascript", { jsCode: "", timeout: 500 }, {}, null],
  ...["go-back", "go-forward", "refresh", "scroll", "wait-for-page-load", "extract-links", "take-screenshot", "loop-continue", "end"].map(
    (kind): [string, BlockConfig, {}, null] => [kind, {}, {}, null],
  ),
  ...["url-input", "file-input", "css-selector", "xpath-selector", "data-extractor", "attribute-extractor", "json-output", "csv-output"].map(
    (kind): [string, BlockConfig, {}, null] => [kind, {}, {}, null],
  ),
];

describe("Save checks", () => {
  it.each(cases)("%s %j %j → %s", (kind, config, lists, message) => {
    expect(failedCheck(formOf(kind), state(config, lists))).toBe(message);
    const result = saveForm(kind, state(config, lists));
    expect(result.ok).toBe(message === null);
  });

  it("every kind with checks appears in the table with a failing case", () => {
    const failing = new Set(cases.filter((c) => c[3] !== null).map((c) => c[0]));
    const withChecks = kindsWithForms.filter((k) => (formOf(k)?.checks.length ?? 0) > 0);
    expect(withChecks.filter((k) => !failing.has(k))).toEqual([]);
  });
});

describe("Save builds the configuration", () => {
  it("turns the list box into the list and fills only an empty address", () => {
    const lists = { urls: " a \r\n\n b " };
    expect(saveForm("navigate", state({ url: "" }, lists))).toEqual({ ok: true, config: { url: "a", urls: ["a", "b"] } });
    expect(saveForm("navigate", state({}, lists))).toEqual({ ok: true, config: { url: "a", urls: ["a", "b"] } });
    expect(saveForm("navigate", state({ url: "c" }, lists))).toEqual({ ok: true, config: { url: "c", urls: ["a", "b"] } });
    // An emptied list box removes the list, an empty stored list included.
    expect(saveForm("navigate", state({ url: "c", urls: [] }))).toEqual({ ok: true, config: { url: "c" } });
    expect(saveForm("type-text", state({ selector: "#q", text: "", texts: ["x"] }, { texts: "one\ntwo" }))).toEqual({
      ok: true,
      config: { selector: "#q", text: "one", texts: ["one", "two"] },
    });
  });

  it("hands over a new object and keeps keys the form does not know", () => {
    const config = { url: "u", extra: { deep: 1 }, tags: ["t"] };
    const result = saveForm("navigate", state(config));
    expect(result).toEqual({ ok: true, config });
    if (result.ok) expect(result.config).not.toBe(config);
  });
});
