// Wheel, keys and panning on the canvas area, through the session's
// viewport actions: the wheel zooms about the pointer, Ctrl/Cmd with "0",
// "+" and "-" reset and step the zoom (window-wide, not in text fields), and
// a press on the background pans (or ends a pending connection).
import * as React from "react";
import { editorKeyAction, screenToCanvas, wheelZoomDelta, ZOOM_STEP, type EditorSession } from "../../flow/editor";
import type { Position } from "../../flow/types";

// The backgrounds on which a press pans the canvas (not blocks, connectors
// or connection lines).
const isBackground = (el: EventTarget | null) => el instanceof Element && el.hasAttribute("data-canvas-background");

export interface ViewportInputOptions {
  // A press on the background while a connection is pending ends it (and
  // does not pan); a pointer move reports the canvas point under it.
  isConnecting: () => boolean;
  onCancelConnecting: () => void;
  onPointerAt: (point: Position) => void;
  onEscape: () => void;
}

export function useViewportInput(session: EditorSession, area: React.RefObject<HTMLDivElement | null>, options: ViewportInputOptions) {
  const opts = React.useRef(options);
  opts.current = options;

  const zoomBy = React.useCallback(
    (delta: number, point?: Position) => session.zoomBy(delta, area.current?.getBoundingClientRect(), point),
    [session, area],
  );

  React.useEffect(() => {
    const el = area.current;
    if (!el) return;
    const wheel = (e: WheelEvent) => {
      e.preventDefault();
      zoomBy(wheelZoomDelta(e.deltaY), { x: e.clientX, y: e.clientY });
    };
    el.addEventListener("wheel", wheel, { passive: false });
    return () => el.removeEventListener("wheel", wheel);
  }, [zoomBy, area]);

  React.useEffect(() => {
    const keydown = (e: KeyboardEvent) => {
      const action = editorKeyAction({ key: e.key, ctrlKey: e.ctrlKey, metaKey: e.metaKey, targetTag: (e.target as Element | null)?.tagName });
      if (action === "closeMenu") opts.current.onEscape();
      else if (action) {
        e.preventDefault();
        if (action === "resetZoom") session.resetView();
        else zoomBy(action === "zoomIn" ? ZOOM_STEP : -ZOOM_STEP);
      }
    };
    window.addEventListener("keydown", keydown);
    return () => window.removeEventListener("keydown", keydown);
  }, [session, zoomBy]);

  const handlers = React.useMemo(
    () => ({
      onMouseDown: (e: React.MouseEvent) => {
        if (!isBackground(e.target)) return;
        if (opts.current.isConnecting()) opts.current.onCancelConnecting();
        else session.startPan({ x: e.clientX, y: e.clientY });
      },
      onMouseMove: (e: React.MouseEvent) => {
        session.panTo({ x: e.clientX, y: e.clientY });
        if (opts.current.isConnecting() && area.current) {
          opts.current.onPointerAt(screenToCanvas({ x: e.clientX, y: e.clientY }, area.current.getBoundingClientRect(), session.getState().viewport));
        }
      },
      onMouseUp: () => session.endPan(),
      onMouseLeave: () => session.endPan(),
    }),
    [session, area],
  );

  const zoomIn = React.useCallback(() => zoomBy(ZOOM_STEP), [zoomBy]);
  const zoomOut = React.useCallback(() => zoomBy(-ZOOM_STEP), [zoomBy]);
  const resetView = React.useCallback(() => session.resetView(), [session]);
  return { handlers, zoomIn, zoomOut, resetView };
}
