// The band between the toolbar and the canvas: the shown project's run while
// it goes (progress ring, status line, steps, End) and its outcome after.
import * as React from "react";
import { ChevronLeft, ChevronRight, CircleCheck, CircleX } from "lucide-react";
import { stepPageCount, tagsOnPage, type ProjectRunState, type RunStepTag } from "../../flow/run/state";
import { Button } from "../../theme/ui/button";
import { Popover, PopoverContent, PopoverTrigger } from "../../theme/ui/popover";
import { cn } from "../../theme/utils";
import { Spinning } from "./frames";
import { EndRunButton } from "./RunControls";
import { useRunPart, useShownRun, type ProjectRuns } from "./useProjectRuns";

const LOOP_RING_TITLE = "Loop run in progress. Use the step count and tags for progress.";

export function ProgressRing({ progress, loopMode }: { progress: number; loopMode: boolean }) {
  const filled = Math.max(progress, 12);
  const background = loopMode
    ? "conic-gradient(transparent 0 18%, #4589ff 18% 72%, transparent 72% 100%)"
    : `conic-gradient(#4589ff 0 ${filled}%, #393939 ${filled}% 100%)`;
  return (
    <div
      className="relative size-8 shrink-0"
      title={loopMode ? LOOP_RING_TITLE : `${progress}% complete`}
      data-testid="run-progress-ring"
      data-loop={loopMode ? "true" : "false"}
      data-filled={loopMode ? undefined : filled}
    >
      <Spinning spinning={loopMode} className="absolute inset-0">
        <div className="size-full rounded-full" style={{ background }} />
      </Spinning>
      <div className="absolute inset-1 rounded-full bg-background" />
    </div>
  );
}

const tagColors = (status: string) =>
  status === "completed"
    ? "text-[#42be65] bg-[#42be65]/10 border-[#42be65]/30"
    : status === "failed" || status === "cancelled"
      ? "text-[#fa4d56] bg-[#fa4d56]/10 border-[#fa4d56]/30"
      : "text-[#78a9ff] bg-[#4589ff]/10 border-[#4589ff]/30";

const dotColor = (status: string) =>
  status === "completed" ? "#42be65" : status === "failed" || status === "cancelled" ? "#fa4d56" : "#4589ff";

function StepTag({ tag }: { tag: RunStepTag }) {
  return (
    <span
      className={cn("max-w-48 truncate border px-1.5 py-0.5 text-xs", tagColors(tag.status))}
      title={tag.label}
      data-testid="run-step-tag"
      data-status={tag.status}
    >
      {tag.label}
    </span>
  );
}

// The kept tags, oldest first; drawn only while the popover is open.
function StepsList({ runs }: { runs: ProjectRuns }) {
  const tags = useRunPart(runs, (view) => view.shown.runStepTags);
  return (
    <>
      <div className="border-b border-[#393939] px-3 py-2">
        <div className="text-sm font-medium">Executed steps</div>
        <div className="text-xs text-muted-foreground">Latest {tags.length} progress events</div>
      </div>
      <div className="max-h-72 flex flex-col gap-1 overflow-y-auto p-2" data-testid="run-steps-list">
        {tags.length === 0 ? (
          <div className="py-4 text-center text-sm text-muted-foreground">No steps recorded yet.</div>
        ) : (
          tags.map((tag, i) => (
            <div key={i} className="flex items-center gap-2 border border-[#393939] bg-[#161616] px-2 py-1 text-xs">
              <span className="w-6 shrink-0 text-right font-mono text-[#6f6f6f]">{i + 1}</span>
              <span className="size-2 shrink-0 rounded-full" style={{ background: dotColor(tag.status) }} />
              <span className="min-w-0 flex-1 truncate" title={tag.label}>
                {tag.label}
              </span>
              <span className="shrink-0 text-[#8d8d8d]">{tag.status}</span>
            </div>
          ))
        )}
      </div>
    </>
  );
}

function StepsPopover({ runs }: { runs: ProjectRuns }) {
  const executed = useShownRun(runs, (s) => s.executedCommands);
  return (
    <Popover>
      <PopoverTrigger asChild>
        <button
          type="button"
          title="Show executed steps"
          className="inline-flex shrink-0 items-center gap-1 border border-[#393939] bg-[#262626] px-1.5 py-0.5 font-mono text-xs hover:bg-[#393939]"
          data-testid="run-steps-button"
        >
          <span className="font-semibold text-[#4589ff] tabular-nums">{executed}</span>
          <span className="text-[#6f6f6f]">steps</span>
        </button>
      </PopoverTrigger>
      <PopoverContent align="end" className="w-80 p-0">
        <StepsList runs={runs} />
      </PopoverContent>
    </Popover>
  );
}

function StepPager({ runs }: { runs: ProjectRuns }) {
  const tags = useRunPart(runs, (view) => view.shown.runStepTags);
  const page = useShownRun(runs, (s) => s.stepTagPage);
  const onPage = (next: number) => runs.controller.setShownStepPage(next);
  const pages = stepPageCount(tags.length);
  const shown = tagsOnPage(tags, page);
  const pagerButton = "inline-flex size-6 shrink-0 items-center justify-center hover:bg-[#393939] disabled:opacity-40 disabled:pointer-events-none";
  return (
    <div className="flex min-w-0 items-center gap-1" data-testid="run-step-tags">
      <button type="button" className={pagerButton} title="Previous steps" aria-label="Previous steps" disabled={page <= 0} onClick={() => onPage(page - 1)}>
        <ChevronLeft className="size-4" />
      </button>
      {shown.length === 0 ? (
        <span className="border border-[#393939] bg-[#262626] px-1.5 py-0.5 text-xs text-[#8d8d8d]">Preparing first step</span>
      ) : (
        shown.map((tag, i) => (
          <span key={i} className="flex min-w-0 items-center gap-1">
            {i > 0 && <ChevronRight className="size-3 shrink-0 text-[#6f6f6f]" />}
            <StepTag tag={tag} />
          </span>
        ))
      )}
      <button type="button" className={pagerButton} title="Next steps" aria-label="Next steps" disabled={page >= pages - 1} onClick={() => onPage(page + 1)}>
        <ChevronRight className="size-4" />
      </button>
    </div>
  );
}

function ShownProgressRing({ runs }: { runs: ProjectRuns }) {
  const progress = useShownRun(runs, (s) => s.runProgress);
  return <ProgressRing progress={progress} loopMode={runs.loopMode} />;
}

function StatusLine({ runs }: { runs: ProjectRuns }) {
  const line = useShownRun(runs, (s) => s.currentCommand);
  return (
    <span className="truncate text-sm font-medium text-[#c6c6c6]" data-testid="run-status-line">
      {line}
    </span>
  );
}

// A run in progress. Each part subscribes to what it draws, so a frame of
// progress redraws only the parts whose values changed.
const RunningBody = React.memo(function RunningBody({ runs }: { runs: ProjectRuns }) {
  return (
    <>
      <ShownProgressRing runs={runs} />
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <div className="flex min-w-0 items-center gap-2">
          <StatusLine runs={runs} />
          {runs.loopMode && (
            <span className="shrink-0 border border-[#8a3ffc]/30 bg-[#8a3ffc]/10 px-1.5 py-0.5 text-xs text-[#be95ff]">Loop mode</span>
          )}
          <StepsPopover runs={runs} />
        </div>
        <StepPager runs={runs} />
      </div>
      <EndRunButton runs={runs} />
    </>
  );
});

// What the panel shows: nothing, the running form, or one of the outcome forms.
type PanelForm = "hidden" | "running" | "failed" | "succeeded" | "line";

function panelForm(state: ProjectRunState): PanelForm {
  if (state.isRunning) return "running";
  if (state.currentCommand === "" || !state.showStatusMessage) return "hidden";
  if (state.runResults) return state.runResults.success ? "succeeded" : "failed";
  return "line";
}

export function RunStatusPanel({ runs }: { runs: ProjectRuns }) {
  const form = useShownRun(runs, panelForm);
  if (form === "hidden") return null;
  return (
    <div className="flex items-center gap-3 border-b bg-muted/50 p-2" data-testid="run-status-panel">
      {form === "running" ? <RunningBody runs={runs} /> : <OutcomeBody runs={runs} form={form} />}
    </div>
  );
}

// A run that is over, or a status line alone.
function OutcomeBody({ runs, form }: { runs: ProjectRuns; form: PanelForm }) {
  const line = useShownRun(runs, (s) => s.currentCommand);
  const { controller } = runs;
  const dismiss = (
    <Button variant="ghost" className="h-6 px-2 text-xs" onClick={() => controller.dismissOutcome()}>
      Dismiss
    </Button>
  );
  if (form === "failed") {
    return (
      <>
        <CircleX className="size-4 shrink-0 text-[#fa4d56]" />
        <span className="flex-1 truncate text-sm font-medium text-[#fa4d56]" data-testid="run-status-line">
          Execution failed
        </span>
        <Button variant="outline" className="h-6 px-2 text-xs" onClick={() => controller.viewDetails()}>
          View Details
        </Button>
        {dismiss}
      </>
    );
  }
  if (form === "succeeded") {
    return (
      <>
        <CircleCheck className="size-4 shrink-0 text-[#42be65]" />
        <span className="flex-1 truncate text-sm font-medium text-[#42be65]" data-testid="run-status-line">
          {line}
        </span>
        {dismiss}
      </>
    );
  }
  return (
    <span className="truncate text-sm font-medium" data-testid="run-status-line">
      {line}
    </span>
  );
}
