// How connections glow: the one style sheet their strokes share by class,
// the markers and filters of every tone (arrowheads, the hovered line's
// blurred glow, the arrowhead's blur band by band), and a resting line's
// halo at a zoom, its blur drawn as translucent strokes.
import * as React from "react";
import {
  arrowHalo,
  connectionLook,
  curveBox,
  glowHalo,
  GLOW_DEVIATION,
  HOVER_GLOW_DEVIATION,
  TONE_COLORS,
  type Band,
  type Curve,
  type ConnectionTone,
} from "../../flow/editor";
import { ensureStyleSheet } from "../../theme/styleSheet";

export const TONES: ConnectionTone[] = ["plain", "true", "false", "loop", "hover"];
const RESTING: ConnectionTone[] = ["plain", "true", "false", "loop"];

// The blurred glows drawn by a filter: the hovered line's, and the blue one
// of the pending connection's preview. The resting lines draw the same blur
// as strokes (flow/editor/lineGlow).
const BLURRED: ReadonlySet<ConnectionTone> = new Set(["hover", "plain"]);

const ARROW_VIEW_SCALE = 0.6; // viewBox units to stroke widths: 10 units fit the 8 × 6 box at 0.6

// What the strokes share is in one style sheet, by class: colours, the
// underlay's opacity, dashes, arrowheads, transitions. A stroke carries only
// its curve and the widths (and halo opacities) of the zoom. Hundreds of
// connections with a handful of strokes each are set up and styled far
// faster by class than each with its own presentation attributes.
const SHEET_ID = "quenvart-connections";

function connectionRules(): string {
  const rules = [
    "@keyframes quenvart-loop-dash { from { stroke-dashoffset: 24; } to { stroke-dashoffset: 0; } }",
    "@keyframes quenvart-line-tone { from { stroke: var(--conn-from-stroke); stroke-width: var(--conn-from-width); } }",
    ".conn-halo, .conn-underlay, .conn-line { fill: none; pointer-events: none; }",
    ".conn-halo { stroke-linecap: round; }",
    ".conn-line { transition: stroke 0.2s, stroke-width 0.2s; }",
    ".conn-hit { fill: none; stroke: transparent; pointer-events: stroke; cursor: pointer; }",
  ];
  for (const tone of TONES) {
    const look = connectionLook({ fromConnectorId: tone === "true" || tone === "false" ? tone : "right" }, tone === "hover", tone === "loop", 1);
    rules.push(`.conn-tone-${tone} { stroke: ${TONE_COLORS[tone]}; }`);
    rules.push(`.conn-underlay.conn-tone-${tone} { stroke-opacity: ${look.glowOpacity}; }`);
    rules.push(`.conn-line.conn-tone-${tone} { marker-end: url(#conn-arrow-${tone}); }`);
  }
  rules.push(".conn-dashed { stroke-dasharray: 8 4; animation: quenvart-loop-dash 0.7s linear infinite; }");
  return rules.join("\n");
}

export function ensureConnectionSheet(doc: Document = document): void {
  ensureStyleSheet(SHEET_ID, connectionRules, doc);
}

export function ConnectionDefs({ zoom }: { zoom: number }) {
  return (
    <defs>
      {TONES.map((tone) => (
        <React.Fragment key={tone}>
          <marker
            id={`conn-arrow-${tone}`}
            viewBox="0 0 10 10"
            refX={9}
            refY={5}
            markerWidth={tone === "hover" ? 9 : 8}
            markerHeight={tone === "hover" ? 7 : 6}
            markerUnits="strokeWidth"
            orient="auto"
          >
            <path d="M 0 0 L 10 5 L 0 10 z" fill={TONE_COLORS[tone]} />
          </marker>
          {BLURRED.has(tone) && (
            <filter id={`conn-glow-${tone}`} x="-30%" y="-30%" width="160%" height="160%">
              <feGaussianBlur in="SourceGraphic" stdDeviation={tone === "hover" ? HOVER_GLOW_DEVIATION : GLOW_DEVIATION} result="blur" />
              <feMerge>
                <feMergeNode in="blur" />
                <feMergeNode in="SourceGraphic" />
              </feMerge>
            </filter>
          )}
        </React.Fragment>
      ))}
      {/* The arrowhead's blur, band by band: the line's arrowhead box and
          placement on each halo stroke, its outline stroked out to the
          band's reach. */}
      {RESTING.map((tone) => {
        const halo = restingHalo(zoom, tone === "loop");
        return halo.strokes.map((band, k) => {
          const arrow = halo.arrow[k];
          if (!arrow) return null;
          const perUnit = ARROW_VIEW_SCALE * halo.lineWidth;
          return (
            <marker
              key={`${tone}-${k}`}
              id={`conn-arrow-glow-${tone}-${k}`}
              viewBox="0 0 10 10"
              refX={9}
              refY={5}
              markerWidth={(8 * halo.lineWidth) / band.width}
              markerHeight={(6 * halo.lineWidth) / band.width}
              markerUnits="strokeWidth"
              orient="auto"
              overflow="visible"
            >
              <path
                d="M 0 0 L 10 5 L 0 10 z"
                fill="none"
                stroke={TONE_COLORS[tone]}
                strokeOpacity={arrow.opacity}
                strokeWidth={(2 * arrow.reach) / perUnit}
                strokeLinejoin="round"
              />
            </marker>
          );
        });
      })}
    </defs>
  );
}

interface HaloStroke {
  width: number;
  opacity: number;
  // It carries a band of the arrowhead's blur.
  arrow: boolean;
}

interface Halo {
  lineWidth: number;
  strokes: HaloStroke[];
  arrow: Band[];
}

// A resting line's glow at a zoom: the halo strokes (widest first) and the
// arrowhead's bands that go with them. A loop line's has its own opacity:
// its underlay is stronger (0.18), and so is its blur.
const haloCache = new Map<string, Halo>();
export function restingHalo(zoom: number, loop: boolean): Halo {
  const key = `${loop ? "loop" : "line"} ${zoom}`;
  let h = haloCache.get(key);
  if (!h) {
    // The underlay and line of every resting connection of a kind have these
    // widths; the blur does not depend on their opacity but for the underlay's.
    const look = connectionLook({ fromConnectorId: "right" }, false, loop, zoom);
    const bands = glowHalo({ lineWidth: look.lineWidth, underlayWidth: look.glowWidth, underlayOpacity: look.glowOpacity, deviation: GLOW_DEVIATION }, zoom);
    const arrow = arrowHalo(GLOW_DEVIATION, zoom);
    // One arrowhead band on each halo stroke, from the widest in; the
    // arrowhead has as many bands as fit.
    const strokes = bands.map((b, k) => ({ width: 2 * b.reach, opacity: b.opacity, arrow: k < arrow.length }));
    h = { lineWidth: look.lineWidth, strokes, arrow: arrow.slice(0, strokes.length) };
    if (haloCache.size > 128) haloCache.clear();
    haloCache.set(key, h);
  }
  return h;
}

// A glow's filter region is measured on the box of the shapes it draws; a
// straight line has no height and its glow (and the line with it) would
// vanish. This invisible box gives the region room around the curve.
export function GlowRoom({ curve }: { curve: Curve }) {
  const b = curveBox(curve, 12);
  return <rect x={b.x} y={b.y} width={b.width} height={b.height} fill="none" stroke="none" pointerEvents="none" />;
}

