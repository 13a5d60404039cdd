// The canvas editor: the active project's flow as blocks on a pannable,
// zoomable canvas, with the palette at its left and the toolbar above. The
// rules live in the editor session (flow/editor/session); this view binds
// the session to the page and draws what it holds.
import * as React from "react";
import { blockKind } from "../../flow/catalog";
import { createLoopAnalyser, type ConnectorRef } from "../../flow/editor";
import type { BlockConfig, Position } from "../../flow/types";
import { ConfigureBlockDialog } from "../blockConfig/ConfigureBlockDialog";
import { useProject } from "../ProjectContext";
import { PreviewCommandsButton, RunButtons, RunOverlays } from "../run/RunControls";
import { RunStatusPanel } from "../run/RunStatusPanel";
import { useProjectRuns } from "../run/useProjectRuns";
import { createBlockMeasurer } from "./blockMeasure";
import { BlockPalette } from "./BlockPalette";
import { BlockSlot } from "./BlockSlot";
import { CanvasEmpty, CanvasLoadFailed, CanvasNotice } from "./CanvasNotices";
import { ConnectionLayer, type ConnectionBlocks } from "./ConnectionLayer";
import { ConnectionHint, ConnectionMenu } from "./ConnectionMenu";
import { EditorToolbar } from "./EditorToolbar";
import { useCanvasShape, useStoredBlock } from "./storeHooks";
import { useConnecting, useConnectionPlaces } from "./useConnecting";
import { useEditorSession } from "./useEditorSession";
import { useViewportInput } from "./useViewportInput";

// What stays the same while a block is dragged is memoised: a drag frame
// redraws the moved block and the connections at its ends, not the
// toolbar, the panels or the other blocks.
const Palette = React.memo(BlockPalette);
const Toolbar = React.memo(EditorToolbar);
const StatusPanel = React.memo(RunStatusPanel);
const Overlays = React.memo(RunOverlays);
const Connections = React.memo(ConnectionLayer);
const Hint = React.memo(ConnectionHint);

export function FlowEditor() {
  const { activeProject, projectDetails, reloadProjectDetails } = useProject();
  const area = React.useRef<HTMLDivElement>(null);
  const [hoveredConnectionId, setHoveredConnectionId] = React.useState<string | null>(null);
  const [deleteMenu, setDeleteMenu] = React.useState<{ connectionId: string; position: Position } | null>(null);
  const [configuringBlockId, setConfiguringBlockId] = React.useState("");
  const [isConfigOpen, setIsConfigOpen] = React.useState(false);

  // A canvas replaced (another project, the same one read again) ends a
  // pending connection and closes the connection menu.
  const { session, state } = useEditorSession(() => {
    connecting.cancel();
    setDeleteMenu(null);
  });
  const connecting = useConnecting(session, area);
  const store = session.canvas;
  const shape = useCanvasShape(store);
  // What the connections read of the blocks they end at: records and sizes.
  const connectionBlocks = React.useMemo<ConnectionBlocks>(
    () => ({
      subscribeBlock: store.subscribeBlock,
      block: store.block,
      subscribeSize: session.subscribeSize,
      size: session.size,
      firstMeasured: session.firstMeasured,
      subscribeFirstMeasured: session.subscribeFirstMeasured,
    }),
    [store, session],
  );
  const { viewport: view } = state;
  const [measurer] = React.useState(() => createBlockMeasurer(session));
  React.useEffect(() => () => measurer.disconnect(), [measurer]);

  // Loops and loop blocks depend on the ids, configurations and connections,
  // all of which the shape follows.
  const loopAnalyser = React.useMemo(() => createLoopAnalyser(), []);
  const { loopConnections, loopBlockIds } = loopAnalyser(store.get().blocks, shape.connections);
  const runs = useProjectRuns({ projectId: activeProject?.id ?? null, canvas: store.get, loopMode: loopConnections.size > 0, details: projectDetails });

  const closeMenu = React.useCallback(() => setDeleteMenu(null), []);
  const { handlers, zoomIn, zoomOut, resetView } = useViewportInput(session, area, {
    isConnecting: connecting.isConnecting,
    onCancelConnecting: connecting.cancel,
    onPointerAt: connecting.previewTo,
    onEscape: closeMenu,
  });

  // ---- editing ----
  const addBlock = React.useCallback((kind: string) => session.addBlock(kind, area.current?.getBoundingClientRect() ?? null), [session]);
  const moveBlock = React.useCallback((blockId: string, position: Position) => session.moveBlock(blockId, position), [session]);
  const openBlockConfig = React.useCallback((blockId: string) => {
    setConfiguringBlockId(blockId);
    setIsConfigOpen(true);
  }, []);
  const applyBlockConfig = React.useCallback((blockId: string, config: BlockConfig) => session.configureBlock(blockId, config), [session]);
  const { forgetBlock, cancel: cancelConnecting } = connecting;
  const deleteBlock = React.useCallback(
    (blockId: string) => {
      session.deleteBlock(blockId);
      forgetBlock(blockId);
    },
    [session, forgetBlock],
  );
  const deleteConnection = React.useCallback(
    (connectionId: string) => {
      session.disconnect(connectionId);
      setDeleteMenu(null);
      setHoveredConnectionId((h) => (h === connectionId ? null : h));
    },
    [session],
  );
  const clearCanvas = React.useCallback(() => {
    session.clear();
    cancelConnecting();
    setDeleteMenu(null);
  }, [session, cancelConnecting]);
  const saveCanvas = React.useCallback(() => void session.save(), [session]);

  const { draft } = connecting;
  const { place, preview } = useConnectionPlaces(session, view.zoom, draft);
  const openMenu = React.useCallback((connectionId: string, position: Position) => setDeleteMenu({ connectionId, position }), []);
  const activeConnector: ConnectorRef | null = draft.connectionStartInfo;
  const runControls = React.useMemo(() => <RunButtons runs={runs} />, [runs]);
  const previewControl = React.useMemo(() => <PreviewCommandsButton runs={runs} />, [runs]);
  const configuring = useStoredBlock(store, configuringBlockId || null);
  const loadFailed = !!activeProject && state.status === "failed";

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
          style={{ cursor: state.isPanning ? "grabbing" : "grab" }}
          {...handlers}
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
              blocks={connectionBlocks}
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
                measurer={measurer}
                blockId={id}
                blockRef={store.block(id)?.ref ?? session.refFor(id)}
                runs={runs}
                zoom={view.zoom}
                isConnecting={draft.isConnecting}
                activeConnector={activeConnector}
                isLoopBlock={loopBlockIds.has(id)}
                onDrag={moveBlock}
                onConnectorClick={connecting.handleConnectorClick}
                onConfigClick={openBlockConfig}
                onDelete={deleteBlock}
              />
            ))}
          </div>
          {loadFailed && <CanvasLoadFailed projectName={activeProject!.name} onLoadAgain={() => void reloadProjectDetails()} />}
          {shape.blockIds.length === 0 && !loadFailed && <CanvasEmpty />}
          {state.notice && <CanvasNotice notice={state.notice} onDismiss={session.dismissNotice} />}
          {shape.connections.length > 0 && <Hint />}
        </div>
      </div>
      <Overlays runs={runs} />
      {deleteMenu && <ConnectionMenu position={deleteMenu.position} onDelete={() => deleteConnection(deleteMenu.connectionId)} onClose={closeMenu} />}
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
