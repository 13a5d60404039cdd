import { describe, expect, it } from "vitest";
import type { FlowBlock, FlowConnection } from "../types";
import { analyseLoops, createLoopAnalyser } from "./loops";
import { isBlockConfigured } from "./configured";

const b = (id: string, config: Record<string, unknown> = {}): FlowBlock => ({ id, type: "process", title: "", description: "", position: { x: 0, y: 0 }, config });
const c = (id: string, from: string, to: string): FlowConnection => ({ id, fromBlockId: from, fromConnectorId: "right", toBlockId: to, toConnectorId: "left" });

describe("loop blocks", () => {
  it.each([
    { name: "a plain chain has none", blocks: [b("a-1"), b("b-2"), b("c-3")], conns: [c("x", "a-1", "b-2"), c("y", "b-2", "c-3")], loops: [], ids: [] },
    {
      name: "a back connection marks both of its ends",
      blocks: [b("a-1"), b("b-2"), b("c-3")],
      conns: [c("x", "a-1", "b-2"), c("y", "b-2", "c-3"), c("z", "c-3", "b-2")],
      loops: ["z"],
      ids: ["c-3", "b-2"],
    },
    {
      name: "navigate with two URLs and type-text with two texts",
      blocks: [b("navigate-1", { urls: ["u1", "u2"] }), b("type-text-2", { texts: ["t1", "t2"] }), b("navigate-3", { urls: ["u"] }), b("type-text-4", { texts: "ab" }), b("click-5", { urls: ["a", "b"] })],
      conns: [],
      loops: [],
      ids: ["navigate-1", "type-text-2"],
    },
    { name: "a self-connection", blocks: [b("a-1"), b("b-2")], conns: [c("x", "a-1", "b-2"), c("s", "b-2", "b-2")], loops: ["s"], ids: ["b-2"] },
  ])("$name", ({ blocks, conns, loops, ids }) => {
    const r = analyseLoops(blocks, conns);
    expect([...r.loopConnections]).toEqual(loops);
    expect([...r.loopBlockIds].sort()).toEqual([...ids].sort());
  });

  it("answers from its last result while only positions change", () => {
    const analyse = createLoopAnalyser();
    const blocks = [b("navigate-1", { urls: ["a", "b"] }), b("c-2")];
    const conns = [c("x", "navigate-1", "c-2")];
    const first = analyse(blocks, conns);
    const moved = [{ ...blocks[0], position: { x: 5, y: 5 } }, blocks[1]];
    expect(analyse(moved, conns)).toBe(first);
    const reconfigured = [{ ...blocks[0], config: { urls: ["a"] } }, blocks[1]];
    expect(analyse(reconfigured, conns).loopBlockIds.has("navigate-1")).toBe(false);
    expect(analyse(reconfigured, [...conns, c("y", "c-2", "navigate-1")]).loopConnections.has("y")).toBe(true);
  });
});

describe("isBlockConfigured", () => {
  it.each([
    ["navigate", { url: "https://example.com" }, true],
    ["navigate", { url: "" }, false],
    ["url-input", {}, false],
    ["type-text", { selector: "input[type='text']", text: "", texts: [], clearFirst: true }, false],
    ["type-text", { selector: "#q", text: " " }, true],
    ["type-text", { selector: "#q", texts: ["a"] }, true],
    ["type-text", { text: "a" }, false],
    ["click", { selector: ".button" }, true],
    ["xpath-selector", { selector: "" }, false],
    ["wait-for-text", { text: "Loading complete" }, true],
    ["text-contains", { selector: "p" }, false],
    ["sleep", { duration: 0 }, false],
    ["sleep", { duration: 2 }, true],
    ["set-proxy", { proxyType: "none", proxyHost: "", proxyPort: 0 }, true],
    ["set-proxy", { proxyType: "http", proxyHost: "10.0.0.1" }, false],
    ["set-proxy", { proxyType: "http", proxyHost: "10.0.0.1", proxyPort: 8080 }, true],
    ["set-window-size", { width: 1920 }, false],
    ["file-input", { filePath: "/tmp/a.html" }, true],
    ["data-extractor", { extractType: "" }, false],
    ["attribute-extractor", { attributeName: "href" }, true],
    ["end", {}, true],
    ["mystery", {}, true],
    ["element-exists", undefined, false],
  ])("%s with %o: %s", (kind, config, expected) => {
    expect(isBlockConfigured(kind, config as Record<string, unknown> | undefined)).toBe(expected);
  });
});
