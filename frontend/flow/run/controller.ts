// Runs of the editor: one run state per project, the sessions of the runs in
// progress, the start of a run's road (road.ts) and the End of a run.
// Services, timers and the console come in from outside, so every road can be
// driven in tests without a window.
import type { AvailableCommands, CommandExecution, ExecutionProgressEvent } from "../../services/engineTypes";
import type { FlowBlock, FlowConnection } from "../types";
import type { RunEnvironment, RunServices } from "./ports";
import {
  applyProgressEvent,
  clampStepPage,
  failRunningBlocks,
  initialRunState,
  type ProjectRunState,
} from "./state";
import { frameClock } from "./frameClock";
import { RunRoad, type RunHost } from "./road";


export interface Canvas {
  blocks: readonly FlowBlock[];
  connections: readonly FlowConnection[];
}

// Everything the run views draw.
export interface RunView {
  shown: ProjectRunState;
  endConfirmOpen: boolean;
  previewOpen: boolean;
  previewCommands: readonly CommandExecution[];
  availableCommands: AvailableCommands;
}

export {
  ENDED_RUN_MESSAGE,
  NO_COMMANDS_HOLD_MS,
  RESULTS_DELAY_MS,
  RUN_BROWSER_TIMEOUT,
  RUN_BROWSER_WINDOW,
} from "./road";
export const END_CLOSE_WAIT_MS = 1500;
// Progress is drawn every third frame of the page's clock (about twice a
// second): the engine reports up to a few dozen steps a second, more than
// anyone reads, and every redraw costs the machine the engine runs on.
export const PROGRESS_FRAMES = 3;

export function newSessionId(): string {
  const c = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return `${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

export const defaultRunEnvironment: RunEnvironment = {
  now: () => Date.now(),
  delay: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  localTime: () => new Date().toLocaleString(),
  newSessionId,
  console,
  frames: frameClock,
};

export class RunController {
  private readonly states = new Map<string, ProjectRunState>();
  // Session id → the project whose run it is, while the run lasts.
  private readonly sessions = new Map<string, string>();
  // Sessions the user ended, until their road has stopped.
  private readonly endedSessions = new Set<string>();
  // Ended sessions whose late progress has been answered with a second cancel.
  private readonly recancelled = new Set<string>();
  private activeProjectId: string | null = null;
  private view: RunView = {
    shown: initialRunState,
    endConfirmOpen: false,
    previewOpen: false,
    previewCommands: [],
    availableCommands: {},
  };
  private readonly listeners = new Set<() => void>();
  // The frame at which the views hear of the progress shown meanwhile.
  private pendingFrame: (() => void) | null = null;
  private alive = false;

  constructor(
    private readonly services: RunServices,
    private readonly env: RunEnvironment = defaultRunEnvironment,
  ) {}

  // ---- the view's side ----

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getView = (): RunView => this.view;

  get shown(): ProjectRunState {
    return this.view.shown;
  }

  stateOf(projectId: string): ProjectRunState {
    return this.states.get(projectId) ?? initialRunState;
  }

  sessionCount(): number {
    return this.sessions.size;
  }

  private setView(change: Partial<RunView>): void {
    this.view = { ...this.view, ...change };
    this.notify();
  }

  private notify = (): void => {
    if (this.pendingFrame) {
      this.pendingFrame();
      this.pendingFrame = null;
    }
    this.listeners.forEach((l) => l());
  };

  // Progress reaches the views PROGRESS_FRAMES frames on: the view holds it
  // at once (and any other change takes it along), the redraw waits.
  private setViewAtFrame(change: Partial<RunView>): void {
    const frames = this.env.frames;
    if (!frames) {
      this.setView(change);
      return;
    }
    this.view = { ...this.view, ...change };
    if (!this.pendingFrame) this.pendingFrame = frames.next(this.notify, PROGRESS_FRAMES);
  }

  // Applies a change to one project's run state; the active project's also
  // becomes the shown state. Every change of a run goes through here.
  updateRunState(
    projectId: string,
    change: (state: ProjectRunState) => ProjectRunState,
    shown: "now" | "atFrame" = "now",
  ): void {
    const next = change(this.stateOf(projectId));
    this.states.set(projectId, next);
    if (projectId !== this.activeProjectId) return;
    if (shown === "atFrame") this.setViewAtFrame({ shown: next });
    else this.setView({ shown: next });
  }

  // The shown state follows the active project; the end confirmation closes.
  setActiveProject(projectId: string | null): void {
    this.activeProjectId = projectId;
    this.setView({ shown: projectId ? this.stateOf(projectId) : initialRunState, endConfirmOpen: false });
  }

  // Paging the step tags moves only the shown copy.
  setShownStepPage(page: number): void {
    const shown = this.view.shown;
    this.setView({ shown: { ...shown, stepTagPage: clampStepPage(page, shown.runStepTags.length) } });
  }

  viewDetails(): void {
    this.changeActive((s) => ({ ...s, showRunResults: true }));
  }

  dismissOutcome(): void {
    this.changeActive((s) => ({ ...s, currentCommand: "", runResults: null, showStatusMessage: false, showRunResults: false }));
  }

  closeResults(): void {
    this.changeActive((s) => ({ ...s, showRunResults: false }));
  }

  openEndConfirm(): void {
    if (this.view.shown.isRunning) this.setView({ endConfirmOpen: true });
  }

  closeEndConfirm(): void {
    this.setView({ endConfirmOpen: false });
  }

  closePreview(): void {
    this.setView({ previewOpen: false });
  }

  private changeActive(change: (state: ProjectRunState) => ProjectRunState): void {
    if (this.activeProjectId) this.updateRunState(this.activeProjectId, change);
  }

  // ---- the editor's life ----

  // Subscribes to the engine's progress events and loads the command
  // catalogue; the returned function ends the subscription.
  connect(): () => void {
    this.alive = true;
    let disposed = false;
    let unlisten: (() => void) | null = null;
    const { console } = this.env;
    this.services
      .engine()
      .then((engine) => engine.onExecutionProgress((event) => this.handleProgressEvent(event)))
      .then((stop) => {
        if (disposed) stop();
        else unlisten = stop;
      })
      .catch((error) => console.error("Failed to listen for scraper progress:", error));
    this.services
      .engine()
      .then((engine) => engine.getAvailableCommands())
      .then((commands) => {
        if (!disposed) this.setView({ availableCommands: commands ?? {} });
      })
      .catch((error) => console.error("Error loading available commands:", error));
    return () => {
      disposed = true;
      this.alive = false;
      if (unlisten) unlisten();
      if (this.pendingFrame) this.pendingFrame();
      this.pendingFrame = null;
    };
  }

  // ---- progress ----

  handleProgressEvent = (event: ExecutionProgressEvent): void => {
    if (!this.alive || !event) return;
    const sessionId = event.session_id;
    if (this.endedSessions.has(sessionId)) {
      this.cancelAgain(sessionId);
      return;
    }
    const projectId = this.sessions.get(sessionId);
    if (projectId === undefined) return;
    this.updateRunState(projectId, (s) => applyProgressEvent(s, event), "atFrame");
  };

  // A cancel sent before the engine had registered the run is refused; the
  // first progress of such an ended run asks once more.
  private cancelAgain(sessionId: string): void {
    if (this.recancelled.has(sessionId)) return;
    this.recancelled.add(sessionId);
    this.services
      .engine()
      .then((engine) => engine.cancelExecution(sessionId))
      .catch((error) => this.env.console.warn("Failed to signal cancellation:", error));
  }

  // ---- command preview ----

  async previewCommands(canvas: Canvas): Promise<void> {
    try {
      const { commands } = await this.services.compile(canvas.blocks, canvas.connections);
      this.setView({ previewOpen: true, previewCommands: commands });
    } catch (error) {
      this.env.console.error("Error generating commands preview:", error);
    }
  }

  // ---- a run ----

  async startRun(canvas: Canvas): Promise<void> {
    if (this.view.shown.isRunning) return;
    const projectId = this.activeProjectId;
    if (!projectId) {
      this.setView({ shown: { ...this.view.shown, currentCommand: "Select a project before running", showStatusMessage: true } });
      return;
    }
    const sessionId = this.env.newSessionId();
    this.sessions.set(sessionId, projectId);
    this.endedSessions.delete(sessionId);
    const host: RunHost = {
      update: (change) => this.updateRunState(projectId, change),
      ended: () => this.endedSessions.has(sessionId),
      release: () => this.sessions.delete(sessionId),
      forgetEnded: () => {
        this.endedSessions.delete(sessionId);
        this.recancelled.delete(sessionId);
        this.sessions.delete(sessionId);
      },
    };
    await new RunRoad(projectId, sessionId, canvas, host, this.services, this.env).travel();
  }

  // Ends the shown project's run: the engine's cancel, its browser session
  // closed, and the driver service stopped when no other project runs.
  async endRun(): Promise<void> {
    const shown = this.view.shown;
    const projectId = this.activeProjectId;
    if (!shown.isRunning || shown.isEndingRun || !projectId) {
      this.closeEndConfirm();
      return;
    }
    const sessionId = shown.currentSessionId;
    const { console, delay } = this.env;
    if (sessionId) this.endedSessions.add(sessionId);
    this.setView({ endConfirmOpen: false });
    this.updateRunState(projectId, (s) => ({
      ...s,
      isEndingRun: true,
      currentCommand: "Ending run and closing browser session...",
    }));

    try {
      const engine = await this.services.engine();
      const driver = await this.services.driver();
      if (sessionId) {
        try {
          await engine.cancelExecution(sessionId);
        } catch (error) {
          console.warn("Failed to signal cancellation:", error);
        }
        const closing = engine.closeSession(sessionId).catch((error) => {
          console.warn("Failed to close browser session:", error);
        });
        await Promise.race([closing, delay(END_CLOSE_WAIT_MS)]);
      }
      const othersRunning = [...this.states].some(([id, s]) => id !== projectId && s.isRunning);
      if (!othersRunning) {
        try {
          await driver.stopChromeDriverService();
        } catch (error) {
          console.warn("Failed to stop ChromeDriver service:", error);
        }
      }
      this.updateRunState(projectId, (s) => ({
        ...s,
        currentCommand: "Run ended",
        runProgress: 0,
        blockRunStatuses: failRunningBlocks(s.blockRunStatuses),
      }));
    } catch (error) {
      console.error("Failed to hard end execution:", error);
      this.updateRunState(projectId, (s) => ({ ...s, currentCommand: "Run ended, but cleanup reported an error" }));
    } finally {
      this.updateRunState(projectId, (s) => ({ ...s, isRunning: false, isEndingRun: false, currentSessionId: null }));
      if (sessionId) this.sessions.delete(sessionId);
    }
  }
}
