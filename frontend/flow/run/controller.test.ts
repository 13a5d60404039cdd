import { describe, expect, it, vi } from "vitest";
import { compileFlow } from "../compiler";
import type { ExecutionProgressEvent, ScrapperResponse } from "../../services/engineTypes";
import { PROGRESS_FRAMES, RunController, type Canvas } from "./controller";
import type { EngineService, RunServices } from "./ports";
import { block, link, progressEvent as ev } from "./testRuns";
import { createManualFrameClock, type ManualFrameClock } from "./frameClock";

function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

const TWO_STEPS: Canvas = {
  blocks: [block("navigate-1", { url: "http://127.0.0.1/a" }), block("extract-text-2", { selector: "h1" })],
  connections: [link("navigate-1", "extract-text-2")],
};

const OK: ScrapperResponse = {
  success: true,
  message: "Successfully executed 2 commands in 1.2s",
  data: { extracted_data: "Title", execution_logs: ["a"], total_duration: 1.2, commands_executed: 1 },
  session_id: "s-1",
};

interface Options {
  response?: ScrapperResponse | Promise<ScrapperResponse>;
  headless?: boolean;
  times?: number[];
  frames?: ManualFrameClock;
}

function harness(options: Options = {}) {
  const console = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const times = [...(options.times ?? [])];
  let sessions = 0;
  let progress: ((e: ExecutionProgressEvent) => void) | null = null;
  const unlisten = vi.fn();
  const engine = {
    executeCommands: vi.fn<EngineService["executeCommands"]>(async (_c, _b, sessionId) => {
      const r = await (options.response ?? OK);
      return { ...r, session_id: r.session_id === null ? null : sessionId };
    }),
    cancelExecution: vi.fn<EngineService["cancelExecution"]>(async () => undefined),
    closeSession: vi.fn<EngineService["closeSession"]>(async () => undefined),
    onExecutionProgress: vi.fn<EngineService["onExecutionProgress"]>(async (handler) => {
      progress = handler;
      return unlisten;
    }),
    getAvailableCommands: vi.fn<EngineService["getAvailableCommands"]>(async () => ({})),
  };
  const store = {
    createRunRecord: vi.fn<RunServices["store"]["createRunRecord"]>(async () => ({ id: "run-1" })),
    updateRunRecord: vi.fn<RunServices["store"]["updateRunRecord"]>(async () => null),
    storeRunScrapedData: vi.fn<RunServices["store"]["storeRunScrapedData"]>(async () => null),
  };
  const driver = { stopChromeDriverService: vi.fn(async () => "ChromeDriver stopped successfully") };
  const delays: number[] = [];
  const services: RunServices = {
    store,
    engine: vi.fn(async () => engine),
    driver: vi.fn(async () => driver),
    headless: () => options.headless ?? true,
    compile: vi.fn(async (blocks, connections) => compileFlow(blocks, connections)),
  };
  const controller = new RunController(services, {
    now: () => (times.length ? times.shift()! : 0),
    delay: async (ms) => {
      delays.push(ms);
    },
    localTime: () => "10/01/2026, 12:00:00",
    newSessionId: () => `s-${++sessions}`,
    console,
    frames: options.frames,
  });
  const disconnect = controller.connect();
  controller.setActiveProject("p1");
  const lines: string[] = [];
  controller.subscribe(() => {
    const line = controller.shown.currentCommand;
    if (lines[lines.length - 1] !== line) lines.push(line);
  });
  return {
    controller,
    engine,
    store,
    driver,
    services,
    console,
    delays,
    lines,
    unlisten,
    disconnect,
    emit: (e: ExecutionProgressEvent) => progress?.(e),
  };
}

describe("the run road", () => {
  it("runs the active project's flow: record, compile, engine, outcome, record, close, results", async () => {
    const h = harness({ times: [1_000, 1_000, 3_450] });
    await h.controller.startRun(TWO_STEPS);

    expect(h.store.createRunRecord).toHaveBeenCalledWith({ project_id: "p1", trigger_type: "manual" });
    const [commands, config, sessionId] = h.engine.executeCommands.mock.calls[0];
    expect(commands.map((c) => c.parameters.__block_id)).toEqual(["navigate-1", "extract-text-2"]);
    expect(config).toEqual({ headless: true, window_size: [1920, 1080], timeout: 1800, proxy: null });
    expect(sessionId).toBe("s-1");
    expect(h.lines).toEqual([
      "Preparing...",
      "Initializing browser... (2 commands to execute)",
      "Executing commands...",
      "✅ Completed in 2.5s",
    ]);
    // 2.45 s: shown as 2.5, recorded as 3.
    expect(h.store.updateRunRecord).toHaveBeenCalledWith(
      "run-1",
      "success",
      3,
      1,
      undefined,
      [{ file_type: "json", size: JSON.stringify(OK.data).length, url: "/downloads/run-run-1.json" }],
      { blocks_used: 2, connections_used: 1 },
    );
    expect(h.store.storeRunScrapedData).toHaveBeenCalledWith("run-1", "Title");
    expect(h.engine.closeSession).toHaveBeenCalledWith("s-1");
    expect(h.delays).toEqual([1000]);
    expect(h.controller.shown).toMatchObject({
      isRunning: false,
      showRunResults: true,
      currentSessionId: null,
      runProgress: 100,
      runResults: {
        success: true,
        message: OK.message,
        data: OK.data,
        duration: "2.5",
        timestamp: "10/01/2026, 12:00:00",
        sessionId: "s-1",
      },
    });
    expect(h.controller.shown.runResults?.commands).toHaveLength(2);
    expect(h.controller.sessionCount()).toBe(0);
    expect(h.console.error).not.toHaveBeenCalled();
  });

  it("sends the headless switch and the compiled proxy", async () => {
    const h = harness({ headless: false });
    const canvas: Canvas = {
      blocks: [block("set-proxy-9", { proxyType: "socks5", proxyHost: "127.0.0.1", proxyPort: "1080" }), ...TWO_STEPS.blocks],
      connections: TWO_STEPS.connections,
    };
    await h.controller.startRun(canvas);
    expect(h.engine.executeCommands.mock.calls[0][1]).toMatchObject({
      headless: false,
      proxy: { proxy_type: "socks5", host: "127.0.0.1", port: 1080 },
    });
    expect(h.store.updateRunRecord.mock.calls[0][6]).toEqual({ blocks_used: 3, connections_used: 1 });
  });

  it("records a run the engine reports as failed, without data or output file", async () => {
    const failed: ScrapperResponse = {
      success: false,
      message: "Element not found: #missing",
      data: { execution_logs: ["x"], total_duration: 0.4, commands_executed: 0, total_commands: 2 },
      session_id: "s-1",
    };
    const h = harness({ response: failed });
    await h.controller.startRun(TWO_STEPS);
    expect(h.lines.at(-1)).toBe("❌ Element not found: #missing");
    expect(h.store.updateRunRecord).toHaveBeenCalledWith("run-1", "failed", 0, 0, "Element not found: #missing", [], {
      blocks_used: 2,
      connections_used: 1,
    });
    expect(h.store.storeRunScrapedData).not.toHaveBeenCalled();
    expect(h.controller.shown).toMatchObject({ showRunResults: true, runResults: { success: false } });
    expect(h.console.error).not.toHaveBeenCalled();
  });

  it.each<[string, ScrapperResponse["data"], number, unknown]>([
    ["one value", { extracted_data: "v", commands_executed: 1 }, 1, "v"],
    ["two values", { extracted_data: ["a", { b: 1 }], commands_executed: 2 }, 2, ["a", { b: 1 }]],
    ["no values", { execution_logs: [], commands_executed: 0, message: "No data extracted" }, 0, null],
  ])("counts the records of a run with %s and stores what it extracted", async (_n, data, records, stored) => {
    const h = harness({ response: { ...OK, data } });
    await h.controller.startRun(TWO_STEPS);
    expect(h.store.updateRunRecord.mock.calls[0][3]).toBe(records);
    // Without extracted data the whole data is stored.
    expect(h.store.storeRunScrapedData).toHaveBeenCalledWith("run-1", stored ?? data);
  });

  it("reports an empty flow, closes its record as failed and returns to idle without an outcome", async () => {
    const h = harness();
    await h.controller.startRun({ blocks: [block("set-proxy-1", { proxyType: "none" })], connections: [] });
    expect(h.lines).toEqual(["Preparing...", "No commands to execute", ""]);
    expect(h.delays).toEqual([2000]);
    expect(h.store.updateRunRecord).toHaveBeenCalledWith("run-1", "failed", 0, 0, "No commands to execute", [], {
      blocks_used: 1,
      connections_used: 0,
    });
    expect(h.engine.executeCommands).not.toHaveBeenCalled();
    expect(h.controller.shown).toMatchObject({ isRunning: false, runResults: null, showRunResults: false, currentSessionId: null });
    expect(h.controller.sessionCount()).toBe(0);
  });

  it("asks for a project when none is active, storing nothing", async () => {
    const h = harness();
    h.controller.setActiveProject(null);
    await h.controller.startRun(TWO_STEPS);
    expect(h.controller.shown).toMatchObject({ currentCommand: "Select a project before running", showStatusMessage: true });
    expect(h.store.createRunRecord).not.toHaveBeenCalled();
    h.controller.setActiveProject("p1");
    expect(h.controller.shown.currentCommand).toBe("");
  });

  it("starts one run however often Run is pressed", async () => {
    const gate = deferred<ScrapperResponse>();
    const h = harness({ response: gate.promise });
    const first = h.controller.startRun(TWO_STEPS);
    void h.controller.startRun(TWO_STEPS);
    await flush();
    void h.controller.startRun(TWO_STEPS);
    gate.resolve(OK);
    await first;
    expect(h.store.createRunRecord).toHaveBeenCalledTimes(1);
    expect(h.engine.executeCommands).toHaveBeenCalledTimes(1);
  });

  it("works on the canvas as it was when Run was pressed", async () => {
    const gate = deferred<{ id: string }>();
    const h = harness();
    h.store.createRunRecord.mockReturnValueOnce(gate.promise);
    const canvas = { blocks: [...TWO_STEPS.blocks], connections: [...TWO_STEPS.connections] };
    const run = h.controller.startRun(canvas);
    canvas.blocks.push(block("sleep-3", { duration: 1 }));
    canvas.connections.length = 0;
    gate.resolve({ id: "run-1" });
    await run;
    expect(h.engine.executeCommands.mock.calls[0][0]).toHaveLength(2);
    expect(h.store.updateRunRecord.mock.calls[0][6]).toEqual({ blocks_used: 2, connections_used: 1 });
  });
});

describe("failures on the run road", () => {
  type Setup = (h: ReturnType<typeof harness>) => void;
  it.each<[string, Setup, { line: string; console: [keyof Console, string]; record?: unknown[] | null; stored: boolean; results: boolean }]>([
    [
      "the run record cannot be created",
      (h) => h.store.createRunRecord.mockRejectedValueOnce("database is locked"),
      { line: "✅ Completed in 0.0s", console: ["error", "Failed to create run record:"], record: null, stored: false, results: true },
    ],
    [
      "the flow cannot be compiled",
      (h) => (h.services.compile as ReturnType<typeof vi.fn>).mockRejectedValueOnce(new Error("Block click-3 has no configuration")),
      {
        line: "❌ Block click-3 has no configuration",
        console: ["error", "❌ Error running scraper:"],
        record: ["run-1", "failed", 0, 0, "Block click-3 has no configuration", [], { blocks_used: 2, connections_used: 1 }],
        stored: false,
        results: true,
      },
    ],
    [
      "the engine call is refused",
      (h) => h.engine.executeCommands.mockRejectedValueOnce("Invalid proxy configuration: port is required"),
      {
        line: "❌ Invalid proxy configuration: port is required",
        console: ["error", "❌ Error running scraper:"],
        record: ["run-1", "failed", 0, 0, "Invalid proxy configuration: port is required", [], { blocks_used: 2, connections_used: 1 }],
        stored: false,
        results: true,
      },
    ],
    [
      "the engine service cannot be loaded",
      (h) => (h.services.engine as ReturnType<typeof vi.fn>).mockRejectedValueOnce(new Error("Failed to fetch module")),
      {
        line: "❌ Failed to fetch module",
        console: ["error", "❌ Error running scraper:"],
        record: ["run-1", "failed", 0, 0, "Failed to fetch module", [], { blocks_used: 2, connections_used: 1 }],
        stored: false,
        results: true,
      },
    ],
    [
      "the record update fails",
      (h) => h.store.updateRunRecord.mockRejectedValueOnce("disk I/O error"),
      { line: "✅ Completed in 0.0s", console: ["error", "Failed to update run record:"], stored: false, results: true },
    ],
    [
      "the scraped data cannot be stored",
      (h) => h.store.storeRunScrapedData.mockRejectedValueOnce("disk full"),
      { line: "✅ Completed in 0.0s", console: ["error", "Failed to store scraped data:"], stored: true, results: true },
    ],
    [
      "the browser session cannot be closed",
      (h) => h.engine.closeSession.mockRejectedValueOnce("invalid session id"),
      { line: "✅ Completed in 0.0s", console: ["error", "Failed to close browser session:"], stored: true, results: true },
    ],
  ])("%s", async (_name, setup, expected) => {
    const h = harness();
    setup(h);
    await h.controller.startRun(TWO_STEPS);
    expect(h.lines.at(-1)).toBe(expected.line);
    const [level, text] = expected.console;
    expect((h.console[level as "error"] as ReturnType<typeof vi.fn>).mock.calls.map((c) => c[0])).toContain(text);
    if (expected.record === null) expect(h.store.updateRunRecord).not.toHaveBeenCalled();
    else if (expected.record) expect(h.store.updateRunRecord).toHaveBeenCalledWith(...expected.record);
    expect(h.store.storeRunScrapedData).toHaveBeenCalledTimes(expected.stored ? 1 : 0);
    expect(h.controller.shown).toMatchObject({ isRunning: false, showRunResults: expected.results, currentSessionId: null });
    expect(h.controller.sessionCount()).toBe(0);
  });

  it("shows a refused run with no commands, duration 0 and the error text; the session is still closed", async () => {
    const h = harness();
    h.engine.executeCommands.mockRejectedValueOnce("Failed to initialize browser: chrome not reachable");
    await h.controller.startRun(TWO_STEPS);
    expect(h.controller.shown.runResults).toEqual({
      success: false,
      message: "Failed to initialize browser: chrome not reachable",
      data: null,
      commands: [],
      duration: "0",
      timestamp: "10/01/2026, 12:00:00",
    });
    expect(h.engine.closeSession).toHaveBeenCalledWith("s-1");
    expect(h.console.log.mock.calls.map((c) => c[0])).toContain("Updated run record with error:");
  });

  it("never reaches the engine with a block that cannot be compiled, and names the block", async () => {
    const h = harness();
    const broken = { ...block("click-2"), config: null as unknown as Record<string, unknown> };
    await h.controller.startRun({ blocks: [block("navigate-1", { url: "http://127.0.0.1/" }), broken], connections: [link("navigate-1", "click-2")] });
    expect(h.engine.executeCommands).not.toHaveBeenCalled();
    expect(h.controller.shown.currentCommand).toMatch(/^❌ Block click-2 /);
    expect(h.store.updateRunRecord.mock.calls[0][4]).toMatch(/^Block click-2 /);
  });

  it("goes on when the error's record update and close fail too", async () => {
    const h = harness();
    h.engine.executeCommands.mockRejectedValueOnce("boom");
    h.store.updateRunRecord.mockRejectedValueOnce("locked");
    h.engine.closeSession.mockRejectedValueOnce("gone");
    await h.controller.startRun(TWO_STEPS);
    const errors = h.console.error.mock.calls.map((c) => c[0]);
    expect(errors).toEqual(["❌ Error running scraper:", "Failed to update run record with error:", "Failed to close browser session:"]);
    expect(h.controller.shown).toMatchObject({ isRunning: false, showRunResults: true, currentCommand: "❌ boom" });
  });
});

describe("progress on screen", () => {
  it("reaches the views every PROGRESS_FRAMES frames, all events meanwhile in one redraw; other changes at once", async () => {
    const frames = createManualFrameClock();
    const gate = deferred<ScrapperResponse>();
    const h = harness({ response: gate.promise, frames });
    const run = h.controller.startRun(TWO_STEPS);
    await flush();
    let redraws = 0;
    h.controller.subscribe(() => redraws++);
    h.emit(ev("s-1", "navigate-1", "running"));
    h.emit(ev("s-1", "navigate-1", "completed"));
    // The state holds them at once; the views hear of them at the frame.
    expect(h.controller.shown.executedCommands).toBe(1);
    expect(redraws).toBe(0);
    frames.advance(PROGRESS_FRAMES - 1);
    expect(redraws).toBe(0);
    frames.advance();
    expect(redraws).toBe(1);
    expect(h.controller.getView().shown.blockRunStatuses).toEqual({ "navigate-1": "success" });
    frames.advance(3);
    expect(redraws).toBe(1);

    // A change that is not progress is drawn at once and takes the waiting progress along.
    h.emit(ev("s-1", "extract-text-2", "running"));
    h.controller.openEndConfirm();
    expect(redraws).toBe(2);
    expect(h.controller.getView()).toMatchObject({ endConfirmOpen: true, shown: { executedCommands: 2 } });
    frames.advance();
    expect(redraws).toBe(2);

    // Progress that waits when the editor goes is dropped with it.
    h.emit(ev("s-1", "extract-text-2", "completed"));
    h.disconnect();
    frames.advance(PROGRESS_FRAMES);
    expect(redraws).toBe(2);
    gate.resolve(OK);
    await run;
  });
});

describe("progress of several projects", () => {
  it("routes each event to the project whose session it is; other sessions change nothing", async () => {
    const gateA = deferred<ScrapperResponse>();
    const h = harness({ response: gateA.promise });
    const runA = h.controller.startRun(TWO_STEPS);
    await flush();
    h.controller.setActiveProject("p2");
    h.emit(ev("s-1", "navigate-1", "running"));
    h.emit(ev("someone-else", "navigate-1", "running"));
    expect(h.controller.shown.isRunning).toBe(false);
    expect(h.controller.shown.runStepTags).toEqual([]);
    expect(h.controller.stateOf("p1")).toMatchObject({ blockRunStatuses: { "navigate-1": "running" }, executedCommands: 1 });

    // B runs beside A.
    const gateB = deferred<ScrapperResponse>();
    h.engine.executeCommands.mockImplementationOnce(async (_c, _b, id) => ({ ...(await gateB.promise), session_id: id }));
    const runB = h.controller.startRun(TWO_STEPS);
    await flush();
    h.emit(ev("s-2", "extract-text-2", "failed"));
    expect(h.controller.shown).toMatchObject({ isRunning: true, blockRunStatuses: { "extract-text-2": "error" } });
    expect(h.controller.stateOf("p1").blockRunStatuses).toEqual({ "navigate-1": "running" });

    // A finishes while B is shown; its results view waits for it to be shown.
    gateA.resolve(OK);
    await runA;
    expect(h.controller.shown.isRunning).toBe(true);
    h.controller.setActiveProject("p1");
    expect(h.controller.shown).toMatchObject({ isRunning: false, showRunResults: true, runResults: { success: true } });
    gateB.resolve(OK);
    await runB;
    // A finished session's events are ignored.
    h.emit(ev("s-1", "navigate-1", "failed"));
    expect(h.controller.shown.blockRunStatuses["navigate-1"]).toBe("running");
  });

  it("ignores events once the editor is gone and unsubscribes a late subscription", async () => {
    const h = harness();
    await flush();
    h.disconnect();
    expect(h.unlisten).toHaveBeenCalledTimes(1);

    const late = deferred<() => void>();
    const h2 = harness();
    await flush();
    const stop = vi.fn();
    h2.engine.onExecutionProgress.mockReturnValueOnce(late.promise);
    const c = new RunController(h2.services, { ...defaultEnv(h2) });
    const disconnect = c.connect();
    disconnect();
    late.resolve(stop);
    await flush();
    expect(stop).toHaveBeenCalledTimes(1);
  });

  it("logs a failed subscription and a catalogue that cannot be loaded", async () => {
    const h = harness();
    await flush();
    h.engine.onExecutionProgress.mockRejectedValueOnce("no event plugin");
    h.engine.getAvailableCommands.mockRejectedValueOnce("not available");
    const c = new RunController(h.services, defaultEnv(h));
    c.connect();
    await flush();
    expect(h.console.error.mock.calls.map((x) => x[0])).toEqual(
      expect.arrayContaining(["Failed to listen for scraper progress:", "Error loading available commands:"]),
    );
    expect(c.getView().availableCommands).toEqual({});
  });
});

function defaultEnv(h: ReturnType<typeof harness>) {
  return { now: () => 0, delay: async () => undefined, localTime: () => "t", newSessionId: () => "x-1", console: h.console };
}

describe("ending a run", () => {
  it("during a long step: cancels, closes, stops the driver; the late response changes nothing; the next run works", async () => {
    const gate = deferred<ScrapperResponse>();
    const h = harness({ response: gate.promise });
    const run = h.controller.startRun(TWO_STEPS);
    await flush();
    h.emit(ev("s-1", "navigate-1", "running"));
    h.emit(ev("s-1", "navigate-1", "completed"));
    h.emit(ev("s-1", "sleep-2", "running"));
    h.controller.openEndConfirm();
    expect(h.controller.getView().endConfirmOpen).toBe(true);

    await h.controller.endRun();
    expect(h.engine.cancelExecution).toHaveBeenCalledWith("s-1");
    expect(h.engine.closeSession).toHaveBeenCalledWith("s-1");
    expect(h.driver.stopChromeDriverService).toHaveBeenCalledTimes(1);
    expect(h.lines.slice(-2)).toEqual(["Ending run and closing browser session...", "Run ended"]);
    expect(h.controller.getView().endConfirmOpen).toBe(false);
    expect(h.controller.shown).toMatchObject({
      isRunning: false,
      isEndingRun: false,
      currentSessionId: null,
      runProgress: 0,
      blockRunStatuses: { "navigate-1": "success", "sleep-2": "error" },
    });

    // Late events and the late response of the ended run change nothing.
    h.emit(ev("s-1", "sleep-2", "cancelled"));
    gate.resolve({ ...OK, success: false, message: "Execution cancelled by user" });
    await run;
    expect(h.controller.shown).toMatchObject({ currentCommand: "Run ended", runResults: null, showRunResults: false });
    // Its record is closed as cancelled.
    expect(h.store.updateRunRecord).toHaveBeenCalledTimes(1);
    expect(h.store.updateRunRecord.mock.calls[0].slice(0, 5)).toEqual(["run-1", "cancelled", 0, 0, "Run ended by user"]);
    expect(h.controller.sessionCount()).toBe(0);

    h.engine.executeCommands.mockImplementationOnce(async (_c, _b, id) => ({ ...OK, session_id: id }));
    await h.controller.startRun(TWO_STEPS);
    expect(h.engine.executeCommands.mock.calls[1][2]).toBe("s-2");
    expect(h.controller.shown).toMatchObject({ showRunResults: true, runResults: { success: true } });
  });

  it("before the engine has the run: the refused cancel is a warning and the engine is never called", async () => {
    const record = deferred<{ id: string }>();
    const h = harness();
    h.store.createRunRecord.mockReturnValueOnce(record.promise);
    h.engine.cancelExecution.mockRejectedValueOnce("Session not found: s-1");
    const run = h.controller.startRun(TWO_STEPS);
    await h.controller.endRun();
    expect(h.console.warn).toHaveBeenCalledWith("Failed to signal cancellation:", "Session not found: s-1");
    record.resolve({ id: "run-1" });
    await run;
    expect(h.engine.executeCommands).not.toHaveBeenCalled();
    expect(h.controller.shown).toMatchObject({ currentCommand: "Run ended", showRunResults: false, runResults: null });
    expect(h.store.updateRunRecord.mock.calls[0][1]).toBe("cancelled");
  });

  it("leaves another project's run and the driver service going", async () => {
    const gate = deferred<ScrapperResponse>();
    const h = harness({ response: gate.promise });
    void h.controller.startRun(TWO_STEPS);
    h.controller.setActiveProject("p2");
    void h.controller.startRun(TWO_STEPS);
    await flush();
    await h.controller.endRun();
    expect(h.engine.cancelExecution).toHaveBeenCalledWith("s-2");
    expect(h.driver.stopChromeDriverService).not.toHaveBeenCalled();
    expect(h.controller.stateOf("p1")).toMatchObject({ isRunning: true, currentSessionId: "s-1" });
    h.emit(ev("s-1", "navigate-1", "running"));
    expect(h.controller.stateOf("p1").executedCommands).toBe(1);
  });

  it("waits for the session close at most a moment, and reports a failing cleanup", async () => {
    const h = harness({ response: new Promise(() => undefined) });
    h.engine.closeSession.mockReturnValueOnce(new Promise(() => undefined));
    void h.controller.startRun(TWO_STEPS);
    await flush();
    await h.controller.endRun();
    expect(h.delays).toContain(1500);
    expect(h.controller.shown.currentCommand).toBe("Run ended");

    (h.services.driver as ReturnType<typeof vi.fn>).mockRejectedValueOnce(new Error("module failed"));
    void h.controller.startRun(TWO_STEPS);
    await flush();
    await h.controller.endRun();
    expect(h.console.error).toHaveBeenCalledWith("Failed to hard end execution:", expect.any(Error));
    expect(h.controller.shown).toMatchObject({ currentCommand: "Run ended, but cleanup reported an error", isRunning: false });
  });

  it("does nothing when the shown project is not running", async () => {
    const h = harness();
    await h.controller.endRun();
    expect(h.engine.cancelExecution).not.toHaveBeenCalled();
    expect(h.driver.stopChromeDriverService).not.toHaveBeenCalled();
  });
});

describe("the outcome on screen", () => {
  it("View Details, Dismiss and closing the results view change the active project's state", async () => {
    const h = harness();
    await h.controller.startRun(TWO_STEPS);
    h.controller.closeResults();
    expect(h.controller.shown).toMatchObject({ showRunResults: false, runResults: { success: true } });
    h.controller.viewDetails();
    expect(h.controller.shown.showRunResults).toBe(true);
    h.controller.dismissOutcome();
    expect(h.controller.shown).toMatchObject({ currentCommand: "", runResults: null, showStatusMessage: false, showRunResults: false });
  });

  it("pages the shown step tags without changing the stored state", async () => {
    const gate = deferred<ScrapperResponse>();
    const h = harness({ response: gate.promise });
    void h.controller.startRun(TWO_STEPS);
    await flush();
    for (let i = 0; i < 5; i++) h.emit(ev("s-1", "navigate-1", "running"));
    expect(h.controller.shown.stepTagPage).toBe(2);
    h.controller.setShownStepPage(0);
    expect(h.controller.shown.stepTagPage).toBe(0);
    expect(h.controller.stateOf("p1").stepTagPage).toBe(2);
    h.controller.setShownStepPage(9);
    expect(h.controller.shown.stepTagPage).toBe(2);
    // The next event moves the page back to the last one.
    h.controller.setShownStepPage(0);
    h.emit(ev("s-1", "navigate-1", "completed"));
    expect(h.controller.shown.stepTagPage).toBe(2);
  });

  it("previews the compiled commands, and logs a preview that cannot compile", async () => {
    const h = harness();
    await h.controller.previewCommands(TWO_STEPS);
    expect(h.controller.getView()).toMatchObject({ previewOpen: true });
    expect(h.controller.getView().previewCommands.map((c) => c.command_name)).toEqual(["navigate", "extract_text"]);
    h.controller.closePreview();
    (h.services.compile as ReturnType<typeof vi.fn>).mockRejectedValueOnce(new Error("bad block"));
    await h.controller.previewCommands(TWO_STEPS);
    expect(h.controller.getView().previewOpen).toBe(false);
    expect(h.console.error).toHaveBeenCalledWith("Error generating commands preview:", expect.any(Error));
  });
});
