import { describe, expect, it } from "vitest";
import { capitalize, formatLastModified } from "./format";

describe("relative time label", () => {
  const now = Date.parse("2026-03-31T12:00:00Z");
  const before = (ms: number) => new Date(now - ms).toISOString();
  const MIN = 60_000;
  const H = 60 * MIN;
  const D = 24 * H;
  it.each([
    [59_000, "Just now"],
    [-5 * MIN, "Just now"],
    [5 * MIN, "5m ago"],
    [60 * MIN, "1h ago"],
    [23 * H + 59 * MIN, "23h ago"],
    [6 * D + 23 * H, "6d ago"],
    [13 * D, "1w ago"],
    [29 * D, "4w ago"],
  ])("%d ms ago → %s", (ms, label) => {
    expect(formatLastModified(before(ms), now)).toBe(label);
  });
  it("30 days and more give the locale's date", () => {
    const t = before(30 * D);
    expect(formatLastModified(t, now)).toBe(new Date(t).toLocaleDateString());
  });
});

describe("capitalize", () => {
  it.each([
    ["draft", "Draft"],
    ["", ""],
    ["Active", "Active"],
  ])("%s → %s", (text, shown) => {
    expect(capitalize(text)).toBe(shown);
  });
});
