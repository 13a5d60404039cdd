// The run side of the editor's toolbar and the overlays of runs.
import { Loader2, MousePointer, Play, Square } from "lucide-react";
import { Button } from "../../theme/ui/button";
import { cn } from "../../theme/utils";
import { Spinning } from "./frames";
import { CommandPreview } from "./CommandPreview";
import { EndRunDialog } from "./EndRunDialog";
import { RunResults } from "./RunResults";
import { useShownRun, type ProjectRuns } from "./useProjectRuns";

export const toolbarButton = "h-7 gap-1.5 px-2.5 text-xs has-[>svg]:px-2.5 [&_svg:not([class*='size-'])]:size-3.5";

export function EndRunButton({ runs }: { runs: ProjectRuns }) {
  const ending = useShownRun(runs, (s) => s.isEndingRun);
  return (
    <Button variant="destructive" className={toolbarButton} disabled={ending} onClick={() => runs.controller.openEndConfirm()}>
      <Square /> {ending ? "Ending..." : "End"}
    </Button>
  );
}

// The loader turns on its own: only it is drawn again on each frame.
function SpinningLoader() {
  return (
    <Spinning spinning>
      <Loader2 />
    </Spinning>
  );
}

// Run, and End while the shown project runs.
export function RunButtons({ runs }: { runs: ProjectRuns }) {
  const running = useShownRun(runs, (s) => s.isRunning);
  return (
    <>
      <Button className={toolbarButton} disabled={running} onClick={runs.startRun}>
        {running ? <SpinningLoader /> : <Play />}
        {running ? "Running..." : "Run"}
      </Button>
      {running && <EndRunButton runs={runs} />}
    </>
  );
}

export function PreviewCommandsButton({ runs, className }: { runs: ProjectRuns; className?: string }) {
  return (
    <Button variant="outline" className={cn(toolbarButton, className)} onClick={runs.previewCommands}>
      <MousePointer /> Preview Commands
    </Button>
  );
}

export function RunOverlays({ runs }: { runs: ProjectRuns }) {
  return (
    <>
      <EndRunDialog runs={runs} />
      <RunResults runs={runs} />
      <CommandPreview runs={runs} />
    </>
  );
}
