// The connections beneath the blocks, in groups by tone (the hovered one on
// top with its blurred glow), their hit areas above them, and the pending
// connection's preview.
import * as React from "react";
import { connectionCurve, connectionTone, curvePath, previewLook, TONE_COLORS, type ConnectionTone } from "../../flow/editor";
import type { FlowConnection, Position } from "../../flow/types";
import { ConnectionDefs, ensureConnectionSheet, GlowRoom } from "./connectionGlow";
import { ConnectionHit, ConnectionStrokes, type ConnectionBlocks, type ConnectorPlace, type PathProps } from "./ConnectionPath";

export type { ConnectionBlocks, ConnectorPlace } from "./ConnectionPath";

// The vector layer spans canvas coordinates 0 to 10000 both ways; lines
// outside that square are cut off.
export const VECTOR_LAYER_SIZE = 10000;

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
  // Drawn again when a block is measured for the first time: a canvas just
  // loaded is drawn blocks first, its connections once the blocks are laid
  // out, and until then a connection costs nothing. A block measured anew
  // redraws only its own connections (each listens to its blocks' sizes).
  React.useSyncExternalStore(blocks.subscribeFirstMeasured, blocks.firstMeasured);
  for (const c of connections) {
    if (!blocks.size(c.fromBlockId) || !blocks.size(c.toBlockId)) continue;
    if (!blocks.block(c.fromBlockId) || !blocks.block(c.toBlockId)) continue;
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
      <ConnectionDefs zoom={zoom} />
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

