// The connections beneath the blocks: each a curve in three strokes (glow,
// hit area, visible line with its arrowhead), the pending connection's
// preview, the menu that deletes a connection and the hint about it.
import * as React from "react";
import { Info, Trash2 } from "lucide-react";
import {
  connectionCurve,
  connectionCurvePath,
  connectionLook,
  connectionTone,
  curveBox,
  curvePath,
  previewLook,
  TONE_COLORS,
  type Curve,
  type ConnectionTone,
} from "../../flow/editor";
import type { FlowConnection, Position } from "../../flow/types";

// The vector layer spans canvas coordinates 0 to 10000 both ways; lines
// outside that square are cut off.
export const VECTOR_LAYER_SIZE = 10000;

export interface DrawnConnection {
  connection: FlowConnection;
  from: Position;
  to: Position;
  loop: boolean;
}

const TONES: ConnectionTone[] = ["plain", "true", "false", "loop", "hover"];

// The blurred glows: the hovered line's, and the blue one of the pending
// connection's preview. Resting lines glow through their translucent
// underlay alone: in the web view's software drawing a blur filter is
// computed again over its whole region on every frame that changes anything
// in the layer, and blurring the resting lines (one filter per line, or one
// per colour over all its lines) made each frame of a drag on a canvas of
// 100 blocks take seconds.
const BLURRED: ReadonlySet<ConnectionTone> = new Set(["hover", "plain"]);

function Defs() {
  return (
    <defs>
      <style>
        {"@keyframes quenvart-loop-dash { from { stroke-dashoffset: 24; } to { stroke-dashoffset: 0; } }" +
          " @keyframes quenvart-line-tone { from { stroke: var(--conn-from-stroke); stroke-width: var(--conn-from-width); } }"}
      </style>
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
              <feGaussianBlur in="SourceGraphic" stdDeviation={tone === "hover" ? 2 : 1.5} result="blur" />
              <feMerge>
                <feMergeNode in="blur" />
                <feMergeNode in="SourceGraphic" />
              </feMerge>
            </filter>
          )}
        </React.Fragment>
      ))}
    </defs>
  );
}

interface PathProps {
  id: string;
  fromConnectorId: string;
  toConnectorId: string;
  fx: number;
  fy: number;
  tx: number;
  ty: number;
  loop: boolean;
  hovered: boolean;
  zoom: number;
  onHover: (id: string | null) => void;
  onOpenMenu: (id: string, at: Position) => void;
}

const loopDash: React.CSSProperties = { animation: "quenvart-loop-dash 0.7s linear infinite" };

// A glow's filter region is measured on the box of the shapes it draws; a
// straight line has no height and its glow (and the line with it) would
// vanish. This invisible box gives the region room around the curve.
function GlowRoom({ curve }: { curve: Curve }) {
  const b = curveBox(curve, 12);
  return <rect x={b.x} y={b.y} width={b.width} height={b.height} fill="none" stroke="none" pointerEvents="none" />;
}

// The strokes of one connection that glow: the underlay, and the line with
// its arrowhead. Redrawn only when its own ends or looks change.
const ConnectionStrokes = React.memo(function ConnectionStrokes(p: PathProps & { from: ConnectionTone | null }) {
  const curve = connectionCurve({ x: p.fx, y: p.fy }, { x: p.tx, y: p.ty }, p.fromConnectorId, p.toConnectorId);
  const d = curvePath(curve);
  const look = connectionLook({ fromConnectorId: p.fromConnectorId }, p.hovered, p.loop, p.zoom);
  const dash = look.dashed ? "8 4" : undefined;
  // A line that changed its tone is drawn anew in its new tone's group; it
  // comes from its former colour and width over 0.2 s.
  const was = p.from && p.from !== look.tone ? connectionLook({ fromConnectorId: p.fromConnectorId }, p.from === "hover", p.loop, p.zoom) : null;
  const change: React.CSSProperties | null = was
    ? ({ "--conn-from-stroke": was.color, "--conn-from-width": `${was.lineWidth}px`, animation: "quenvart-line-tone 0.2s" } as React.CSSProperties)
    : null;
  return (
    <g data-connection-strokes={p.id} data-tone={look.tone}>
      <path
        d={d}
        fill="none"
        stroke={look.color}
        strokeWidth={look.glowWidth}
        strokeOpacity={look.glowOpacity}
        strokeDasharray={dash}
        pointerEvents="none"
        data-testid="connection-underlay"
        style={look.dashed ? loopDash : undefined}
      />
      <path
        d={d}
        fill="none"
        stroke={look.color}
        strokeWidth={look.lineWidth}
        strokeDasharray={dash}
        markerEnd={`url(#conn-arrow-${look.tone})`}
        pointerEvents="none"
        data-testid="connection-line"
        style={{
          transition: "stroke 0.2s, stroke-width 0.2s",
          ...change,
          ...(look.dashed ? { animation: [loopDash.animation, change?.animation].filter(Boolean).join(", ") } : null),
        }}
      />
    </g>
  );
});

// Where hovering and clicks are taken: a wide transparent stroke over the
// line.
const ConnectionHit = React.memo(function ConnectionHit(p: PathProps) {
  const d = connectionCurvePath({ x: p.fx, y: p.fy }, { x: p.tx, y: p.ty }, p.fromConnectorId, p.toConnectorId);
  const look = connectionLook({ fromConnectorId: p.fromConnectorId }, p.hovered, p.loop, p.zoom);
  return (
    <g data-connection-id={p.id} data-tone={look.tone}>
      <path
        d={d}
        fill="none"
        stroke="transparent"
        strokeWidth={look.hitWidth}
        pointerEvents="stroke"
        style={{ cursor: "pointer" }}
        data-testid="connection-hit"
        onMouseEnter={() => p.onHover(p.id)}
        onMouseLeave={() => p.onHover(null)}
        onMouseDown={(e) => e.stopPropagation()}
        onClick={(e) => {
          e.stopPropagation();
          p.onOpenMenu(p.id, { x: e.clientX, y: e.clientY });
        }}
      />
    </g>
  );
});

export interface ConnectionLayerProps {
  drawn: readonly DrawnConnection[];
  hoveredId: string | null;
  zoom: number;
  preview: { from: Position; fromConnectorId: string; to: Position } | null;
  onHover: (id: string | null) => void;
  onOpenMenu: (id: string, at: Position) => void;
}

// The groups the lines glow in, bottom to top.
const GLOW_ORDER: ConnectionTone[] = ["plain", "true", "false", "loop", "hover"];

// The box of every curve of a group: the glow's filter region is measured
// on the group's box, which lines that are all straight and level would
// leave without height.
function GroupRoom({ curves }: { curves: Curve[] }) {
  if (curves.length === 0) return null;
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const c of curves) {
    const b = curveBox(c, 12);
    x0 = Math.min(x0, b.x);
    y0 = Math.min(y0, b.y);
    x1 = Math.max(x1, b.x + b.width);
    y1 = Math.max(y1, b.y + b.height);
  }
  return <rect x={x0} y={y0} width={x1 - x0} height={y1 - y0} fill="none" stroke="none" pointerEvents="none" />;
}

export function ConnectionLayer({ drawn, hoveredId, zoom, preview, onHover, onOpenMenu }: ConnectionLayerProps) {
  const p = preview ? previewLook(zoom) : null;
  const previewCurve = preview ? connectionCurve(preview.from, preview.to, preview.fromConnectorId, "left") : null;
  const previewPath = previewCurve ? curvePath(previewCurve) : "";
  // The tone each connection is drawn in and the one it had before, so that
  // a line that changes tone comes from its former look (and keeps saying
  // so, for its change to run to its end).
  const shownTones = React.useRef(new Map<string, { tone: ConnectionTone; from: ConnectionTone | null }>());
  const former = shownTones.current;
  const groups = new Map<ConnectionTone, { items: React.ReactElement[]; curves: Curve[] }>(GLOW_ORDER.map((t) => [t, { items: [], curves: [] }]));
  const tones = new Map<string, { tone: ConnectionTone; from: ConnectionTone | null }>();
  const hits: React.ReactElement[] = [];
  for (const { connection: c, from, to, loop } of drawn) {
    const hovered = hoveredId === c.id;
    const tone = connectionTone(c, hovered, loop);
    const prev = former.get(c.id);
    const was = !prev ? null : prev.tone !== tone ? prev.tone : prev.from;
    tones.set(c.id, { tone, from: was });
    const props: PathProps = {
      id: c.id,
      fromConnectorId: c.fromConnectorId,
      toConnectorId: c.toConnectorId,
      fx: from.x,
      fy: from.y,
      tx: to.x,
      ty: to.y,
      loop,
      hovered,
      zoom,
      onHover,
      onOpenMenu,
    };
    const group = groups.get(tone)!;
    group.items.push(<ConnectionStrokes key={c.id} {...props} from={was} />);
    if (tone === "hover") group.curves.push(connectionCurve(from, to, c.fromConnectorId, c.toConnectorId));
    hits.push(<ConnectionHit key={c.id} {...props} />);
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
      <Defs />
      {/* The lines in groups by colour, the hovered one on top with its
          blurred glow. */}
      {GLOW_ORDER.map((tone) => {
        const g = groups.get(tone)!;
        if (g.items.length === 0) return null;
        return tone === "hover" ? (
          <g key={tone} filter={`url(#conn-glow-${tone})`} data-glow={tone}>
            <GroupRoom curves={g.curves} />
            {g.items}
          </g>
        ) : (
          <g key={tone} data-glow={tone}>
            {g.items}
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
