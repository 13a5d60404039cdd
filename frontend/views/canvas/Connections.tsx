// The connections beneath the blocks: each a curve in three strokes (glow,
// hit area, visible line with its arrowhead), the pending connection's
// preview, the menu that deletes a connection and the hint about it.
import * as React from "react";
import { Info, Trash2 } from "lucide-react";
import { connectionCurve, connectionLook, curveBox, curvePath, previewLook, TONE_COLORS, type Curve, type ConnectionTone } from "../../flow/editor";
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

function Defs() {
  return (
    <defs>
      <style>{"@keyframes quenvart-loop-dash { from { stroke-dashoffset: 24; } to { stroke-dashoffset: 0; } }"}</style>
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
          {/* One glow per line colour, shared by every connection of that colour. */}
          <filter id={`conn-glow-${tone}`} x="-30%" y="-30%" width="160%" height="160%">
            <feGaussianBlur in="SourceGraphic" stdDeviation={tone === "hover" ? 2 : 1.5} result="blur" />
            <feMerge>
              <feMergeNode in="blur" />
              <feMergeNode in="SourceGraphic" />
            </feMerge>
          </filter>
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

// One connection; redrawn only when its own ends or looks change.
const ConnectionPath = React.memo(function ConnectionPath(p: PathProps) {
  const curve = connectionCurve({ x: p.fx, y: p.fy }, { x: p.tx, y: p.ty }, p.fromConnectorId, p.toConnectorId);
  const d = curvePath(curve);
  const look = connectionLook({ fromConnectorId: p.fromConnectorId }, p.hovered, p.loop, p.zoom);
  const dash = look.dashed ? "8 4" : undefined;
  const events = {
    onMouseEnter: () => p.onHover(p.id),
    onMouseLeave: () => p.onHover(null),
    onMouseDown: (e: React.MouseEvent) => e.stopPropagation(),
    onClick: (e: React.MouseEvent) => {
      e.stopPropagation();
      p.onOpenMenu(p.id, { x: e.clientX, y: e.clientY });
    },
  };
  return (
    <g data-connection-id={p.id} data-tone={look.tone}>
      {/* The glow filter of the line's colour over the underlay, the line and
          its arrowhead together: one blurred layer per connection. */}
      <g filter={`url(#conn-glow-${look.tone})`} data-testid="connection-glow">
        <GlowRoom curve={curve} />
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
          pointerEvents="stroke"
          data-testid="connection-line"
          style={{
            cursor: "pointer",
            transition: "stroke 0.2s, stroke-width 0.2s",
            ...(look.dashed ? loopDash : null),
          }}
          {...events}
        />
        <path
          // The arrowhead rides on a stroke-less copy of the curve, drawn anew
          // when the tone changes (the web view keeps a changed arrowhead
          // reference pointing at the old arrowhead), so that the line itself
          // stays and its colour and width change over 0.2 s.
          key={look.tone}
          d={d}
          fill="none"
          stroke="none"
          strokeWidth={look.lineWidth}
          markerEnd={`url(#conn-arrow-${look.tone})`}
          pointerEvents="none"
          data-testid="connection-arrow"
        />
      </g>
      <path
        d={d}
        fill="none"
        stroke="transparent"
        strokeWidth={look.hitWidth}
        pointerEvents="stroke"
        style={{ cursor: "pointer" }}
        data-testid="connection-hit"
        {...events}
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

export function ConnectionLayer({ drawn, hoveredId, zoom, preview, onHover, onOpenMenu }: ConnectionLayerProps) {
  const p = preview ? previewLook(zoom) : null;
  const previewCurve = preview ? connectionCurve(preview.from, preview.to, preview.fromConnectorId, "left") : null;
  const previewPath = previewCurve ? curvePath(previewCurve) : "";
  return (
    <svg
      className="pointer-events-none absolute left-0 top-0 overflow-hidden"
      width={VECTOR_LAYER_SIZE}
      height={VECTOR_LAYER_SIZE}
      viewBox={`0 0 ${VECTOR_LAYER_SIZE} ${VECTOR_LAYER_SIZE}`}
      data-testid="connection-layer"
    >
      <Defs />
      {drawn.map(({ connection: c, from, to, loop }) => (
        <ConnectionPath
          key={c.id}
          id={c.id}
          fromConnectorId={c.fromConnectorId}
          toConnectorId={c.toConnectorId}
          fx={from.x}
          fy={from.y}
          tx={to.x}
          ty={to.y}
          loop={loop}
          hovered={hoveredId === c.id}
          zoom={zoom}
          onHover={onHover}
          onOpenMenu={onOpenMenu}
        />
      ))}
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
