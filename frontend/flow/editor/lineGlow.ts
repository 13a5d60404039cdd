// A connection glows with a Gaussian blur of its strokes merged under them:
// the translucent underlay and the line with its arrowhead, each over its
// own blur (deviation 1.5 canvas units at rest, 2 while hovered). The web
// view computes a live blur filter anew over its whole region on every frame
// that changes anything near it; with one on every resting line, a drag on a
// canvas of 500 blocks took 300 ms a frame. So the resting lines draw the
// same look without a filter: a few translucent strokes of the line's colour
// beneath it, widest first, whose stacked opacity follows the blurred cross
// section band by band (and, along the arrowhead's outline, the blur of its
// edge). The hovered line, one at a time, keeps the filter itself.

export const GLOW_DEVIATION = 1.5;
export const HOVER_GLOW_DEVIATION = 2;

// The standard normal distribution function (Abramowitz and Stegun 7.1.26,
// within 1e-7).
export function normalCdf(x: number): number {
  const z = Math.abs(x) / Math.SQRT2;
  const t = 1 / (1 + 0.3275911 * z);
  const poly = t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429))));
  const erf = 1 - poly * Math.exp(-z * z);
  return x >= 0 ? (1 + erf) / 2 : (1 - erf) / 2;
}

// The opacity a stroke of this width (opaque) leaves at distance r from its
// centre line once blurred.
export function blurredStroke(r: number, width: number, deviation: number): number {
  return normalCdf((r + width / 2) / deviation) - normalCdf((r - width / 2) / deviation);
}

export interface GlowStrokes {
  lineWidth: number;
  underlayWidth: number;
  underlayOpacity: number;
  deviation: number;
}

// Merged over its blur: the stroke where it is, its blur beyond and beneath.
const over = (top: number, below: number) => top + below * (1 - top);

// The connection's opacity at distance r from its centre line, as the two
// glowing strokes draw it: the underlay over its blur, then the line over
// its own.
export function glowCrossSection(r: number, g: GlowStrokes): number {
  const u = g.underlayOpacity;
  const underlay = over(r <= g.underlayWidth / 2 ? u : 0, u * blurredStroke(r, g.underlayWidth, g.deviation));
  const line = over(r <= g.lineWidth / 2 ? 1 : 0, blurredStroke(r, g.lineWidth, g.deviation));
  return over(line, underlay);
}

// The opacity a blurred opaque shape leaves at distance d outside its edge.
export function blurredEdge(d: number, deviation: number): number {
  return 1 - normalCdf(d / deviation);
}

export interface Band {
  // How far the band's stroke reaches from the centre line (or the edge).
  reach: number;
  opacity: number;
}

const mean = (f: (x: number) => number, a: number, b: number) => {
  const n = 8;
  let sum = 0;
  for (let i = 0; i < n; i++) sum += f(a + ((i + 0.5) * (b - a)) / n);
  return sum / n;
};

// Strokes reaching to each of `edges` (after the first, where the target
// starts), one drawn over the other from the widest in, so that each band
// between two edges ends with the target's mean opacity there.
export function stackBands(target: (r: number) => number, edges: readonly number[]): Band[] {
  const means = edges.slice(1).map((e, i) => Math.min(0.999, Math.max(0, mean(target, edges[i], e))));
  const bands: Band[] = [];
  // Covered by this band's stroke and every wider one.
  let outside = 0;
  for (let k = means.length - 1; k >= 0; k--) {
    const opacity = Math.max(0, 1 - (1 - means[k]) / (1 - outside));
    bands.unshift({ reach: edges[k + 1], opacity });
    outside = Math.max(outside, means[k]);
  }
  return bands;
}

// Bands of about this many screen pixels show no steps.
const BAND_PIXELS = 1.5;
const MAX_OUTER_BANDS = 7;
// Where the glow is fainter than this it is not drawn.
const FAINTEST = 0.5 / 255;

const outerBandCount = (span: number, zoom: number) => Math.min(MAX_OUTER_BANDS, Math.max(2, Math.ceil((span * zoom) / BAND_PIXELS)));

// The strokes beneath the underlay and the line that draw their blur, widest
// first: each a width (twice its reach) and an opacity. Where the underlay
// is, the halo adds to it what the blur adds there.
export function glowHalo(g: GlowStrokes, zoom: number): Band[] {
  const inner = g.lineWidth / 2;
  const underlay = g.underlayWidth / 2;
  let end = Math.max(inner, underlay) + g.deviation;
  while (glowCrossSection(end, g) > FAINTEST && end < 50) end += g.deviation / 4;
  const target = (r: number) => {
    const total = glowCrossSection(r, g);
    return r <= underlay ? 1 - (1 - total) / (1 - g.underlayOpacity) : total;
  };
  const start = Math.max(inner, underlay);
  const n = outerBandCount(end - start, zoom);
  const edges = underlay > inner ? [inner, underlay] : [inner];
  // Denser where the blur falls fastest, next to the line.
  for (let i = 1; i <= n; i++) edges.push(start + (end - start) * Math.pow(i / n, 1.3));
  return stackBands(target, edges).reverse();
}

// The arrowhead's blur, as strokes along its outline (the opaque head on
// top hides their inner half): each the distance it reaches outside the
// edge, and an opacity; widest first.
export function arrowHalo(deviation: number, zoom: number): Band[] {
  let end = deviation;
  while (blurredEdge(end, deviation) > FAINTEST && end < 50) end += deviation / 4;
  const n = outerBandCount(end, zoom);
  const edges = Array.from({ length: n + 1 }, (_, i) => (end * i) / n);
  return stackBands((d) => blurredEdge(d, deviation), edges).reverse();
}

// The opacity the stacked bands give at distance r (widest first, as drawn).
export function stackedOpacity(bands: readonly Band[], r: number): number {
  let clear = 1;
  for (const b of bands) if (r < b.reach) clear *= 1 - b.opacity;
  return 1 - clear;
}
