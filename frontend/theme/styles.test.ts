// The web view restyles a whole subtree whenever an element is added to or
// removed from a parent that any `:last-child` rule could see. Tailwind's
// space and divide utilities are such rules on every element (a child
// combinator with `:not(:last-child)`), so with one of them anywhere on the
// page every dialog, pop-over or run panel that opens restyles the page
// (tens of milliseconds with a canvas of fifty blocks). Gaps of flex and grid
// layouts space children without them. Tailwind finds class names in every
// file of the project, tests and comments included, so this file names none:
// the pattern below is built from parts.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

// The files Tailwind reads for class names: all of the front end's but its
// packages and build output.
function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return ["node_modules", "dist"].includes(name) ? [] : sources(path);
    return /\.(m?[jt]sx?|css|html|svg|json)$/.test(name) ? [path] : [];
  });
}

const utility = new RegExp(`(?<![\\w-])-?(${["spa", "ce"].join("")}|${["div", "ide"].join("")})-[xy]-[\\w.[\\]/#-]+`, "g");

describe("the page's styles", () => {
  it("use no space or divide utilities in any source Tailwind reads", () => {
    const offenders = sources(join(__dirname, "..")).flatMap((file) =>
      [...readFileSync(file, "utf8").matchAll(utility)].map((m) => `${file}: ${m[0]}`),
    );
    expect(offenders).toEqual([]);
  });
});
