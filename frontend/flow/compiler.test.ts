import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { compileFlow, findLoopConnections, generateCommandsFromFlow } from "./compiler";
import type { CommandExecution } from "../services/engineTypes";
import type { FlowBlock, FlowConnection } from "./types";

function b(id: string, config: Record<string, unknown> = {}): FlowBlock {
  return { id, type: "process", title: id, description: "", position: { x: 0, y: 0 }, config };
}
function c(id: string, from: string, to: string, fromConnector = "right"): FlowConnection {
  return { id, fromBlockId: from, fromConnectorId: fromConnector, toBlockId: to, toConnectorId: "left" };
}
const ids = (cmds: CommandExecution[]) => cmds.map((x) => x.parameters.__block_id);
const byId = (cmds: CommandExecution[], id: string) => cmds.find((x) => x.parameters.__block_id === id)!.parameters;

const A = "navigate-1";
const B = "click-2";
const C = "extract-text-3";
const D = "sleep-4";

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe("compileFlow: graph walk", () => {
  it("compiles an empty canvas to nothing", () => {
    expect(compileFlow([], [])).toStrictEqual({ commands: [], proxyConfig: null });
  });

  it("chain A → B → C: paths, counts, flow control, hidden parameters last", () => {
    const { commands } = compileFlow([b(A), b(B), b(C)], [c("c1", A, B), c("c2", B, C)]);
    expect(ids(commands)).toEqual([A, B, C]);
    expect(commands.map((x) => x.parameters.__execution_path)).toEqual(["", `${A} -> ${B}`, `${A} -> ${B} -> ${C}`]);
    expect(commands.map((x) => x.parameters.__execution_count)).toEqual([1, 1, 1]);
    expect(byId(commands, A).__flow_control).toStrictEqual({ hasNext: true, nextNodes: [{ targetId: B, condition: "always" }] });
    expect(byId(commands, C).__flow_control).toStrictEqual({ hasNext: false, nextNodes: [] });
    expect(Object.keys(commands[1].parameters)).toEqual(["selector", "__block_id", "__execution_count", "__execution_path", "__flow_control"]);
    expect(commands[0]).not.toHaveProperty("id");
  });

  it("a connection C → B closing a loop raises B's count only", () => {
    const conns = [c("c1", A, B), c("c2", B, C), c("back", C, B)];
    const { commands } = compileFlow([b(A), b(B), b(C)], conns);
    expect(ids(commands)).toEqual([A, B, C]);
    expect(commands.map((x) => x.parameters.__execution_count)).toEqual([1, 2, 1]);
    expect(byId(commands, C).__flow_control).toStrictEqual({ hasNext: true, nextNodes: [{ targetId: B, condition: "always" }] });
    expect(findLoopConnections([b(A), b(B), b(C)], conns)).toStrictEqual(new Set(["back"]));
  });

  it("two blocks connected both ways have no root and compile to nothing", () => {
    const conns = [c("ab", A, B), c("ba", B, A)];
    expect(compileFlow([b(A), b(B)], conns).commands).toEqual([]);
    expect(findLoopConnections([b(A), b(B)], conns)).toStrictEqual(new Set(["ba"]));
  });

  it("lists the first root's chain before the second's, both with empty paths", () => {
    const R2 = "navigate-9";
    const { commands } = compileFlow([b(A), b(R2), b(B), b(C)], [c("x", R2, C), c("y", A, B)]);
    expect(ids(commands)).toEqual([A, B, R2, C]);
    expect(byId(commands, A).__execution_path).toBe("");
    expect(byId(commands, R2).__execution_path).toBe("");
  });

  it("diamond: depth-first pre-order in connection order, first path kept", () => {
    const conns = [c("1", A, B), c("2", A, C), c("3", B, D), c("4", C, D)];
    const { commands } = compileFlow([b(A), b(B), b(C), b(D)], conns);
    expect(ids(commands)).toEqual([A, B, D, C]);
    expect(byId(commands, D).__execution_path).toBe(`${A} -> ${B} -> ${D}`);
    expect(commands.every((x) => x.parameters.__execution_count === 1)).toBe(true);
    expect(findLoopConnections([b(A), b(B), b(C), b(D)], conns).size).toBe(0);
  });

  it("a condition block maps its true/false/other connectors; an unconnected exit is simply absent", () => {
    const E = "element-exists-5";
    const X = "extract-text-6";
    const Y = "end-7";
    const conns = [c("1", A, E), c("t", E, X, "true"), c("f", E, Y, "false"), c("l", E, D, "left")];
    const { commands } = compileFlow([b(A), b(E, { selector: "#x" }), b(X), b(Y), b(D)], conns);
    expect(byId(commands, E).__flow_control).toStrictEqual({
      hasNext: true,
      nextNodes: [
        { targetId: X, condition: "true" },
        { targetId: Y, condition: "false" },
        { targetId: D, condition: "always" },
      ],
    });
    const onlyTrue = compileFlow([b(E), b(X)], [c("t", E, X, "true")]).commands;
    expect(byId(onlyTrue, E).__flow_control).toStrictEqual({ hasNext: true, nextNodes: [{ targetId: X, condition: "true" }] });
  });

  it("a non-condition block lists every exit as always, whatever the connector", () => {
    const { commands } = compileFlow([b(A), b(B), b(C)], [c("1", A, B, "true"), c("2", A, C, "false")]);
    expect(byId(commands, A).__flow_control).toStrictEqual({
      hasNext: true,
      nextNodes: [
        { targetId: B, condition: "always" },
        { targetId: C, condition: "always" },
      ],
    });
  });

  it("an unknown kind ends the chain, warning each time it is reached", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const U = "mystery-8";
    const conns = [c("1", A, U), c("2", U, C), c("3", A, U)];
    const { commands } = compileFlow([b(A), b(U), b(C)], conns);
    expect(ids(commands)).toEqual([A]);
    expect(byId(commands, A).__flow_control).toMatchObject({ nextNodes: [{ targetId: U }, { targetId: U }] });
    expect(warn).toHaveBeenCalledTimes(2);
    expect(warn).toHaveBeenCalledWith("Unknown block type: mystery");
  });

  it("leaves unconnected blocks as roots and tolerates connections to missing blocks", () => {
    const { commands } = compileFlow([b(A), b(B)], [c("1", A, "click-404"), c("2", "ghost-1", B)]);
    expect(ids(commands)).toEqual([A]);
    expect(byId(commands, A).__flow_control).toStrictEqual({ hasNext: true, nextNodes: [{ targetId: "click-404", condition: "always" }] });
    const lone = compileFlow([b(A), b(B)], []).commands;
    expect(ids(lone)).toEqual([A, B]);
    expect(lone.map((x) => x.parameters.__execution_path)).toEqual(["", ""]);
  });

  it("a self-connection counts the block twice; a block fed only by itself is no root", () => {
    const R = "refresh-1";
    const { commands } = compileFlow([b(R), b(A)], [c("r", R, A), c("self", A, A)]);
    expect(byId(commands, A).__execution_count).toBe(2);
    expect(byId(commands, A).__flow_control).toStrictEqual({ hasNext: true, nextNodes: [{ targetId: A, condition: "always" }] });
    expect(findLoopConnections([b(R), b(A)], [c("r", R, A), c("self", A, A)])).toStrictEqual(new Set(["self"]));
    expect(compileFlow([b(A)], [c("self", A, A)]).commands).toEqual([]);
  });

  it("a block reached by two loop connections still counts 2", () => {
    const R = "refresh-1";
    const { commands } = compileFlow([b(R), b(A), b(B)], [c("0", R, A), c("1", A, B), c("2", B, A), c("3", A, A)]);
    expect(ids(commands)).toEqual([R, A, B]);
    expect(commands.map((x) => x.parameters.__execution_count)).toEqual([1, 2, 1]);
  });

  it("a multi-input loop closed by loop-continue", () => {
    const N = "navigate-10";
    const X = "extract-text-11";
    const L = "loop-continue-12";
    const E = "end-13";
    const blocks = [b(N, { url: "", urls: ["u1", "u2"] }), b(X, { selector: "h1" }), b(L), b(E)];
    const conns = [c("1", N, X), c("2", X, L), c("3", L, E)];
    const { commands } = compileFlow(blocks, conns);
    expect(commands.map((x) => x.command_name)).toEqual(["navigate", "extract_text", "loop_continue", "end_execution"]);
    expect(commands[0].parameters).toMatchObject({ urls: ["u1", "u2"], url: "u1" });
    expect(Object.keys(commands[2].parameters)).toEqual(["__block_id", "__execution_count", "__execution_path", "__flow_control"]);
    expect(commands[2].parameters.__flow_control).toStrictEqual({ hasNext: true, nextNodes: [{ targetId: E, condition: "always" }] });
  });

  it("compiles a 10,000-block chain without deep recursion", () => {
    const blocks = Array.from({ length: 10000 }, (_, i) => b(`sleep-${i}`));
    const conns = blocks.slice(1).map((x, i) => c(`c${i}`, blocks[i].id, x.id));
    const { commands } = compileFlow(blocks, conns);
    expect(commands).toHaveLength(10000);
    expect(commands[9999].parameters.__execution_path).toMatch(/^sleep-0 -> sleep-1 -> .* -> sleep-9999$/);
  });
});

describe("compileFlow: set-proxy blocks", () => {
  const P1 = "set-proxy-100";
  const P2 = "set-proxy-200";

  it("never become commands and take no part in the graph", () => {
    expect(compileFlow([b(P1, { proxyType: "http", proxyHost: "h", proxyPort: 1 })], []).commands).toEqual([]);
    const { commands } = compileFlow([b(P1), b(A), b(B)], [c("p", P1, A), c("ab", A, B), c("toProxy", B, P1)]);
    expect(ids(commands)).toEqual([A, B]);
    expect(byId(commands, A).__execution_path).toBe("");
    expect(byId(commands, B).__flow_control).toStrictEqual({ hasNext: true, nextNodes: [{ targetId: P1, condition: "always" }] });
  });

  it.each([
    ["first none, second http", [{ proxyType: "none" }, { proxyType: "http", proxyHost: "h", proxyPort: 1 }], null],
    ["socks5", [{ proxyType: "socks5", proxyHost: "10.0.0.1", proxyPort: 1080 }], { proxy_type: "socks5", host: "10.0.0.1", port: 1080 }],
    ["port as text with trailing junk", [{ proxyType: "http", proxyHost: "h", proxyPort: "8080x" }], { proxy_type: "http", host: "h", port: 8080 }],
    ["no port", [{ proxyType: "https", proxyHost: "h", proxyPort: 0 }], { proxy_type: "https", host: "h" }],
    ["no host", [{ proxyType: "http", proxyPort: 3128 }], { proxy_type: "http", port: 3128 }],
    ["empty type", [{ proxyType: "", proxyHost: "h", proxyPort: 1 }], null],
  ])("proxy: %s", (_name, configs, expected) => {
    const blocks = [b(A), ...configs.map((cfg, i) => b(i === 0 ? P1 : P2, cfg))];
    expect(compileFlow(blocks, []).proxyConfig).toStrictEqual(expected);
  });
});

describe("generateCommandsFromFlow", () => {
  it("resolves with the compiled flow and writes the console line", async () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => undefined);
    const result = await generateCommandsFromFlow([b(A)], []);
    expect(ids(result.commands)).toEqual([A]);
    expect(log).toHaveBeenCalledWith("🔧 Generated commands with flow control:", result.commands);
  });

  it("rejects with a message naming a block that cannot be mapped", async () => {
    const broken = { ...b(B), config: null as unknown as Record<string, unknown> };
    await expect(generateCommandsFromFlow([b(A), broken], [c("1", A, B)])).rejects.toThrow(/click-2/);
  });

  it("leaves its inputs unchanged", async () => {
    const blocks = [b(A, { url: "x" }), b(B)];
    const conns = [c("1", A, B)];
    const before = JSON.stringify([blocks, conns]);
    await generateCommandsFromFlow(blocks, conns);
    expect(JSON.stringify([blocks, conns])).toBe(before);
  });
});

describe("findLoopConnections", () => {
  it("finds cycles no root leads into and works on set-proxy blocks too", () => {
    const P = "set-proxy-1";
    const blocks = [b(A), b(B), b(C), b(P)];
    const conns = [c("bc", B, C), c("cb", C, B), c("pa", P, A), c("ap", A, P)];
    expect(findLoopConnections(blocks, conns)).toStrictEqual(new Set(["cb", "pa"]));
  });

  it("marks the connection back to where the walk entered the cycle", () => {
    const blocks = [b(A), b(B), b(C)];
    const conns = [c("ab", A, B), c("bc", B, C), c("ca", C, A)];
    expect(findLoopConnections(blocks, conns)).toStrictEqual(new Set(["ca"]));
    expect(findLoopConnections([b(B), b(A), b(C)], conns)).toStrictEqual(new Set(["ab"]));
  });
});
