// React Flow drawing the canvas benchmark's graph: the same block and
// connection rows as the program's store returns them, cards of the same
// size and content, connections on the same curve with an arrowhead. The
// benchmark calls window.peer.mount(reply text, container) and times it to
// "drawn". The container lies in a shadow root of the program's own page
// (the window shows no document in a frame), which keeps the two pages'
// style sheets apart.
import { createRoot, type Root } from "react-dom/client";
import { memo } from "react";
import {
  BaseEdge,
  Handle,
  Position,
  ReactFlow,
  type Edge,
  type EdgeProps,
  type Node,
  type NodeProps,
} from "@xyflow/react";
import "@xyflow/react/dist/style.css";
import "./card.css";
import { connectionCurvePath } from "../../../../frontend/flow/editor/geometry";

interface BlockRow {
  block_id: string;
  block_type: string;
  title: string;
  description: string;
  position_x: number;
  position_y: number;
}
interface ConnectionRow {
  id: string;
  from_block_id: string;
  from_connector_id: string;
  to_block_id: string;
  to_connector_id: string;
}
type CardData = { title: string; description: string; type: string; condition: boolean };

const COLORS: Record<string, string> = { input: "#4589ff", process: "#a56eff", output: "#42be65" };

const handle = (side: "left" | "right", top: string, color: string): React.CSSProperties => ({
  width: 12,
  height: 12,
  borderRadius: 0,
  background: "#1e1e1e",
  border: `1px solid ${color}`,
  top,
  [side]: -7,
});

// The program's card: a 2 px bar, the category row, the icon and title, the
// description; 176 px wide, the connectors on its sides.
const Card = memo(function Card({ data }: NodeProps<Node<CardData>>) {
  const color = COLORS[data.type] ?? "#525252";
  return (
    <div className="card">
      <div style={{ height: 2, background: color }} />
      <div className="body">
        <div className="row1">
          <span style={{ width: 8, height: 8, background: color, flexShrink: 0 }} />
          <span className="cat" style={{ color }}>
            {data.type}
          </span>
        </div>
        <div className="row2">
          <span className="icon" />
          <span className="title">{data.title}</span>
        </div>
        <div className="desc">{data.description}</div>
      </div>
      <Handle type="target" position={Position.Left} id="left" style={handle("left", "50%", "#525252")} />
      {data.condition ? (
        <>
          <Handle type="source" position={Position.Right} id="true" style={handle("right", "25%", "#42be65")} />
          <Handle type="source" position={Position.Right} id="false" style={handle("right", "75%", "#fa4d56")} />
        </>
      ) : (
        <Handle type="source" position={Position.Right} id="right" style={handle("right", "50%", "#525252")} />
      )}
    </div>
  );
});

const EDGE_COLORS: Record<string, string> = { true: "#42be65", false: "#fa4d56" };

// The program's curve between the two connectors, with an arrowhead.
const Curve = memo(function Curve(p: EdgeProps) {
  const from = p.sourceHandleId ?? "right";
  const path = connectionCurvePath({ x: p.sourceX, y: p.sourceY }, { x: p.targetX, y: p.targetY }, from, p.targetHandleId ?? "left");
  const tone = EDGE_COLORS[from] ? from : "plain";
  return (
    <BaseEdge
      path={path}
      markerEnd={`url(#peer-arrow-${tone})`}
      interactionWidth={14}
      style={{ stroke: EDGE_COLORS[from] ?? "#4589ff", strokeWidth: 1.5 }}
    />
  );
});

const nodeTypes = { card: Card };
const edgeTypes = { curve: Curve };

function Arrows() {
  return (
    <svg width={0} height={0} style={{ position: "absolute" }}>
      <defs>
        {Object.entries({ plain: "#4589ff", true: "#42be65", false: "#fa4d56" }).map(([tone, color]) => (
          <marker
            key={tone}
            id={`peer-arrow-${tone}`}
            viewBox="0 0 10 10"
            refX={9}
            refY={5}
            markerWidth={8}
            markerHeight={6}
            markerUnits="strokeWidth"
            orient="auto"
          >
            <path d="M 0 0 L 10 5 L 0 10 z" fill={color} />
          </marker>
        ))}
      </defs>
    </svg>
  );
}

// Uncontrolled: React Flow keeps the nodes in its own store and applies a
// drag there, its fastest way (a drag step is drawn in the same task).
function Flow({ nodes, edges }: { nodes: Node<CardData>[]; edges: Edge[] }) {
  return (
    <>
      <Arrows />
      <ReactFlow
        defaultNodes={nodes}
        defaultEdges={edges}
        nodeTypes={nodeTypes}
        edgeTypes={edgeTypes}
        defaultViewport={{ x: 0, y: 0, zoom: 1 }}
        minZoom={0.1}
        maxZoom={5}
        proOptions={{ hideAttribution: true }}
        colorMode="dark"
      />
    </>
  );
}

let root: Root | null = null;

// Rows to nodes and edges, then the editor; from the reply text the store's
// command gave the program's page.
function mount(replyText: string, container: HTMLElement): void {
  const details = JSON.parse(replyText).value as { blocks: BlockRow[]; connections: ConnectionRow[] };
  const nodes: Node<CardData>[] = details.blocks.map((b) => ({
    id: b.block_id,
    type: "card",
    position: { x: b.position_x, y: b.position_y },
    data: { title: b.title, description: b.description, type: b.block_type, condition: b.block_id.startsWith("element-exists-") },
  }));
  const edges: Edge[] = details.connections.map((c) => ({
    id: c.id,
    type: "curve",
    source: c.from_block_id,
    sourceHandle: c.from_connector_id,
    target: c.to_block_id,
    targetHandle: c.to_connector_id,
  }));
  unmount();
  root = createRoot(container);
  root.render(<Flow nodes={nodes} edges={edges} />);
}

function unmount(): void {
  root?.unmount();
  root = null;
}

(window as unknown as { peer: unknown }).peer = { mount, unmount };
