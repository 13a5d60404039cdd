// One connection: the strokes that glow (halo, underlay, the line with its
// arrowhead) and the wide transparent stroke that takes hovering and
// clicks. Each listens to its two blocks alone.
import * as React from "react";
import { connectionCurve, connectionCurvePath, connectionLook, curvePath, type ConnectionTone } from "../../flow/editor";
import type { Size } from "../../flow/editor";
import type { FlowBlock, FlowConnection, Position } from "../../flow/types";
import { GlowRoom, restingHalo } from "./connectionGlow";
import { useMeasuredSize, useStoredBlock, type BlockSizes } from "./storeHooks";

// Where the layer finds the blocks a connection joins and their measured
// sizes: each connection listens to its two blocks alone, so that a drag
// draws again only the connections of the moved block, and a block laid out
// anew only its own.
export interface ConnectionBlocks extends BlockSizes {
  subscribeBlock(blockId: string, listener: () => void): () => void;
  block(blockId: string): FlowBlock | undefined;
}

// A connector's point in canvas units on a block as it stands with its
// measured size, or null while it cannot be placed (the block not yet laid
// out).
export type ConnectorPlace = (block: FlowBlock, size: Size | undefined, connectorId: string) => Position | null;

// Both ends of a connection in canvas units, or null while either cannot
// be placed (the connection is then not drawn).
function useEnds(c: FlowConnection, blocks: ConnectionBlocks, place: ConnectorPlace): { from: Position; to: Position } | null {
  const a = useStoredBlock(blocks, c.fromBlockId);
  const b = useStoredBlock(blocks, c.toBlockId);
  const aSize = useMeasuredSize(blocks, c.fromBlockId);
  const bSize = useMeasuredSize(blocks, c.toBlockId);
  return React.useMemo(() => {
    const from = a ? place(a, aSize, c.fromConnectorId) : null;
    const to = from && b ? place(b, bSize, c.toConnectorId) : null;
    return from && to ? { from, to } : null;
  }, [a, b, aSize, bSize, place, c.fromConnectorId, c.toConnectorId]);
}

export interface PathProps {
  connection: FlowConnection;
  loop: boolean;
  hovered: boolean;
  zoom: number;
  blocks: ConnectionBlocks;
  place: ConnectorPlace;
}

const loopDash = "quenvart-loop-dash 0.7s linear infinite";

// The strokes of one connection that glow: the halo of a resting line (its
// blur), the underlay, and the line with its arrowhead. Drawn again only
// when its own ends or looks change.
export const ConnectionStrokes = React.memo(function ConnectionStrokes(p: PathProps & { from: ConnectionTone | null }) {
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
export const ConnectionHit = React.memo(function ConnectionHit(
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

