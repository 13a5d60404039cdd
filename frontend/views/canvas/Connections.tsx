// The connections beneath the blocks: each a curve in three strokes (glow
// underlay, hit area, visible line with its arrowhead) and, at rest, the
// strokes that draw its blur; the pending connection's preview, the menu
// that deletes a connection and the hint about it.
import * as React from "react";
import { Info, Trash2 } from "lucide-react";
import {
  arrowHalo,
  connectionCurve,
  connectionCurvePath,
  connectionLook,
  connectionTone,
  curveBox,
  curvePath,
  glowHalo,
  GLOW_DEVIATION,
  HOVER_GLOW_DEVIATION,
  previewLook,
  TONE_COLORS,
  type Band,
  type Curve,
  type ConnectionTone,
} from "../../flow/editor";
import type { FlowBlock, FlowConnection, Position } from "../../flow/types";
import { ensureStyleSheet } from "../../theme/styleSheet";
import { useStoredBlock } from "./storeHooks";

// The vector layer spans canvas coordinates 0 to 10000 both ways; lines
// outside that square are cut off.
export const VECTOR_LAYER_SIZE = 10000;

// Where the layer finds the blocks a connection joins: each connection
// listens to its two blocks alone, so that a drag draws again only the
// connections of the moved block.
export interface ConnectionBlocks {
  subscribeBlock(blockId: string, listener: () => void): () => void;
  block(blockId: string): FlowBlock | undefined;
}

// A connector's point in canvas units on a block as it stands, or null
// while it cannot be placed (the block not yet laid out).
export type ConnectorPlace = (block: FlowBlock, connectorId: string) => Position | null;

const TONES: ConnectionTone[] = ["plain", "true", "false", "loop", "hover"];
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

function Defs({ zoom }: { zoom: number }) {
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
function restingHalo(zoom: number, loop: boolean): Halo {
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

// Both ends of a connection in canvas units, or null while either cannot
// be placed (the connection is then not drawn).
function useEnds(c: FlowConnection, blocks: ConnectionBlocks, place: ConnectorPlace): { from: Position; to: Position } | null {
  const a = useStoredBlock(blocks, c.fromBlockId);
  const b = useStoredBlock(blocks, c.toBlockId);
  return React.useMemo(() => {
    const from = a ? place(a, c.fromConnectorId) : null;
    const to = from && b ? place(b, c.toConnectorId) : null;
    return from && to ? { from, to } : null;
  }, [a, b, place, c.fromConnectorId, c.toConnectorId]);
}

interface PathProps {
  connection: FlowConnection;
  loop: boolean;
  hovered: boolean;
  zoom: number;
  blocks: ConnectionBlocks;
  place: ConnectorPlace;
}

const loopDash = "quenvart-loop-dash 0.7s linear infinite";

// A glow's filter region is measured on the box of the shapes it draws; a
// straight line has no height and its glow (and the line with it) would
// vanish. This invisible box gives the region room around the curve.
function GlowRoom({ curve }: { curve: Curve }) {
  const b = curveBox(curve, 12);
  return <rect x={b.x} y={b.y} width={b.width} height={b.height} fill="none" stroke="none" pointerEvents="none" />;
}

// The strokes of one connection that glow: the halo of a resting line (its
// blur), the underlay, and the line with its arrowhead. Drawn again only
// when its own ends or looks change.
const ConnectionStrokes = React.memo(function ConnectionStrokes(p: PathProps & { from: ConnectionTone | null }) {
  const ends = useEnds(p.connection, p.blocks, p.place);
  if (!ends) return null;
  const { id, fromConnectorId, toConnectorId } = p.connection;
  const curve = connectionCurve(ends.from, ends.to, fromConnectorId, toConnectorId);
  const d = curvePath(curve);
  const look = connectionLook({ fromConnectorId }, p.hovered, p.loop, p.zoom);
  // A line that changed its tone is drawn anew in its new tone's group; it
  // comes from its former colour and width over 0.2 s.
  const was = p.from && p.from !== look.tone ? connectionLook({ fromConnectorId }, p.from === "hover", p.loop, p.zoom) : null;
  const change: React.CSSProperties | null = was
    ? ({ "--conn-from-stroke": was.color, "--conn-from-width": `${was.lineWidth}px`, animation: "quenvart-line-tone 0.2s" } as React.CSSProperties)
    : null;
  const halo = look.tone === "hover" ? null : restingHalo(p.zoom, p.loop).strokes;
  const tone = `conn-tone-${look.tone}${look.dashed ? " conn-dashed" : ""}`;
  return (
    <>
      {look.tone === "hover" && <GlowRoom curve={curve} />}
      {halo?.map((band, k) => (
        <path
          key={k}
          d={d}
          className={`conn-halo ${tone}`}
          strokeWidth={band.width}
          strokeOpacity={band.opacity}
          markerEnd={band.arrow ? `url(#conn-arrow-glow-${look.tone}-${k})` : undefined}
          data-connection-strokes={id}
          data-testid="connection-halo"
        />
      ))}
      <path d={d} className={`conn-underlay ${tone}`} strokeWidth={look.glowWidth} data-connection-strokes={id} data-testid="connection-underlay" />
      <path
        d={d}
        className={`conn-line ${tone}`}
        strokeWidth={look.lineWidth}
        data-connection-strokes={id}
        data-tone={look.tone}
        data-testid="connection-line"
        style={change ? { ...change, ...(look.dashed ? { animation: `${loopDash}, ${change.animation}` } : null) } : undefined}
      />
    </>
  );
});

// Where hovering and clicks are taken: a wide transparent stroke over the
// line.
const ConnectionHit = React.memo(function ConnectionHit(
  p: PathProps & { onHover: (id: string | null) => void; onOpenMenu: (id: string, at: Position) => void },
) {
  const ends = useEnds(p.connection, p.blocks, p.place);
  if (!ends) return null;
  const { id, fromConnectorId, toConnectorId } = p.connection;
  const d = connectionCurvePath(ends.from, ends.to, fromConnectorId, toConnectorId);
  const look = connectionLook({ fromConnectorId }, p.hovered, p.loop, p.zoom);
  return (
    <path
      d={d}
      className="conn-hit"
      strokeWidth={look.hitWidth}
      data-connection-id={id}
      data-tone={look.tone}
      data-testid="connection-hit"
      onMouseEnter={() => p.onHover(id)}
      onMouseLeave={() => p.onHover(null)}
      onMouseDown={(e) => e.stopPropagation()}
      onClick={(e) => {
        e.stopPropagation();
        p.onOpenMenu(id, { x: e.clientX, y: e.clientY });
      }}
    />
  );
});

export interface ConnectionLayerProps {
  connections: readonly FlowConnection[];
  loopConnections: ReadonlySet<string>;
  blocks: ConnectionBlocks;
  place: ConnectorPlace;
  hoveredId: string | null;
  zoom: number;
  preview: { from: Position; fromConnectorId: string; to: Position } | null;
  onHover: (id: string | null) => void;
  onOpenMenu: (id: string, at: Position) => void;
}

// The groups the lines are drawn in, bottom to top.
const GROUP_ORDER: ConnectionTone[] = ["plain", "true", "false", "loop", "hover"];

export function ConnectionLayer({ connections, loopConnections, blocks, place, hoveredId, zoom, preview, onHover, onOpenMenu }: ConnectionLayerProps) {
  ensureConnectionSheet();
  const p = preview ? previewLook(zoom) : null;
  const previewCurve = preview ? connectionCurve(preview.from, preview.to, preview.fromConnectorId, "left") : null;
  const previewPath = previewCurve ? curvePath(previewCurve) : "";
  // The tone each connection is drawn in and the one it had before, so that
  // a line that changes tone comes from its former look (and keeps saying
  // so, for its change to run to its end).
  const shownTones = React.useRef(new Map<string, { tone: ConnectionTone; from: ConnectionTone | null }>());
  const former = shownTones.current;
  const groups = new Map<ConnectionTone, React.ReactElement[]>(GROUP_ORDER.map((t) => [t, []]));
  const tones = new Map<string, { tone: ConnectionTone; from: ConnectionTone | null }>();
  const hits: React.ReactElement[] = [];
  for (const c of connections) {
    // A connection whose blocks are not measured yet has no place to be
    // drawn: the layer is drawn again once they are (a new `place`), and
    // until then it costs nothing (a canvas just loaded is drawn block
    // first, its connections a moment later).
    const a = blocks.block(c.fromBlockId);
    const b = a && blocks.block(c.toBlockId);
    if (!b || !place(a, c.fromConnectorId) || !place(b, c.toConnectorId)) continue;
    const hovered = hoveredId === c.id;
    const loop = loopConnections.has(c.id);
    const tone = connectionTone(c, hovered, loop);
    const prev = former.get(c.id);
    const was = !prev ? null : prev.tone !== tone ? prev.tone : prev.from;
    tones.set(c.id, { tone, from: was });
    const props: PathProps = { connection: c, loop, hovered, zoom, blocks, place };
    groups.get(tone)!.push(<ConnectionStrokes key={c.id} {...props} from={was} />);
    hits.push(<ConnectionHit key={c.id} {...props} onHover={onHover} onOpenMenu={onOpenMenu} />);
  }
  React.useLayoutEffect(() => {
    shownTones.current = tones;
  });
  return (
    <svg
      className="pointer-events-none absolute left-0 top-0 overflow-hidden"
      width={VECTOR_LAYER_SIZE}
      height={VECTOR_LAYER_SIZE}
      viewBox={`0 0 ${VECTOR_LAYER_SIZE} ${VECTOR_LAYER_SIZE}`}
      data-testid="connection-layer"
    >
      <Defs zoom={zoom} />
      {/* The lines in groups by colour, the hovered one on top with its
          blurred glow. */}
      {GROUP_ORDER.map((tone) => {
        const items = groups.get(tone)!;
        if (items.length === 0) return null;
        return tone === "hover" ? (
          <g key={tone} filter={`url(#conn-glow-${tone})`} data-glow={tone}>
            {items}
          </g>
        ) : (
          <g key={tone} data-glow={tone}>
            {items}
          </g>
        );
      })}
      <g data-testid="connection-hits">{hits}</g>
      {previewCurve && p && (
        <g data-testid="connection-preview" pointerEvents="none">
          <path d={previewPath} fill="none" stroke={TONE_COLORS.plain} strokeWidth={p.underlayWidth} strokeOpacity={0.1} />
          <g filter="url(#conn-glow-plain)">
            <GlowRoom curve={previewCurve} />
            <path d={previewPath} fill="none" stroke={TONE_COLORS.plain} strokeWidth={p.lineWidth} strokeDasharray="6,4" markerEnd="url(#conn-arrow-plain)" />
          </g>
        </g>
      )}
    </svg>
  );
}

export interface ConnectionMenuProps {
  position: Position;
  onDelete: () => void;
  onClose: () => void;
}

// The small menu of one connection; its bottom centre stands 8 pixels above
// the click. A press anywhere outside it closes it.
export function ConnectionMenu({ position, onDelete, onClose }: ConnectionMenuProps) {
  const box = React.useRef<HTMLDivElement>(null);
  React.useEffect(() => {
    const outside = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) onClose();
    };
    document.addEventListener("mousedown", outside, true);
    return () => document.removeEventListener("mousedown", outside, true);
  }, [onClose]);
  return (
    <div
      ref={box}
      role="menu"
      data-testid="connection-menu"
      className="fixed z-50 -translate-x-1/2 -translate-y-full border border-[#525252] bg-[#262626] p-2"
      style={{ left: position.x, top: position.y - 8 }}
    >
      <button
        type="button"
        role="menuitem"
        className="flex items-center gap-2 whitespace-nowrap px-2 py-1 text-xs text-[#fa4d56] hover:bg-[#393939]"
        onClick={onDelete}
      >
        <Trash2 className="size-3.5" aria-hidden="true" />
        Delete Connection
      </button>
    </div>
  );
}

export function ConnectionHint() {
  return (
    <div className="pointer-events-none absolute bottom-4 right-4 flex items-center gap-2 border border-[#4589ff4d] bg-[#4589ff1a] px-3 py-2 text-xs text-[#78a9ff]">
      <Info className="size-3.5" aria-hidden="true" />
      💡 Click on any connection line to delete it
    </div>
  );
}
