// The row above the canvas: run controls and Save at the left, zoom and
// clearing the canvas at the right.
import * as React from "react";
import { Eraser, Save, ZoomIn, ZoomOut } from "lucide-react";
import { zoomLabel } from "../../flow/editor";
import { Button } from "../../theme/ui/button";

const textButton = "h-7 gap-1.5 px-2.5 text-xs has-[>svg]:px-2.5 [&_svg:not([class*='size-'])]:size-3.5";
const iconButton = "size-7 [&_svg:not([class*='size-'])]:size-4";

export interface EditorToolbarProps {
  // Drawn by the run side: Run and End before Save, Preview Commands after it.
  runControls?: React.ReactNode;
  previewControl?: React.ReactNode;
  zoom: number;
  onSave: () => void;
  onZoomIn: () => void;
  onZoomOut: () => void;
  onResetZoom: () => void;
  onClear: () => void;
}

export function EditorToolbar({ runControls, previewControl, zoom, onSave, onZoomIn, onZoomOut, onResetZoom, onClear }: EditorToolbarProps) {
  return (
    <div className="flex shrink-0 items-center gap-2 border-b p-2.5" data-testid="editor-toolbar">
      {runControls}
      <Button variant="outline" className={textButton} onClick={onSave}>
        <Save /> Save
      </Button>
      {previewControl}
      <div className="ml-auto flex items-center gap-2">
        <Button variant="ghost" className={iconButton} title="Zoom in (Ctrl++)" aria-label="Zoom in" onClick={onZoomIn}>
          <ZoomIn />
        </Button>
        <Button variant="ghost" className={iconButton} title="Zoom out (Ctrl+-)" aria-label="Zoom out" onClick={onZoomOut}>
          <ZoomOut />
        </Button>
        <Button variant="ghost" className={`${textButton} tabular-nums`} title="Reset zoom (Ctrl+0)" onClick={onResetZoom}>
          {zoomLabel(zoom)}
        </Button>
        <Button
          variant="ghost"
          className={`${iconButton} text-destructive hover:text-destructive`}
          aria-label="Clear canvas"
          onClick={onClear}
        >
          <Eraser />
        </Button>
      </div>
    </div>
  );
}
