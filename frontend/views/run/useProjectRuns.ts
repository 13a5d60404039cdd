// The editor's runs: one RunController for the editor's whole life, subscribed
// to the engine's progress once, following the active project.
import * as React from "react";
import { generateCommandsFromFlow } from "../../flow/compiler";
import { defaultRunEnvironment, RunController, type RunView } from "../../flow/run/controller";
import type { RunServices } from "../../flow/run/ports";
import type { ProjectRunState } from "../../flow/run/state";
import type { Canvas } from "../../flow/types";
import { BrowserService } from "../../services/browserService";
import { ChromeService } from "../../services/chromeService";
import { ProjectApi } from "../../services/projectApi";
import { useFrameClock } from "./frames";

export function appRunServices(): RunServices {
  return {
    store: ProjectApi,
    // The engine service is its own chunk, loaded on first use.
    engine: () => import("../../services/scrapperService").then((m) => m.ScrapperService.getInstance()),
    driver: async () => ChromeService,
    headless: () => BrowserService.getHeadless(),
    compile: generateCommandsFromFlow,
  };
}

// The editor's handle on its runs. It does not change while a run goes: the
// parts that draw the run subscribe to what they show (useRunPart,
// useShownRun), so a progress event redraws the status panel and the blocks
// whose status changed, not the whole editor.
export interface ProjectRuns {
  controller: RunController;
  // The canvas has a loop connection.
  loopMode: boolean;
  startRun: () => void;
  previewCommands: () => void;
}

export interface ProjectRunsInput {
  projectId: string | null;
  // The canvas as it stands when a run starts or its commands are shown.
  canvas: () => Canvas;
  // The canvas has a loop connection.
  loopMode: boolean;
  // The loaded details: a new load shows the project's stored run state again.
  details?: unknown;
  services?: RunServices;
}

export function useProjectRuns({ projectId, canvas, loopMode, details, services }: ProjectRunsInput): ProjectRuns {
  const clock = useFrameClock();
  const [controller] = React.useState(
    () => new RunController(services ?? appRunServices(), { ...defaultRunEnvironment, frames: clock }),
  );
  React.useEffect(() => controller.connect(), [controller]);
  React.useLayoutEffect(() => controller.setActiveProject(projectId), [controller, projectId, details]);

  const latest = React.useRef(canvas);
  latest.current = canvas;
  const startRun = React.useCallback(() => void controller.startRun(latest.current()), [controller]);
  const previewCommands = React.useCallback(() => void controller.previewCommands(latest.current()), [controller]);

  return React.useMemo(() => ({ controller, loopMode, startRun, previewCommands }), [controller, loopMode, startRun, previewCommands]);
}

export function useRunView(runs: ProjectRuns): RunView {
  return React.useSyncExternalStore(runs.controller.subscribe, runs.controller.getView);
}

// One part of the run view; the caller redraws only when that part changes
// (compared by identity: a progress event keeps the parts it does not touch).
export function useRunPart<T>(runs: ProjectRuns, select: (view: RunView) => T): T {
  const { controller } = runs;
  return React.useSyncExternalStore(controller.subscribe, () => select(controller.getView()));
}

// One value of the shown run state; the caller redraws only when it changes.
export function useShownRun<T extends string | number | boolean | null>(runs: ProjectRuns, select: (state: ProjectRunState) => T): T {
  return useRunPart(runs, (view) => select(view.shown));
}

// A canvas block's run status and iteration count, handed to `children`.
export function BlockRun({
  runs,
  blockId,
  children,
}: {
  runs: ProjectRuns;
  blockId: string;
  children: (status: string, iterations: number) => React.ReactElement;
}) {
  const status = useShownRun(runs, (s) => s.blockRunStatuses[blockId] ?? "idle");
  const iterations = useShownRun(runs, (s) => s.blockIterations[blockId] ?? 0);
  return children(status, iterations);
}
