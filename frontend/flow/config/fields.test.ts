// Field conventions, reading stored configurations of the wrong shape, the
// column list and the General tab.
import { afterEach, describe, expect, it, vi } from "vitest";
import { EXAMPLE_URL, defaultBlockConfig, paletteKinds, catalogEntry } from "../catalog";
import type { BlockConfig } from "../types";
import { addColumn, columnTitle, removeColumn, toggleAll, toggleExpanded, type ExportColumn } from "./columns";
import { editField, readConfig, seedForm } from "./form";
import { findField, kindsWithForms } from "./forms";
import { tagToAdd, withTagAdded, withTagRemoved } from "./general";
import type { NumberFieldSpec, SelectFieldSpec, TextFieldSpec } from "../fields/types";
import { jsonShown, listLines, numberShown, numberStored, selectShown, switchShown, textShown } from "../fields/values";

afterEach(() => vi.restoreAllMocks());

const plainNumber = findField("click", "timeout") as NumberFieldSpec;
const jsTimeout = findField("inject-javascript", "timeout") as NumberFieldSpec;

describe("number fields", () => {
  it.each([
    ["2.9", 2],
    ["12px", 12],
    ["-3", -3],
    ["0", 0],
    ["", undefined],
    ["abc", undefined],
  ])("%j stores %j", (text, stored) => {
    expect(numberStored(plainNumber, text)).toBe(stored);
  });

  it.each([
    [5, "5"],
    [0, ""],
    [undefined, ""],
    ["7", ""],
  ])("%j shows %j", (value, shown) => {
    expect(numberShown(plainNumber, value)).toBe(shown);
  });

  it("the inject-javascript timeout shows and stores 10 in place of nothing or 0, and out-of-range values as typed", () => {
    expect([numberStored(jsTimeout, ""), numberStored(jsTimeout, "0"), numberStored(jsTimeout, "x")]).toEqual([10, 10, 10]);
    expect([numberStored(jsTimeout, "500"), numberStored(jsTimeout, "-5")]).toEqual([500, -5]);
    expect([numberShown(jsTimeout, undefined), numberShown(jsTimeout, 0), numberShown(jsTimeout, 30)]).toEqual(["10", "10", "30"]);
  });
});

describe("other controls", () => {
  it("list boxes split at line feeds, trim and drop empty lines", () => {
    expect(listLines(" a \r\n\n b ")).toEqual(["a", "b"]);
    expect(listLines("\r\n \n")).toEqual([]);
  });

  it("the extract-links selector shows 'a' while the key is empty or absent", () => {
    const f = findField("extract-links", "selector") as TextFieldSpec;
    expect([textShown(f, ""), textShown(f, undefined), textShown(f, "nav a")]).toEqual(["a", "a", "nav a"]);
    expect(editField(seedForm("extract-links", { selector: "a" }), f, "").config.selector).toBe("");
  });

  it("switches default on or off; selects show their default without storing it", () => {
    const on = findField("type-text", "clearFirst")!;
    const off = findField("text-contains", "caseSensitive")!;
    expect([undefined, true, false, "no"].map((v) => switchShown(on as never, v))).toEqual([true, true, false, true]);
    expect([undefined, true, false, "yes"].map((v) => switchShown(off as never, v))).toEqual([false, true, false, false]);
    const direction = findField("scroll", "direction") as SelectFieldSpec;
    expect(selectShown(direction, undefined)).toBe("down");
    expect(seedForm("scroll", {}).config).toEqual({});
  });

  it("the headers area stores only text that parses, and an empty text as an empty object", () => {
    const headers = findField("url-input", "headers")!;
    const form = seedForm("url-input", { headers: { A: "1" } });
    expect(jsonShown(form.config.headers)).toBe('{\n  "A": "1"\n}');
    expect(editField(form, headers, '{"A": ').config.headers).toEqual({ A: "1" });
    expect(editField(form, headers, '{"B": 2}').config.headers).toEqual({ B: 2 });
    expect(editField(form, headers, "").config.headers).toEqual({});
    expect(jsonShown(undefined)).toBe("");
  });
});

describe("reading a stored configuration", () => {
  it("leaves every initial configuration as it is", () => {
    for (const kind of [...paletteKinds, ...kindsWithForms]) {
      const stored = defaultBlockConfig(kind, catalogEntry(kind)!.type);
      const { config, ignored } = readConfig(kind, stored);
      expect(config).toEqual(stored);
      expect(Object.keys(config)).toEqual(Object.keys(stored));
      expect(ignored).toEqual([]);
    }
  });

  // [kind, stored, working copy]
  const cases: [string, unknown, BlockConfig][] = [
    // Not an object at all: the kind's initial configuration.
    ["navigate", null, { color: "bg-[#4589ff]", url: EXAMPLE_URL }],
    ["navigate", "https://a.test", { color: "bg-[#4589ff]", url: EXAMPLE_URL }],
    ["sleep", [1, 2], { color: "bg-[#f1c21b]", duration: 2 }],
    ["some-new-kind", 5, { color: "bg-[#525252]" }],
    // Values a control can read are converted, others dropped, unknown keys kept.
    ["click", { selector: 5, timeout: "12s", extra: { a: 1 } }, { selector: "5", timeout: 12, extra: { a: 1 } }],
    ["click", { selector: { x: 1 }, timeout: true }, {}],
    ["sleep", { duration: Infinity }, {}],
    ["type-text", { clearFirst: "no", text: null, texts: "a" }, { texts: "a" }],
    ["scroll", { direction: 3 }, { direction: "3" }],
    ["loop-continue", { color: 5, tags: [" a ", "a", 3, ""] }, { tags: ["a"] }],
    ["end", { tags: "news" }, {}],
    [
      "structured-export",
      { columns: [{ name: 3, selector: null }, "x", { name: "B", selector: "b", attribute: "", isJs: "yes", jsCode: "c" }] },
      { columns: [{ name: "3", selector: "", attribute: "text" }, { name: "B", selector: "b", attribute: "text", jsCode: "c" }] },
    ],
    ["structured-export", { columns: "[]", rowSelector: ["tr"] }, {}],
    ["url-input", { headers: "not json", method: "PUT" }, { headers: "not json", method: "PUT" }],
    ["some-new-kind", { anything: [1] }, { anything: [1] }],
  ];

  it.each(cases)("%s %j opens as %j", (kind, stored, expected) => {
    const before = JSON.stringify(stored);
    expect(() => seedForm(kind, stored)).not.toThrow();
    expect(seedForm(kind, stored).config).toEqual(expected);
    expect(JSON.stringify(stored)).toBe(before);
  });

  it("seeds the list boxes from the stored lists", () => {
    expect(seedForm("navigate", { urls: ["https://a.test", 2, null, "https://b.test"] }).lists.urls).toBe("https://a.test\n2\nhttps://b.test");
    expect(seedForm("type-text", { texts: "one\ntwo" }).lists.texts).toBe("one\ntwo");
    expect(seedForm("navigate", { urls: { a: 1 } }).lists).toEqual({ urls: "", texts: "" });
  });
});

describe("column list", () => {
  const cols = (...names: string[]): ExportColumn[] => names.map((name) => ({ name, selector: "", attribute: "text" }));

  it("appends 'Column n' expanded, leaving the others as they were", () => {
    const next = addColumn({ columns: cols("A", "B"), expanded: new Set([0]) });
    expect(next.columns[2]).toEqual({ name: "Column 3", selector: "", attribute: "text" });
    expect([...next.expanded].sort()).toEqual([0, 2]);
  });

  it("removing a column moves the expansion of the later ones down", () => {
    const next = removeColumn({ columns: cols("A", "B", "C"), expanded: new Set([0, 2]) }, 0);
    expect(next.columns.map((c) => c.name)).toEqual(["B", "C"]);
    expect([...next.expanded]).toEqual([1]);
    expect([...removeColumn({ columns: cols("A", "B", "C"), expanded: new Set([0, 1, 2]) }, 1).expanded].sort()).toEqual([0, 1]);
  });

  it("expand all / collapse all and the header title", () => {
    expect([...toggleAll(3, new Set())]).toEqual([0, 1, 2]);
    expect([...toggleAll(3, new Set([1]))]).toEqual([]);
    // An expansion left over from a longer list counts for nothing.
    expect([...toggleAll(2, new Set([5]))]).toEqual([0, 1]);
    expect([...toggleExpanded(new Set([1]), 1)]).toEqual([]);
    expect([columnTitle(cols("")[0], 1), columnTitle(cols("Price")[0], 1)]).toEqual(["Column 2", "Price"]);
  });
});

describe("tags", () => {
  it("adds trimmed distinct tags and removes them", () => {
    const one = withTagAdded({}, "  news ");
    expect(one).toEqual({ tags: ["news"] });
    expect(tagToAdd(one, "news")).toBeNull();
    expect(tagToAdd(one, "   ")).toBeNull();
    expect(withTagAdded(one, " news")).toBe(one);
    expect(withTagRemoved(withTagAdded(one, "daily"), "news")).toEqual({ tags: ["daily"] });
  });
});
