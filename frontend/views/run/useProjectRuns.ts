// The editor's runs: one RunController for the editor's whole life, subscribed
// to the engine's progress once, following the active project.
import * as React from "react";
import { findLoopConnections, generateCommandsFromFlow } from "../../flow/compiler";
import { RunController, type RunServices, type RunView } from "../../flow/run/controller";
import type { FlowBlock, FlowConnection } from "../../flow/types";
import { BrowserService } from "../../services/browserService";
import { ChromeService } from "../../services/chromeService";
import { ProjectApi } from "../../services/projectApi";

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

export interface ProjectRuns {
  controller: RunController;
  view: RunView;
  // The canvas has a loop connection.
  loopMode: boolean;
  startRun: () => void;
  previewCommands: () => void;
}

export interface ProjectRunsInput {
  projectId: string | null;
  blocks: readonly FlowBlock[];
  connections: readonly FlowConnection[];
  // The loaded details: a new load shows the project's stored run state again.
  details?: unknown;
  services?: RunServices;
}

export function useProjectRuns({ projectId, blocks, connections, details, services }: ProjectRunsInput): ProjectRuns {
  const [controller] = React.useState(() => new RunController(services ?? appRunServices()));
  React.useEffect(() => controller.connect(), [controller]);
  React.useLayoutEffect(() => controller.setActiveProject(projectId), [controller, projectId, details]);
  const view = React.useSyncExternalStore(controller.subscribe, controller.getView);

  const canvas = React.useRef({ blocks, connections });
  canvas.current = { blocks, connections };
  const startRun = React.useCallback(() => void controller.startRun(canvas.current), [controller]);
  const previewCommands = React.useCallback(() => void controller.previewCommands(canvas.current), [controller]);
  const loopMode = React.useMemo(() => findLoopConnections(blocks, connections).size > 0, [blocks, connections]);

  return { controller, view, loopMode, startRun, previewCommands };
}
