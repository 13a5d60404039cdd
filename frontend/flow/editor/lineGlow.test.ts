import { describe, expect, it } from "vitest";
import { arrowHalo, blurredEdge, glowCrossSection, glowHalo, normalCdf, stackBands, stackedOpacity, type GlowStrokes } from "./lineGlow";

// A profile as a screen pixel shows it: averaged over one pixel's width.
const pixel = (f: (r: number) => number, r: number, zoom: number) => {
  let sum = 0;
  for (let i = 0; i < 32; i++) sum += f(r + (i + 0.5) / 32 / zoom - 0.5 / zoom);
  return sum / 32;
};

const resting = (zoom: number, underlayOpacity = 0.12): GlowStrokes => ({
  lineWidth: Math.max(1, 1.5 / zoom),
  underlayWidth: Math.max(2, 3 / zoom),
  underlayOpacity,
  deviation: 1.5,
});

describe("a line's glow drawn as strokes", () => {
  it("knows the normal distribution", () => {
    for (const [x, p] of [[0, 0.5], [1, 0.841345], [-1.5, 0.066807], [3, 0.99865]]) expect(normalCdf(x)).toBeCloseTo(p, 5);
  });

  it("stacks bands to the target's mean in each, widest first", () => {
    const edges = [0, 1, 2, 4];
    const target = (r: number) => (r < 1 ? 0.6 : r < 2 ? 0.3 : 0.1);
    const bands = stackBands(target, edges);
    expect(bands.map((b) => b.reach)).toEqual([1, 2, 4]);
    for (const [r, want] of [[0.5, 0.6], [1.5, 0.3], [3, 0.1], [5, 0]]) expect(stackedOpacity([...bands].reverse(), r)).toBeCloseTo(want, 6);
  });

  it.each([
    { zoom: 0.25, tolerance: 0.05 },
    { zoom: 0.5, tolerance: 0.035 },
    { zoom: 1, tolerance: 0.025 },
    { zoom: 2, tolerance: 0.015 },
    { zoom: 5, tolerance: 0.025 },
  ])("at zoom $zoom, halo, underlay and line draw the blurred cross-section within $tolerance a pixel", ({ zoom, tolerance }) => {
    for (const underlayOpacity of [0.12, 0.18]) {
      const g = resting(zoom, underlayOpacity);
      const halo = glowHalo(g, zoom);
      expect(halo.length).toBeGreaterThanOrEqual(3);
      expect(halo.length).toBeLessThanOrEqual(8);
      const drawn = (x: number) => {
        const r = Math.abs(x);
        if (r < g.lineWidth / 2) return 1;
        const under = r < g.underlayWidth / 2 ? g.underlayOpacity : 0;
        return 1 - (1 - stackedOpacity(halo, r)) * (1 - under);
      };
      let worst = 0;
      for (let r = 0; r < 15; r += 0.02) worst = Math.max(worst, Math.abs(pixel(drawn, r, zoom) - pixel((x) => glowCrossSection(Math.abs(x), g), r, zoom)));
      expect(worst).toBeLessThan(tolerance);
      // Nothing of it is left beyond the widest stroke.
      expect(glowCrossSection(halo[0].reach, g)).toBeLessThan(0.003);
    }
  });

  it.each([0.5, 1, 2])("at zoom %s the arrowhead's bands draw its blurred edge", (zoom) => {
    const bands = arrowHalo(1.5, zoom);
    const drawn = (d: number) => (d < 0 ? 1 : stackedOpacity(bands, d));
    const blurred = (d: number) => (d < 0 ? 1 : blurredEdge(d, 1.5));
    let worst = 0;
    for (let d = 0; d < 8; d += 0.02) worst = Math.max(worst, Math.abs(pixel(drawn, d, zoom) - pixel(blurred, d, zoom)));
    expect(worst).toBeLessThan(0.08);
  });
});
