// What the canvas area shows over the blocks: the canvas that could not be
// loaded, the empty canvas, and the session's notice (an edit refused while
// the canvas is read, a save that failed before a re-read).
import { CircleAlert, X } from "lucide-react";
import type { EditorNotice } from "../../flow/editor";
import { Alert, AlertDescription, AlertTitle } from "../../theme/ui/alert";
import { Button } from "../../theme/ui/button";

export function CanvasLoadFailed({ projectName, onLoadAgain }: { projectName: string; onLoadAgain: () => void }) {
  return (
    <div className="absolute inset-0 z-10 flex items-center justify-center bg-background/80" data-testid="canvas-load-failed">
      <Alert variant="destructive" className="w-auto max-w-md">
        <CircleAlert />
        <AlertTitle>The canvas could not be loaded</AlertTitle>
        <AlertDescription>
          <p>
            The canvas of "{projectName}" could not be read from the project store. Nothing drawn here could be saved, so the canvas
            stays closed until it loads.
          </p>
          <Button size="sm" variant="outline" className="mt-2" onClick={onLoadAgain}>
            Load again
          </Button>
        </AlertDescription>
      </Alert>
    </div>
  );
}

export function CanvasEmpty() {
  return (
    <div className="pointer-events-none absolute inset-0 flex items-center justify-center">
      <div className="border border-[#393939] bg-[#262626] px-6 py-4 text-center" data-testid="canvas-empty">
        <h3 className="text-sm font-semibold text-[#f4f4f4]">Canvas is Empty</h3>
        <p className="mt-1 text-xs text-[#8d8d8d]">Drag blocks from the palette or click "New" to start.</p>
      </div>
    </div>
  );
}

export function CanvasNotice({ notice, onDismiss }: { notice: EditorNotice; onDismiss: () => void }) {
  return (
    <div className="absolute left-1/2 top-3 z-20 w-full max-w-md -translate-x-1/2 px-3" data-testid="canvas-notice" data-kind={notice.kind}>
      <Alert variant="destructive" className="relative bg-[#262626] pr-9">
        <CircleAlert />
        <AlertTitle>{notice.title}</AlertTitle>
        <AlertDescription>{notice.text}</AlertDescription>
        <button
          type="button"
          aria-label="Dismiss"
          className="absolute right-2 top-2 p-1 text-[#a8a8a8] hover:text-[#f4f4f4]"
          onClick={onDismiss}
        >
          <X className="size-4" />
        </button>
      </Alert>
    </div>
  );
}
