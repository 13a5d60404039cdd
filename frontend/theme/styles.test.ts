// The web view restyles a whole subtree whenever an element is added to or
// removed from a parent that any `:last-child` rule could see. Tailwind's
// space-* and divide-* utilities are such rules on every element
// (`.space-y-2 > :not(:last-child)`), so with one of them anywhere on the
// page every dialog, pop-over or run panel that opens restyles the page
// (tens of milliseconds with a canvas of fifty blocks). Gaps of flex and grid
// layouts space children without them.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(tsx?|css)$/.test(name) && !/\.test\./.test(name) ? [path] : [];
  });
}

describe("the page's styles", () => {
  it("use no space-* or divide-* utilities", () => {
    const root = join(__dirname, "..");
    const offenders = ["views", "theme", "App.tsx"]
      .flatMap((p) => (statSync(join(root, p)).isDirectory() ? sources(join(root, p)) : [join(root, p)]))
      .flatMap((file) =>
        [...readFileSync(file, "utf8").matchAll(/(?<![\w-])-?(space|divide)-[xy]-[\w.[\]/#-]+/g)].map((m) => `${file}: ${m[0]}`),
      );
    expect(offenders).toEqual([]);
  });
});
