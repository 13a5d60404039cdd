// @vitest-environment node
// The contract with the engine: every committed canvas (stored rows) compiles
// to exactly the committed command list. The engine's tests run the same
// lists against real Chromium. Regenerate the lists after an intended change
// with: UPDATE_CONTRACT=1 npx vitest run flow/contract.test.ts
import { existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { loadCanvas } from "./canvasRows";
import { compileFlow } from "./compiler";
import type { ProjectWithDetails } from "./types";

const root = fileURLToPath(new URL("../../tests/contract/", import.meta.url));
const names = readdirSync(root + "canvases")
  .filter((f) => f.endsWith(".json"))
  .map((f) => f.slice(0, -".json".length))
  .sort();
const update = process.env.UPDATE_CONTRACT === "1";
const readJson = (path: string): unknown => JSON.parse(readFileSync(path, "utf8"));

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe("engine contract", () => {
  it("has canvases, one command list and one expected outcome for each", () => {
    expect(names.length).toBeGreaterThanOrEqual(4);
    const expected = readJson(root + "expected.json") as Record<string, unknown>;
    expect(Object.keys(expected).sort()).toEqual(names);
    if (!update) {
      const lists = readdirSync(root + "commands").filter((f) => f.endsWith(".json")).sort();
      expect(lists).toEqual(names.map((n) => n + ".json"));
    }
  });

  it.each(names)("%s compiles to the committed command list", (name) => {
    const details = readJson(`${root}canvases/${name}.json`) as ProjectWithDetails;
    const canvas = loadCanvas(details)!;
    const { commands, proxyConfig } = compileFlow(canvas.blocks, canvas.connections);
    expect(proxyConfig).toBeNull();
    const text = JSON.stringify(commands, null, 2) + "\n";
    const file = `${root}commands/${name}.json`;
    if (update) writeFileSync(file, text);
    expect(existsSync(file)).toBe(true);
    expect(commands).toStrictEqual(readJson(file));

    // Every page the canvas visits is a committed fixture page behind the port placeholder.
    const urls = JSON.stringify(commands).match(/http:\/\/[^"\\]+/g) ?? [];
    expect(urls.length).toBeGreaterThan(0);
    for (const url of urls) {
      const m = /^http:\/\/127\.0\.0\.1:\{\{PORT\}\}\/contract\/([\w.-]+\.html)$/.exec(url);
      expect(m, url).not.toBeNull();
      expect(existsSync(`${root}pages/${m![1]}`), url).toBe(true);
    }
  });
});
