// One block on the canvas: a card with its category colour, icon, title,
// description, connectors, run state and loop marker. It owns no flow data:
// drags, connector clicks and button presses go to the editor.
import * as React from "react";
import {
  Download,
  FileCode,
  FileText,
  Globe,
  ListFilter,
  Pickaxe,
  RefreshCw,
  Settings,
  Trash2,
  Workflow,
  type LucideIcon,
} from "lucide-react";
import { BlockIcon } from "./BlockIcon";
import { blockCatalog, blockConnectors, blockIconPath, blockKind, categoryColors } from "../../flow/catalog";
import { blockGlow, dragPosition, isBlockConfigured, mixGlows, shadowText, type ConnectorRef, type Shadow } from "../../flow/editor";
import type { BlockCategory, BlockConfig, BlockRef, Position } from "../../flow/types";
import { cn } from "../../theme/utils";
import { PulsingDot, Spinning, useFade } from "../run/frames";
import { ensureCanvasBlockSheet, type ConnectorLookName } from "./canvasBlockSheet";

export type BlockRunStatus = "idle" | "running" | "success" | "error";

export interface CanvasBlockProps {
  id: string;
  type: string;
  title: string;
  description: string;
  position: Position;
  config: BlockConfig;
  runStatus?: BlockRunStatus | string;
  iterationCount?: number;
  isLoopBlock?: boolean;
  onDrag: (blockId: string, position: Position) => void;
  dragScale?: number;
  onConnectorClick: (blockId: string, connectorId: string) => void;
  onConfigClick: (blockId: string) => void;
  onDelete?: (blockId: string) => void;
  isConnecting: boolean;
  activeConnector?: ConnectorRef | null;
  blockRef?: BlockRef;
}

const FALLBACK_ICONS: Readonly<Record<string, LucideIcon>> = {
  globe: Globe,
  "file-text": FileText,
  "list-filter": ListFilter,
  "file-code": FileCode,
  pickaxe: Pickaxe,
  workflow: Workflow,
  download: Download,
};

const STATUS_DOTS: Readonly<Record<string, { color: string; title: string; pulse?: boolean }>> = {
  running: { color: "#42be65", title: "Running", pulse: true },
  success: { color: "#42be65", title: "Completed" },
  error: { color: "#fa4d56", title: "Failed" },
};

// Each connector's side and tooltip; its height on the side is the style
// sheet's (a half, a quarter, three quarters of the body).
const CONNECTOR_PLACES: Readonly<Record<string, { side: "left" | "right"; title: string }>> = {
  left: { side: "left", title: "Input — connect from previous block" },
  right: { side: "right", title: "Output — connect to next block" },
  true: { side: "right", title: "True path" },
  false: { side: "right", title: "False path" },
};

// A connector's colours, first matching row (canvasBlockSheet draws them).
function connectorLook(blockId: string, connectorId: string, isConnecting: boolean, active?: ConnectorRef | null): ConnectorLookName {
  if (active && active.blockId === blockId && active.connectorId === connectorId) return "active";
  if (isConnecting && (!active || active.blockId !== blockId)) return "target";
  if (connectorId === "true") return "true";
  if (connectorId === "false") return "false";
  return "plain";
}

function KindIcon({ kind }: { kind: string }) {
  if (blockIconPath(kind)) return <BlockIcon blockType={kind} className="canvas-block-icon" />;
  const Fallback = FALLBACK_ICONS[blockCatalog[kind]?.fallbackIcon ?? ""] ?? Settings;
  return <Fallback className="canvas-block-icon" aria-hidden="true" data-fallback-icon={kind} />;
}

// The configure and delete buttons of a hovered block; their presses never
// start a drag and never reach the canvas.
function HoverButton(props: { kind: string; label: string; title?: string; place: string; onPress: () => void; children: React.ReactNode }) {
  const stop = (e: React.SyntheticEvent) => e.stopPropagation();
  return (
    <button
      type="button"
      data-block-button={props.kind}
      aria-label={props.label}
      title={props.title}
      className={cn("group/btn absolute top-1.5 flex size-5 items-center justify-center bg-[#2d2d2d] hover:bg-[#3d3d3d]", props.place)}
      onPointerDown={stop}
      onMouseDown={stop}
      onClick={(e) => {
        e.stopPropagation();
        props.onPress();
      }}
    >
      {props.children}
    </button>
  );
}

// The glow around the card, on a layer of its own the size of the card's
// border box: it changes over 300 ms on the page's frame clock (a CSS
// transition would be drawn at the display's rate), and each step redraws
// this layer alone.
// Without a glow there is no layer: most blocks have none, and a canvas of
// hundreds of blocks is laid out and painted with one element fewer each.
function BlockGlow({ glow, instant }: { glow: readonly Shadow[]; instant: boolean }) {
  const shown = useFade(glow, mixGlows, instant);
  if (shown.length === 0) return null;
  return (
    <div
      aria-hidden="true"
      data-testid="block-glow"
      className="pointer-events-none absolute -inset-px"
      style={{ boxShadow: shadowText(shown) }}
    />
  );
}

function LoopIcon({ spinning }: { spinning: boolean }) {
  return (
    <Spinning spinning={spinning}>
      <RefreshCw className="size-2.5" aria-hidden="true" />
    </Spinning>
  );
}

interface DragStart {
  pointerId: number;
  pointer: Position;
  block: Position;
}

function CanvasBlockView(props: CanvasBlockProps) {
  ensureCanvasBlockSheet();
  const {
    id,
    type,
    title,
    description,
    position,
    config,
    runStatus = "idle",
    iterationCount = 0,
    isLoopBlock = false,
    onDrag,
    dragScale = 1,
    onConnectorClick,
    onConfigClick,
    onDelete,
    isConnecting,
    activeConnector,
    blockRef,
  } = props;
  const [hovered, setHovered] = React.useState(false);
  const [dragging, setDragging] = React.useState(false);
  const drag = React.useRef<DragStart | null>(null);

  const kind = blockKind(id);
  const color = categoryColors[type as BlockCategory] ?? "#525252";
  const amber = runStatus === "idle" && !isBlockConfigured(kind, config);
  const dot = STATUS_DOTS[runStatus];

  const setElement = React.useCallback(
    (el: HTMLDivElement | null) => {
      if (blockRef) blockRef.current = el;
    },
    [blockRef],
  );

  const onPointerDown = (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    if ((e.target as Element).closest("[data-connector], [data-block-button]")) return;
    e.stopPropagation();
    try {
      e.currentTarget.setPointerCapture?.(e.pointerId);
    } catch {
      // A pointer that is already gone: the drag still follows the moves
      // that reach the block.
    }
    drag.current = { pointerId: e.pointerId, pointer: { x: e.clientX, y: e.clientY }, block: { x: position.x, y: position.y } };
    setDragging(true);
  };
  const onPointerMove = (e: React.PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    onDrag(id, dragPosition(d.block, d.pointer, { x: e.clientX, y: e.clientY }, dragScale));
  };
  const endDrag = (e: React.PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    if (e.currentTarget.hasPointerCapture?.(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
    drag.current = null;
    setDragging(false);
  };
  const stop = (e: React.SyntheticEvent) => e.stopPropagation();

  return (
    <div
      ref={setElement}
      data-block-id={id}
      data-run-status={runStatus}
      data-testid="canvas-block"
      data-dragging={dragging ? "" : undefined}
      className="canvas-block"
      style={{
        transform: `translate(${position.x}px, ${position.y}px)`,
        borderColor: amber ? "#f1c21b99" : "#3d3d3d",
        willChange: dragging ? "transform" : undefined,
      }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={endDrag}
      onPointerCancel={endDrag}
      onMouseDown={stop}
      onClick={stop}
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
    >
      <BlockGlow glow={blockGlow(runStatus, isLoopBlock)} instant={dragging} />
      <div className="canvas-block-bar" style={{ backgroundColor: color }} />
      <div className="canvas-block-body">
        <div className="canvas-block-head">
          <span className="canvas-block-square" style={{ backgroundColor: color }} />
          <span className="canvas-block-type" style={{ color }}>
            {type}
          </span>
          {(dot || isLoopBlock) && (
            <span className="canvas-block-state">
              {dot &&
                (dot.pulse ? (
                  <PulsingDot data-testid="run-dot" title={dot.title} className="size-1.5 rounded-full" color={dot.color} />
                ) : (
                  <span data-testid="run-dot" title={dot.title} className="size-1.5 rounded-full" style={{ backgroundColor: dot.color }} />
                ))}
              {isLoopBlock && (
                <span
                  data-testid="loop-marker"
                  className="flex items-center gap-0.5 text-[#f1c21b]"
                  title={iterationCount > 1 ? `Loop — ${iterationCount} iterations` : "Part of a loop"}
                >
                  <LoopIcon spinning={runStatus === "running"} />
                  {iterationCount > 1 && <span className="text-[9px] font-semibold">×{iterationCount}</span>}
                </span>
              )}
            </span>
          )}
        </div>
        <div className="canvas-block-title-row">
          <KindIcon kind={kind} />
          <span className="canvas-block-title">{title}</span>
        </div>
        <div className="canvas-block-description">{description}</div>

        {blockConnectors({ id, type }).map((cid) => {
          const place = CONNECTOR_PLACES[cid];
          return (
            <button
              key={cid}
              type="button"
              data-connector={cid}
              data-look={connectorLook(id, cid, isConnecting, activeConnector)}
              data-side={place.side}
              aria-label={place.title}
              title={place.title}
              className="canvas-connector"
              onPointerDown={stop}
              onMouseDown={stop}
              onClick={(e) => {
                e.preventDefault();
                e.stopPropagation();
                onConnectorClick(id, cid);
              }}
            >
              <span className="canvas-connector-inner" />
              {hovered && (cid === "true" || cid === "false") && (
                <span className="pointer-events-none absolute left-1/2 top-[calc(100%+20px)] -translate-x-1/2 -translate-y-full whitespace-nowrap border border-[#525252] bg-[#2d2d2d] px-1 text-[9px] font-semibold text-[#c6c6c6]">
                  {cid.toUpperCase()}
                </span>
              )}
            </button>
          );
        })}
      </div>

      {hovered && (
        <>
          {onDelete && (
            <HoverButton kind="delete" label="Delete block" title="Delete block" place="right-6" onPress={() => onDelete(id)}>
              <Trash2 className="size-4 text-[#fa4d56] group-hover/btn:text-[#f4f4f4]" aria-hidden="true" />
            </HoverButton>
          )}
          <HoverButton kind="configure" label="Configure block" place="right-1" onPress={() => onConfigClick(id)}>
            <Settings className="size-4 text-[#a8a8a8] group-hover/btn:text-[#f4f4f4]" aria-hidden="true" />
          </HoverButton>
        </>
      )}
    </div>
  );
}

// Blocks re-render only when their own inputs change: a drag redraws the
// dragged block, not the other hundreds.
export const CanvasBlock = React.memo(CanvasBlockView);
