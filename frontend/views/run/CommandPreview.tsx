// What a run would send: the commands compiled when the preview opened, and
// the engine's command names.
import * as React from "react";
import { Button } from "../../theme/ui/button";
import { RunPanel } from "./runPanel";
import { useRunPart, useShownRun, type ProjectRuns } from "./useProjectRuns";

export function CommandPreview({ runs }: { runs: ProjectRuns }) {
  // Progress events leave these parts as they are: no redraw during a run.
  const previewOpen = useRunPart(runs, (view) => view.previewOpen);
  const previewCommands = useRunPart(runs, (view) => view.previewCommands);
  const availableCommands = useRunPart(runs, (view) => view.availableCommands);
  const running = useShownRun(runs, (s) => s.isRunning);
  // Drawn again only when the preview itself changes, not on every progress event.
  const json = React.useMemo(() => JSON.stringify(previewCommands, null, 2), [previewCommands]);
  const names = Object.keys(availableCommands);
  return (
    <RunPanel
      open={previewOpen}
      onClose={() => runs.controller.closePreview()}
      testId="command-preview"
      title="Generated Scrapper Commands"
      footer={
        <>
          <Button variant="outline" onClick={() => runs.controller.closePreview()}>
            Close
          </Button>
          <Button disabled={running} onClick={runs.startRun}>
            Execute Commands
          </Button>
        </>
      }
    >
      <section>
        <h3 className="mb-2 font-medium">Commands to Execute ({previewCommands.length})</h3>
        <pre className="overflow-auto border border-[#393939] bg-[#161616] p-3 text-sm text-[#c6c6c6]" data-testid="command-preview-json">
          {json}
        </pre>
      </section>
      <section>
        <h3 className="mb-2 font-medium">Available Commands ({names.length})</h3>
        <div className="grid grid-cols-3 gap-2">
          {names.map((name) => (
            <div key={name} className="border border-[#4589ff]/20 bg-[#4589ff]/10 p-2 text-center text-sm text-[#78a9ff]">
              {name}
            </div>
          ))}
        </div>
      </section>
    </RunPanel>
  );
}
