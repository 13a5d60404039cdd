// The flow model's modules in layers: no import goes in a circle, between
// modules or between the folders and top-level modules of flow/, and nothing
// outside flow/ is reached but the services' record types.
import * as fs from "node:fs";
import * as path from "node:path";
import { describe, expect, it } from "vitest";

const ROOT = path.resolve(__dirname);
const IMPORT = /(import|export)\s+(type\s+)?(?:[^'";]*?\s+from\s+)?["']([^"']+)["']/g;

interface Edge {
  from: string;
  to: string;
  typeOnly: boolean;
}

function modules(dir: string): string[] {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) return modules(p);
    return /\.tsx?$/.test(e.name) && !/\.test\.tsx?$/.test(e.name) ? [p] : [];
  });
}

function resolve(from: string, spec: string): string {
  const base = path.resolve(path.dirname(from), spec);
  for (const candidate of [`${base}.ts`, `${base}.tsx`, path.join(base, "index.ts")]) if (fs.existsSync(candidate)) return candidate;
  return base;
}

function edges(): Edge[] {
  return modules(ROOT).flatMap((file) => {
    const text = fs.readFileSync(file, "utf8");
    return [...text.matchAll(IMPORT)]
      .filter((m) => m[3].startsWith("."))
      .map((m) => ({ from: path.relative(ROOT, file), to: path.relative(ROOT, resolve(file, m[3])), typeOnly: !!m[2] }));
  });
}

// A cycle in a graph given as node → neighbours, or null.
function findCycle(graph: Map<string, Set<string>>): string[] | null {
  const state = new Map<string, "open" | "done">();
  const stack: string[] = [];
  const visit = (n: string): string[] | null => {
    if (state.get(n) === "done") return null;
    if (state.get(n) === "open") return [...stack.slice(stack.indexOf(n)), n];
    state.set(n, "open");
    stack.push(n);
    for (const m of graph.get(n) ?? []) {
      const c = visit(m);
      if (c) return c;
    }
    stack.pop();
    state.set(n, "done");
    return null;
  };
  for (const n of graph.keys()) {
    const c = visit(n);
    if (c) return c;
  }
  return null;
}

function graphOf(list: Edge[], unit: (p: string) => string): Map<string, Set<string>> {
  const g = new Map<string, Set<string>>();
  for (const e of list) {
    const a = unit(e.from);
    const b = unit(e.to);
    if (a === b || b.startsWith("..")) continue;
    if (!g.has(a)) g.set(a, new Set());
    g.get(a)!.add(b);
  }
  return g;
}

// A module's folder under flow/, or the top-level module itself.
const unitOf = (p: string) => (p.includes(path.sep) ? p.split(path.sep)[0] + "/" : p);

describe("the imports of flow/", () => {
  const all = edges();

  it("are many (the scan reads them)", () => {
    expect(all.length).toBeGreaterThan(50);
  });

  it("go in no circle between modules", () => {
    expect(findCycle(graphOf(all, (p) => p))).toBeNull();
  });

  it("go in no circle between its folders and top-level modules", () => {
    expect(findCycle(graphOf(all, unitOf))).toBeNull();
  });

  it("leave flow/ only for the services' record types", () => {
    const out = all.filter((e) => e.to.startsWith(".."));
    expect(out.length).toBeGreaterThan(0);
    for (const e of out) {
      expect(e.to, e.from).toMatch(/^\.\.\/services\//);
      expect(e.typeOnly, `${e.from} → ${e.to}`).toBe(true);
    }
  });
});
