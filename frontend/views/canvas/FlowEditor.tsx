// The canvas editor: the active project's flow as blocks on a pannable,
// zoomable canvas, with the palette at its left and the toolbar above. The
// rules live in flow/editor; this view keeps the DOM side (pointer, wheel
// and keys, element measurements) and hands everything else to them.
import * as React from "react";
import { flushSync } from "react-dom";
import { CircleAlert } from "lucide-react";
import { loadCanvas } from "../../flow/canvasRows";
import { blockCatalog, blockKind, createBlockRefRegistry, newBlock } from "../../flow/catalog";
import {
  blockConnectorPoint,
  checkLoadedCanvas,
  connectorPoint,
  createAutosave,
  createCanvasStore,
  createFrameCoalescer,
  createLoopAnalyser,
  editorKeyAction,
  EMPTY_CANVAS,
  handleConnectorClick as connectorClickRule,
  IDLE_DRAFT,
  INITIAL_VIEWPORT,
  newBlockPosition,
  newBlockTime,
  saveCanvasManually,
  screenToCanvas,
  startConnection,
  wheelZoomDelta,
  writeLog,
  ZOOM_STEP,
  zoomBy as zoomViewport,
  CONNECTOR_OFFSET,
  type CanvasStore,
  type ConnectionDraft,
  type EditorCanvas,
  type ConnectorRef,
  type Viewport,
} from "../../flow/editor";
import type { BlockConfig, BlockRef, FlowBlock, Position } from "../../flow/types";
import { ProjectApi } from "../../services/projectApi";
import { onBeforeClose } from "../../services/shell";
import { Alert, AlertDescription, AlertTitle } from "../../theme/ui/alert";
import { Button } from "../../theme/ui/button";
import { ConfigureBlockDialog } from "../blockConfig/ConfigureBlockDialog";
import { useProject } from "../ProjectContext";
import { BlockPalette } from "./BlockPalette";
import { CanvasBlock } from "./CanvasBlock";
import { ConnectionHint, ConnectionLayer, ConnectionMenu, type ConnectorPlace } from "./Connections";
import { EditorToolbar } from "./EditorToolbar";
import { useCanvasShape, useStoredBlock } from "./storeHooks";
import { PreviewCommandsButton, RunButtons, RunOverlays } from "../run/RunControls";
import { RunStatusPanel } from "../run/RunStatusPanel";
import { BlockRun, useProjectRuns, type ProjectRuns } from "../run/useProjectRuns";

type Size = { width: number; height: number };

const nextFrame = {
  request: (fn: () => void) => requestAnimationFrame(fn),
  cancel: (h: unknown) => cancelAnimationFrame(h as number),
};

// The backgrounds on which a press pans the canvas (not blocks, connectors
// or connection lines).
const isBackground = (el: EventTarget | null) => el instanceof Element && el.hasAttribute("data-canvas-background");

// What stays the same while a block is dragged is memoised: a drag frame
// redraws the moved block and the connections at its ends, not the
// toolbar, the panels or the other blocks.
const Palette = React.memo(BlockPalette);
const Toolbar = React.memo(EditorToolbar);
const StatusPanel = React.memo(RunStatusPanel);
const Overlays = React.memo(RunOverlays);
const Connections = React.memo(ConnectionLayer);
const Hint = React.memo(ConnectionHint);

interface BlockSlotProps {
  store: CanvasStore;
  blockId: string;
  blockRef: BlockRef;
  runs: ProjectRuns;
  zoom: number;
  isConnecting: boolean;
  activeConnector: ConnectorRef | null;
  isLoopBlock: boolean;
  onDrag: (blockId: string, position: Position) => void;
  onConnectorClick: (blockId: string, connectorId: string) => void;
  onConfigClick: (blockId: string) => void;
  onDelete: (blockId: string) => void;
}

// One block with its run state; drawn again only when its own record or
// inputs change.
const BlockSlot = React.memo(function BlockSlot({ store, blockId, runs, zoom, ...rest }: BlockSlotProps) {
  const b = useStoredBlock(store, blockId);
  if (!b) return null;
  return (
    <BlockRun runs={runs} blockId={b.id}>
      {(runStatus, iterationCount) => (
        <CanvasBlock
          id={b.id}
          type={b.type}
          title={b.title}
          description={b.description}
          position={b.position}
          config={b.config}
          dragScale={zoom}
          runStatus={runStatus}
          iterationCount={iterationCount}
          {...rest}
        />
      )}
    </BlockRun>
  );
});

export function FlowEditor() {
  const { activeProject, projectDetails, detailsStatus, reloadProjectDetails, registerCanvasFlush } = useProject();
  const activeProjectId = activeProject?.id ?? null;
  // The active project's canvas could not be loaded: nothing drawn here
  // could be saved, so the canvas takes no edits until it loads.
  const loadFailed = !!activeProject && detailsStatus === "failed";

  const [store] = React.useState(() => createCanvasStore(EMPTY_CANVAS));
  const dispatch = store.dispatch;
  const shape = useCanvasShape(store);
  const [view, setView] = React.useState<Viewport>(INITIAL_VIEWPORT);
  const [isPanning, setIsPanning] = React.useState(false);
  const [draft, setDraft] = React.useState<ConnectionDraft>(IDLE_DRAFT);
  const [hoveredConnectionId, setHoveredConnectionId] = React.useState<string | null>(null);
  const [deleteMenu, setDeleteMenu] = React.useState<{ connectionId: string; position: Position } | null>(null);
  const [configuringBlockId, setConfiguringBlockId] = React.useState("");
  const [isConfigOpen, setIsConfigOpen] = React.useState(false);
  // Loops and loop blocks depend on the ids, configurations and connections,
  // all of which the shape follows.
  const loopAnalyser = React.useMemo(() => createLoopAnalyser(), []);
  const { loopConnections, loopBlockIds } = loopAnalyser(store.get().blocks, shape.connections);
  const runs = useProjectRuns({ projectId: activeProjectId, canvas: store.get, loopMode: loopConnections.size > 0, details: projectDetails });

  // The latest state, for handlers that outlive a render.
  const latest = React.useRef({ view, draft, activeProjectId, loadFailed });
  latest.current = { view, draft, activeProjectId, loadFailed };

  const area = React.useRef<HTMLDivElement>(null);
  const panAnchor = React.useRef<Position>({ x: 0, y: 0 });
  const refs = React.useRef(createBlockRefRegistry()).current;
  const refFor = React.useCallback((id: string) => refs.refFor(id), [refs]);

  // Drags report on every pointer move; at most one position per display
  // frame reaches the block list, the latest one.
  const drags = React.useMemo(
    () =>
      createFrameCoalescer<{ blockId: string; position: Position }>(
        (m) => flushSync(() => dispatch({ type: "move", blockId: m.blockId, position: m.position })),
        nextFrame,
      ),
    [dispatch],
  );
  React.useEffect(() => () => drags.cancel(), [drags]);
  // ---- loading and saving ----
  const autosave = React.useMemo(() => createAutosave((id, blocks, connections) => ProjectApi.saveProjectCanvas(id, blocks, connections)), []);
  // The canvas as it stood when the provider last began to read the shown
  // project's details.
  const canvasAtRead = React.useRef<EditorCanvas | null>(null);
  // What is not stored yet is stored before the project's details are read
  // again and before the window closes.
  React.useEffect(
    () =>
      registerCanvasFlush((projectId) => {
        if (store.get().projectId === projectId) canvasAtRead.current = store.get();
        return autosave.flush(projectId);
      }),
    [autosave, registerCanvasFlush, store],
  );
  React.useEffect(() => onBeforeClose(() => autosave.flush()), [autosave]);

  React.useEffect(() => {
    const shown = store.get().projectId;
    const ownDetails = !!activeProject && !!projectDetails && projectDetails.project?.id === activeProject.id;
    if (ownDetails && shown === activeProject!.id && canvasAtRead.current && store.get() !== canvasAtRead.current) {
      // The shown project's details came back, but the canvas has changed
      // since they began to be read: it is the newer of the two and stays
      // (its own save stores it).
      return;
    }
    // A change still waiting is stored before the canvas is replaced.
    void autosave.flush();
    if (ownDetails) {
      const { id } = activeProject!;
      // Another project's blocks keep no element handles here.
      if (shown !== id) refs.clear();
      const loaded = loadCanvas(projectDetails!, refFor) ?? EMPTY_CANVAS;
      const { canvas: checked, problems } = checkLoadedCanvas(loaded);
      for (const p of problems) console.error(`⚠️ ${p}`);
      dispatch({ type: "load", projectId: id, canvas: checked });
    } else {
      dispatch({ type: "load", projectId: null, canvas: EMPTY_CANVAS });
    }
    drags.cancel();
    setDraft(IDLE_DRAFT);
    setDeleteMenu(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [activeProject?.id, projectDetails]);

  // Every change of the canvas, and of the active project, (re)starts the
  // wait before the autosave.
  const activeForSave = React.useRef(activeProjectId);
  activeForSave.current = activeProjectId;
  React.useEffect(() => store.subscribe(() => autosave.changed(store.get(), activeForSave.current)), [autosave, store]);
  React.useEffect(() => autosave.changed(store.get(), activeProjectId), [autosave, store, activeProjectId]);
  React.useEffect(() => () => autosave.cancel(), [autosave]);

  const saveCanvas = React.useCallback(() => {
    void saveCanvasManually(autosave.save, store.get(), latest.current.activeProjectId);
  }, [autosave, store]);

  // ---- block measurements ----
  // Sizes of the drawn cards in canvas units; connections are drawn from
  // them, and drawn again once new blocks have been laid out.
  const sizes = React.useRef(new Map<string, Size>());
  const observed = React.useRef(new Map<string, HTMLElement>());
  const [layoutVersion, setLayoutVersion] = React.useState(0);
  const resizeObserver = React.useMemo(
    () =>
      typeof ResizeObserver === "undefined"
        ? null
        : new ResizeObserver((entries) => {
            let changed = false;
            for (const entry of entries) {
              const el = entry.target as HTMLElement;
              const id = el.dataset.blockId;
              if (!id) continue;
              const prev = sizes.current.get(id);
              if (!prev || prev.width !== el.offsetWidth || prev.height !== el.offsetHeight) {
                sizes.current.set(id, { width: el.offsetWidth, height: el.offsetHeight });
                changed = true;
              }
            }
            if (changed) setLayoutVersion((v) => v + 1);
          }),
    [],
  );
  React.useEffect(() => () => resizeObserver?.disconnect(), [resizeObserver]);
  React.useLayoutEffect(() => {
    let added = false;
    const present = new Set<string>();
    for (const id of shape.blockIds) {
      present.add(id);
      const b = store.block(id);
      const el = b ? (b.ref ?? refs.refFor(id)).current : null;
      if (!el || observed.current.get(id) === el) continue;
      const old = observed.current.get(id);
      if (old) resizeObserver?.unobserve(old);
      observed.current.set(id, el);
      resizeObserver?.observe(el);
      sizes.current.set(id, { width: el.offsetWidth, height: el.offsetHeight });
      added = true;
    }
    if (observed.current.size > present.size) {
      for (const [id, el] of observed.current) {
        if (present.has(id)) continue;
        resizeObserver?.unobserve(el);
        observed.current.delete(id);
        sizes.current.delete(id);
      }
    }
    if (added) setLayoutVersion((v) => v + 1);
  }, [shape.blockIds, store, refs, resizeObserver]);

  // getConnectorPosition: a connector's point in canvas coordinates, measured
  // on the drawn block, or null (with the reason on the console).
  const getConnectorPosition = React.useCallback(
    (blockId: string, connectorId: string): Position | null => {
      const wrapper = area.current;
      if (!wrapper) {
        console.warn(`getConnectorPosition: Canvas wrapper ref not found for ${blockId}-${connectorId}.`);
        return null;
      }
      const { view: v } = latest.current;
      const c = store.get();
      const block = store.block(blockId);
      const el = block ? (block.ref ?? refs.refFor(block.id)).current : null;
      if (!block || !el) {
        console.warn(
          `getConnectorPosition: Block or block.ref.current not found for ${blockId}-${connectorId}. Block found: ${!!block}, Ref current: ${!!el}`,
        );
        console.log("Available blocks:", c.blocks.map((b) => ({ id: b.id, hasRef: !!(b.ref ?? refs.refFor(b.id)).current })));
        return null;
      }
      const r = el.getBoundingClientRect();
      const point = connectorPoint({ x: r.left, y: r.top, width: r.width, height: r.height }, connectorId, CONNECTOR_OFFSET);
      if (!point) {
        console.error(`getConnectorPosition: Unknown connectorId ${connectorId}`);
        return null;
      }
      return screenToCanvas(point, wrapper.getBoundingClientRect(), v);
    },
    [refs, store],
  );

  // ---- editing ----
  const addBlock = React.useCallback(
    (kind: string) => {
      if (!blockCatalog[kind]) return;
      if (latest.current.loadFailed) {
        console.warn("addBlock: the canvas of the active project could not be loaded");
        return;
      }
      const wrapper = area.current;
      if (!wrapper) {
        console.error("addBlock: Canvas wrapper ref not found");
        return;
      }
      const { view: v } = latest.current;
      const rect = wrapper.getBoundingClientRect();
      const block = newBlock(kind, newBlockPosition(rect, v), { now: newBlockTime(kind, Date.now(), store.get()), refFor });
      if (block) dispatch({ type: "add", block });
    },
    [refFor, store, dispatch],
  );

  const moveBlock = React.useCallback((blockId: string, position: Position) => drags.push({ blockId, position }), [drags]);

  const openBlockConfig = React.useCallback((blockId: string) => {
    setConfiguringBlockId(blockId);
    setIsConfigOpen(true);
  }, []);

  const applyBlockConfig = React.useCallback((blockId: string, config: BlockConfig) => {
    dispatch({ type: "configure", blockId, config });
    console.log(`Block ${blockId} configured:`, config);
  }, [dispatch]);

  const deleteBlock = React.useCallback(
    (blockId: string) => {
      dispatch({ type: "remove", blockId });
      refs.forget(blockId);
      if (latest.current.draft.connectionStartInfo?.blockId === blockId) setDraft(IDLE_DRAFT);
      console.log(`🗑️ Block ${blockId} deleted and connections cleaned up`);
    },
    [refs, dispatch],
  );

  const deleteConnection = React.useCallback((connectionId: string) => {
    dispatch({ type: "disconnect", connectionId });
    setDeleteMenu(null);
    setHoveredConnectionId((h) => (h === connectionId ? null : h));
    console.log(`🗑️ Connection ${connectionId} deleted`);
  }, [dispatch]);

  const clearCanvas = React.useCallback(() => {
    drags.cancel();
    dispatch({ type: "clear" });
    setView(INITIAL_VIEWPORT);
    setDraft(IDLE_DRAFT);
    setDeleteMenu(null);
    refs.clear();
  }, [drags, refs, dispatch]);

  // The frame in which a connection's first connector is measured.
  const startFrame = React.useRef<number | null>(null);
  React.useEffect(
    () => () => {
      if (startFrame.current !== null) cancelAnimationFrame(startFrame.current);
    },
    [],
  );
  const handleConnectorClick = React.useCallback(
    (blockId: string, connectorId: string) => {
      const r = connectorClickRule(latest.current.draft, store.get(), { blockId, connectorId }, getConnectorPosition, Date.now());
      writeLog(r.log);
      setDraft(r.draft);
      if (r.connection) dispatch({ type: "connect", connection: r.connection });
      const start = r.measureStart;
      if (start) {
        if (startFrame.current !== null) cancelAnimationFrame(startFrame.current);
        startFrame.current = requestAnimationFrame(() => {
          startFrame.current = null;
          const s = startConnection(start, getConnectorPosition(start.blockId, start.connectorId));
          writeLog(s.log);
          setDraft(s.draft);
        });
      }
    },
    [getConnectorPosition, store, dispatch],
  );

  // ---- zoom and pan ----
  const zoomBy = React.useCallback((delta: number, point?: Position) => {
    const rect = area.current?.getBoundingClientRect();
    setView((v) => zoomViewport(v, delta, rect, point));
  }, []);
  const resetView = React.useCallback(() => setView(INITIAL_VIEWPORT), []);
  const zoomIn = React.useCallback(() => zoomBy(ZOOM_STEP), [zoomBy]);
  const zoomOut = React.useCallback(() => zoomBy(-ZOOM_STEP), [zoomBy]);

  React.useEffect(() => {
    const el = area.current;
    if (!el) return;
    const wheel = (e: WheelEvent) => {
      e.preventDefault();
      zoomBy(wheelZoomDelta(e.deltaY), { x: e.clientX, y: e.clientY });
    };
    el.addEventListener("wheel", wheel, { passive: false });
    return () => el.removeEventListener("wheel", wheel);
  }, [zoomBy]);

  React.useEffect(() => {
    const keydown = (e: KeyboardEvent) => {
      const action = editorKeyAction({
        key: e.key,
        ctrlKey: e.ctrlKey,
        metaKey: e.metaKey,
        targetTag: (e.target as Element | null)?.tagName,
      });
      if (action === "closeMenu") setDeleteMenu(null);
      else if (action) {
        e.preventDefault();
        if (action === "resetZoom") resetView();
        else zoomBy(action === "zoomIn" ? ZOOM_STEP : -ZOOM_STEP);
      }
    };
    window.addEventListener("keydown", keydown);
    return () => window.removeEventListener("keydown", keydown);
  }, [resetView, zoomBy]);

  const onAreaMouseDown = (e: React.MouseEvent) => {
    if (!isBackground(e.target)) return;
    if (draft.isConnecting) {
      setDraft(IDLE_DRAFT);
      return;
    }
    panAnchor.current = { x: e.clientX - view.pan.x, y: e.clientY - view.pan.y };
    setIsPanning(true);
  };
  const onAreaMouseMove = (e: React.MouseEvent) => {
    if (isPanning) {
      setView((v) => ({ zoom: v.zoom, pan: { x: e.clientX - panAnchor.current.x, y: e.clientY - panAnchor.current.y } }));
    }
    if (draft.isConnecting && area.current) {
      const end = screenToCanvas({ x: e.clientX, y: e.clientY }, area.current.getBoundingClientRect(), view);
      setDraft((d) => (d.isConnecting ? { ...d, previewEnd: end } : d));
    }
  };
  const endPan = () => setIsPanning(false);

  // ---- derived drawing inputs ----
  // Connections are drawn from the blocks' positions and measured sizes;
  // drawn again at a new zoom and once new blocks have been laid out.
  const place: ConnectorPlace = React.useCallback(
    (b: FlowBlock, connectorId: string) => {
      const size = sizes.current.get(b.id);
      return size ? blockConnectorPoint(b.position, size, connectorId, view.zoom) : null;
    },
    // The sizes are read from their map; layoutVersion says when it changed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [view.zoom, layoutVersion],
  );
  const start = draft.connectionStartInfo;
  const startBlock = useStoredBlock(store, start?.blockId);
  const startPoint = start && startBlock ? place(startBlock, start.connectorId) : null;
  const preview =
    draft.isConnecting && start && startPoint && draft.previewEnd
      ? { from: startPoint, fromConnectorId: start.connectorId, to: draft.previewEnd }
      : null;

  const openMenu = React.useCallback((connectionId: string, position: Position) => setDeleteMenu({ connectionId, position }), []);
  const closeMenu = React.useCallback(() => setDeleteMenu(null), []);
  const activeConnector: ConnectorRef | null = draft.connectionStartInfo;
  const runControls = React.useMemo(() => <RunButtons runs={runs} />, [runs]);
  const previewControl = React.useMemo(() => <PreviewCommandsButton runs={runs} />, [runs]);
  const configuring = useStoredBlock(store, configuringBlockId || null);

  return (
    <div className="flex h-full w-full" data-testid="flow-editor">
      <Palette onAddBlock={addBlock} />
      {/* Its size comes from the editor, never from its content: contained,
          a change inside (a run's status line, a block's glow) is laid out
          and repainted here alone instead of across the whole window. */}
      <div className="flex min-w-0 flex-1 flex-col [contain:strict]">
        <Toolbar
          runControls={runControls}
          previewControl={previewControl}
          zoom={view.zoom}
          onSave={saveCanvas}
          onZoomIn={zoomIn}
          onZoomOut={zoomOut}
          onResetZoom={resetView}
          onClear={clearCanvas}
        />
        <StatusPanel runs={runs} />
        <div
          ref={area}
          data-testid="canvas-area"
          data-canvas-background=""
          className="canvas-grid relative flex-1 overflow-hidden bg-background"
          style={{ cursor: isPanning ? "grabbing" : "grab" }}
          onMouseDown={onAreaMouseDown}
          onMouseMove={onAreaMouseMove}
          onMouseUp={endPan}
          onMouseLeave={endPan}
        >
          <div
            data-testid="block-layer"
            data-canvas-background=""
            className="absolute left-0 top-0 origin-top-left"
            style={{ transform: `translate(${view.pan.x}px, ${view.pan.y}px) scale(${view.zoom})` }}
          >
            <Connections
              connections={shape.connections}
              loopConnections={loopConnections}
              blocks={store}
              place={place}
              hoveredId={hoveredConnectionId}
              zoom={view.zoom}
              preview={preview}
              onHover={setHoveredConnectionId}
              onOpenMenu={openMenu}
            />
            {shape.blockIds.map((id) => (
              <BlockSlot
                key={id}
                store={store}
                blockId={id}
                blockRef={store.block(id)?.ref ?? refs.refFor(id)}
                runs={runs}
                zoom={view.zoom}
                isConnecting={draft.isConnecting}
                activeConnector={activeConnector}
                isLoopBlock={loopBlockIds.has(id)}
                onDrag={moveBlock}
                onConnectorClick={handleConnectorClick}
                onConfigClick={openBlockConfig}
                onDelete={deleteBlock}
              />
            ))}
          </div>
          {loadFailed && (
            <div className="absolute inset-0 z-10 flex items-center justify-center bg-background/80" data-testid="canvas-load-failed">
              <Alert variant="destructive" className="w-auto max-w-md">
                <CircleAlert />
                <AlertTitle>The canvas could not be loaded</AlertTitle>
                <AlertDescription>
                  <p>
                    The canvas of "{activeProject!.name}" could not be read from the project store. Nothing drawn here could be saved, so
                    the canvas stays closed until it loads.
                  </p>
                  <Button size="sm" variant="outline" className="mt-2" onClick={() => void reloadProjectDetails()}>
                    Load again
                  </Button>
                </AlertDescription>
              </Alert>
            </div>
          )}
          {shape.blockIds.length === 0 && !loadFailed && (
            <div className="pointer-events-none absolute inset-0 flex items-center justify-center">
              <div className="border border-[#393939] bg-[#262626] px-6 py-4 text-center" data-testid="canvas-empty">
                <h3 className="text-sm font-semibold text-[#f4f4f4]">Canvas is Empty</h3>
                <p className="mt-1 text-xs text-[#8d8d8d]">Drag blocks from the palette or click "New" to start.</p>
              </div>
            </div>
          )}
          {shape.connections.length > 0 && <Hint />}
        </div>
      </div>
      <Overlays runs={runs} />
      {deleteMenu && (
        <ConnectionMenu position={deleteMenu.position} onDelete={() => deleteConnection(deleteMenu.connectionId)} onClose={closeMenu} />
      )}
      {configuring && (
        <ConfigureBlockDialog
          isOpen={isConfigOpen}
          onOpenChange={setIsConfigOpen}
          blockId={configuring.id}
          blockType={blockKind(configuring.id)}
          blockTitle={configuring.title}
          currentConfig={configuring.config}
          onSave={applyBlockConfig}
        />
      )}
    </div>
  );
}
