// The road of one run, from the Run button to the results view: the run
// record opened, the flow compiled, the commands run by the engine, the
// outcome shown and recorded, the browser session closed. Every step after an
// await first looks whether the user ended the run meanwhile; from then on
// nothing more of the run reaches its state, and its record is closed as
// cancelled.
import type { CompiledFlow } from "../compiler";
import type { BrowserConfig } from "../../services/engineTypes";
import type { EngineService, RunEnvironment, RunServices } from "./ports";
import type { FlowBlock, FlowConnection } from "../types";
import type { RunMetadata } from "../../services/projectApi";
import { initialRunState, type ProjectRunState, type RunResultSummary } from "./state";
import { primaryData, recordedDuration, recordsExtracted, runMetadata, runOutputFiles } from "./results";

export const RUN_BROWSER_WINDOW: [number, number] = [1920, 1080];
export const RUN_BROWSER_TIMEOUT = 1800;
export const NO_COMMANDS_HOLD_MS = 2000;
export const RESULTS_DELAY_MS = 1000;
export const ENDED_RUN_MESSAGE = "Run ended by user";
export const NO_COMMANDS_MESSAGE = "No commands to execute";

// What a run's road needs of the controller that owns the run states.
export interface RunHost {
  // Changes the run's project's state (and the shown one, when it is active).
  update(change: (state: ProjectRunState) => ProjectRunState): void;
  // Whether the user ended the run with End.
  ended(): boolean;
  // The run is over: its session is no longer one of the runs in progress.
  release(): void;
  // An ended run's road has stopped: the controller forgets its session.
  forgetEnded(): void;
}

// Thrown inside a run's road when its session was ended with End.
const STOPPED = Symbol("run stopped");

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export class RunRoad {
  // The run works on this snapshot, whatever happens to the canvas meanwhile.
  private readonly blocks: FlowBlock[];
  private readonly connections: FlowConnection[];
  private readonly metadata: RunMetadata;
  private startedAt = 0;
  private runId: string | null = null;
  private recordClosed = false;

  constructor(
    private readonly projectId: string,
    private readonly sessionId: string,
    canvas: { blocks: readonly FlowBlock[]; connections: readonly FlowConnection[] },
    private readonly host: RunHost,
    private readonly services: RunServices,
    private readonly env: RunEnvironment,
  ) {
    this.blocks = [...canvas.blocks];
    this.connections = [...canvas.connections];
    this.metadata = runMetadata(this.blocks.length, this.connections.length);
  }

  async travel(): Promise<void> {
    this.begin();
    try {
      await this.openRecord();
      try {
        const flow = await this.compile();
        if (flow.commands.length === 0) {
          await this.stopForNoCommands();
          return;
        }
        await this.execute(flow);
      } catch (error) {
        if (error === STOPPED || this.host.ended()) throw STOPPED;
        await this.fail(error);
      }
      await this.showResults();
    } catch (error) {
      if (error !== STOPPED) throw error;
      this.closeEnded();
    }
  }

  // ---- the steps ----

  private begin(): void {
    this.host.update(() => ({
      ...initialRunState,
      isRunning: true,
      currentCommand: "Preparing...",
      currentSessionId: this.sessionId,
      showStatusMessage: true,
    }));
    this.startedAt = this.env.now();
  }

  // A run goes on without its record when the store refuses one.
  private async openRecord(): Promise<void> {
    await this.sideStep(async () => {
      const record = await this.services.store.createRunRecord({ project_id: this.projectId, trigger_type: "manual" });
      this.runId = record.id;
      this.env.console.log("Created run record:", this.runId);
    }, "Failed to create run record:");
  }

  private async compile(): Promise<CompiledFlow> {
    const flow = await this.services.compile(this.blocks, this.connections);
    this.checkEnded();
    return flow;
  }

  private async stopForNoCommands(): Promise<void> {
    this.set({ currentCommand: NO_COMMANDS_MESSAGE });
    await this.closeRecordAsFailed(NO_COMMANDS_MESSAGE, "Failed to update run record:");
    await this.env.delay(NO_COMMANDS_HOLD_MS);
    this.checkEnded();
    this.set({ currentCommand: "" });
    this.finish();
  }

  private async execute({ commands, proxyConfig }: CompiledFlow): Promise<void> {
    const { console, now } = this.env;
    this.set({ currentCommand: `Initializing browser... (${commands.length} commands to execute)` });
    const engine = await this.services.engine();
    this.checkEnded();
    console.log("Executing scrapper commands:", commands);
    console.log("Proxy configuration:", proxyConfig);

    const browserConfig: BrowserConfig = {
      headless: this.services.headless(),
      window_size: [...RUN_BROWSER_WINDOW],
      timeout: RUN_BROWSER_TIMEOUT,
      proxy: proxyConfig ?? null,
    };
    const t0 = now();
    this.set({ currentCommand: "Executing commands...", runProgress: 50 });

    const response = await engine.executeCommands(commands, browserConfig, this.sessionId);
    this.checkEnded();
    if (response.session_id) this.set({ currentSessionId: response.session_id });
    const duration = ((now() - t0) / 1000).toFixed(1);
    console.log("Scrapper execution result:", response);

    const summary: RunResultSummary = {
      success: response.success === true,
      message: response.message ?? "",
      data: response.data ?? null,
      commands,
      duration,
      timestamp: this.env.localTime(),
      sessionId: response.session_id ?? undefined,
    };
    this.set({
      runProgress: 100,
      runResults: summary,
      currentCommand: summary.success ? `✅ Completed in ${duration}s` : `❌ ${summary.message}`,
    });
    await this.recordOutcome(summary);
    if (response.session_id) {
      await this.closeSession(async () => engine, response.session_id, "✅ Browser session closed after completion");
    }
  }

  // The outcome goes into the run record, and a successful run's data beside it.
  private async recordOutcome(summary: RunResultSummary): Promise<void> {
    const runId = this.runId;
    if (!runId) return;
    const { store } = this.services;
    const updated = await this.sideStep(async () => {
      await store.updateRunRecord(
        runId,
        summary.success ? "success" : "failed",
        recordedDuration(summary.duration),
        recordsExtracted(summary.data),
        summary.success ? undefined : summary.message,
        runOutputFiles(runId, summary.success, summary.data),
        this.metadata,
      );
      this.recordClosed = true;
      this.env.console.log("Updated run record:", runId);
    }, "Failed to update run record:");
    const hasData = summary.data !== null && summary.data !== undefined;
    if (!updated || !summary.success || !hasData) return;
    await this.sideStep(async () => {
      await store.storeRunScrapedData(runId, primaryData(summary.data));
      this.env.console.log("Stored scraped data for run:", runId);
    }, "Failed to store scraped data:");
  }

  // A run whose road failed (compiling, loading the engine, the engine's own
  // call) shows the failure, records it and closes its browser session.
  private async fail(error: unknown): Promise<void> {
    this.env.console.error("❌ Error running scraper:", error);
    const message = errorMessage(error);
    this.set({
      runResults: {
        success: false,
        message,
        data: null,
        commands: [],
        duration: "0",
        timestamp: this.env.localTime(),
      },
      currentCommand: `❌ ${message}`,
    });
    await this.closeRecordAsFailed(message, "Failed to update run record with error:", "Updated run record with error:");
    await this.closeSession(() => this.services.engine(), this.sessionId, "✅ Browser session closed after error");
  }

  private async showResults(): Promise<void> {
    await this.env.delay(RESULTS_DELAY_MS);
    this.checkEnded();
    this.set({ showRunResults: true });
    this.finish();
  }

  // Ended with End: nothing more of this run reaches the run state. Its
  // record, still "running", is closed as cancelled.
  private closeEnded(): void {
    this.host.forgetEnded();
    const runId = this.runId;
    if (!runId || this.recordClosed) return;
    const seconds = recordedDuration(((this.env.now() - this.startedAt) / 1000).toFixed(1));
    this.services.store
      .updateRunRecord(runId, "cancelled", seconds, 0, ENDED_RUN_MESSAGE, [], this.metadata)
      .catch((error) => this.env.console.error("Failed to update run record:", error));
  }

  // ---- helpers ----

  private set(change: Partial<ProjectRunState>): void {
    this.host.update((s) => ({ ...s, ...change }));
  }

  private finish(): void {
    this.set({ isRunning: false, currentSessionId: null });
    this.host.release();
  }

  private checkEnded(): void {
    if (this.host.ended()) throw STOPPED;
  }

  // A step of the run's bookkeeping: its failure is only logged, and the road
  // goes on unless the user ended the run meanwhile. Answers whether it worked.
  private async sideStep(step: () => Promise<void>, failure: string): Promise<boolean> {
    let done = true;
    try {
      await step();
    } catch (error) {
      this.env.console.error(failure, error);
      done = false;
    }
    this.checkEnded();
    return done;
  }

  // Without a record nothing is asked.
  private async closeRecordAsFailed(message: string, failure: string, closed?: string): Promise<void> {
    const runId = this.runId;
    if (!runId) return;
    await this.sideStep(async () => {
      await this.services.store.updateRunRecord(runId, "failed", 0, 0, message, [], this.metadata);
      this.recordClosed = true;
      if (closed) this.env.console.log(closed, runId);
    }, failure);
  }

  // `engine` is asked inside the step: an engine that fails to load counts
  // as a session that failed to close.
  private async closeSession(engine: () => Promise<EngineService>, sessionId: string, closed: string): Promise<void> {
    await this.sideStep(async () => {
      await (await engine()).closeSession(sessionId);
      this.env.console.log(closed);
    }, "Failed to close browser session:");
  }
}
